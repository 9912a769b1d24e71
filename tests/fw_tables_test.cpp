// Runs inside a fresh camera root: the readers without a path read the camera's /etc.
#include "fw_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "package_test_support.h"

namespace {

// stderr is unbuffered by default, so, unlike captured_stdout, no flush is needed before reading
// the capture.
template <typename F> std::string captured_stderr(F action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Builds a std::string only from a non-null pointer, and gives "(null)" otherwise.
std::string text_or_null(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// Writes `table` to /tmp/parttab and reads it back. count goes in as the capacity and comes out as
// the number of records read. The destructor frees that many records.
struct parts_reading {
    part_info parts[fw_part_capacity] = {};
    int count = fw_part_capacity;
    int result = 0;
    std::string err;

    explicit parts_reading(const std::string& table, int capacity = fw_part_capacity)
    {
        write_text("/tmp/parttab", table);
        count = capacity;
        // stderr is captured so tests can compare the parser's error messages exactly.
        err = captured_stderr([&] { result = fw_get_part_info_with_pit("/tmp/parttab", parts, &count); });
    }
    ~parts_reading() { fw_free_part_info(parts, count); }
};

TEST(FwSplitLine, SplitsAtWhiteSpaceAndStopsAtAComment)
{
    // The lines are: leading white space with a tab and \r\n, an empty line, a whole-line comment,
    // a comment after a field, a # inside a field, and four fields against a maximum of three.
    write_text("/tmp/lines",
        "  one\ttwo  three\r\n\n# all comment\nfour #five six\nse#ven\n"
        "a b c d\n");
    FILE* in = fopen("/tmp/lines", "r");
    ASSERT_NE(in, nullptr);
    char buf[64];
    char* fields[3];
    ASSERT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 3);
    EXPECT_STREQ(fields[0], "one");
    EXPECT_STREQ(fields[1], "two");
    EXPECT_STREQ(fields[2], "three");
    // The empty line and the all-comment line each return 0 fields instead of being skipped.
    EXPECT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 0);
    EXPECT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 0);
    ASSERT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 1);
    EXPECT_STREQ(fields[0], "four");
    // Slots after the last field found are set to null.
    EXPECT_EQ(fields[1], nullptr);
    ASSERT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 1);
    EXPECT_STREQ(fields[0], "se#ven") << "a # inside a field is an ordinary character";
    EXPECT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), 3) << "at most the maximum is taken";
    // -1 means end of file.
    EXPECT_EQ(fw_split_line(in, buf, sizeof buf, fields, 3), -1);
    fclose(in);

    // A buffer without room for a character reads nothing, instead of an empty line for ever.
    in = fopen("/tmp/long", "w+");
    fputs("x\n", in);
    rewind(in);
    char one[1];
    EXPECT_EQ(fw_split_line(in, one, 1, fields, 3), -1);
    fclose(in);

    // A line longer than the buffer comes in pieces, each a line of its own.
    write_text("/tmp/long", "abcdefghij klm\n");
    in = fopen("/tmp/long", "r");
    char small[8];
    // Eight bytes hold seven characters and the terminator. "abcdefg" comes first, and the rest of
    // the line, "hij klm", arrives on the next call.
    ASSERT_EQ(fw_split_line(in, small, sizeof small, fields, 3), 1);
    EXPECT_STREQ(fields[0], "abcdefg");
    ASSERT_EQ(fw_split_line(in, small, sizeof small, fields, 3), 2);
    EXPECT_STREQ(fields[0], "hij");
    EXPECT_STREQ(fields[1], "klm");
    fclose(in);
}

TEST(FwPartInfo, ReadsColumnsKeywordsAndOptionalFields)
{
    const parts_reading r("# name dev size image num comp type opt mount\n"
                          "uImage /dev/mmcblk0p4 16 uImage 1 None raw\n"
                          "rw /dev/mtd6 64 rw.img 2 LZO ubifs /dev/ubi2 /mnt/root # trailing words\n"
                          "opt /dev/mmcblk0p9 32 opt.img -3 GZIP ext4 -F /opt extra\n"
                          "odd /dev/mmcblk0p10 8 odd.img 4 gzip ext4 -F /odd\n"
                          "plain /dev/mmcblk0p11 8 plain.img 5 None vfat -F /plain\n");
    ASSERT_EQ(r.result, 0) << r.err;
    ASSERT_EQ(r.count, 5);
    EXPECT_STREQ(r.parts[0].name, "uImage");
    EXPECT_STREQ(r.parts[0].dev, "/dev/mmcblk0p4");
    EXPECT_EQ(r.parts[0].size, 16u);
    EXPECT_EQ(r.parts[0].fs_type, uint32_t(FW_FS_RAW));
    EXPECT_EQ(r.parts[0].fs_opt, nullptr);
    EXPECT_EQ(r.parts[0].mount_point, nullptr);

    EXPECT_EQ(r.parts[1].comp, uint32_t(FW_COMP_LZO));
    EXPECT_EQ(r.parts[1].fs_type, uint32_t(FW_FS_UBIFS));
    EXPECT_STREQ(r.parts[1].fs_opt, "/dev/ubi2");
    EXPECT_STREQ(r.parts[1].mount_point, "/mnt/root");

    // A negative image number is kept as it is.
    EXPECT_EQ(r.parts[2].num, -3);
    EXPECT_EQ(r.parts[2].comp, uint32_t(FW_COMP_GZIP));
    EXPECT_EQ(r.parts[2].fs_type, uint32_t(FW_FS_EXT4));
    EXPECT_STREQ(r.parts[2].mount_point, "/opt") << "column 10 is read and ignored";
    EXPECT_EQ(r.parts[2].mkfs_skip, 0u);

    // An unknown keyword ends the line's work: the record stays, raw, without options.
    EXPECT_STREQ(text_or_null(r.parts[3].name).c_str(), "odd");
    EXPECT_EQ(r.parts[3].comp, uint32_t(FW_COMP_NONE));
    EXPECT_EQ(r.parts[3].fs_type, uint32_t(FW_FS_RAW));
    EXPECT_EQ(r.parts[3].fs_opt, nullptr);
    EXPECT_EQ(r.parts[3].mount_point, nullptr);
    EXPECT_EQ(r.parts[4].fs_type, uint32_t(FW_FS_RAW));
    EXPECT_EQ(r.parts[4].mount_point, nullptr);
}

TEST(FwPartInfo, ShortLineFailsTheWholeReadAfterFreeingWhatWasRead)
{
    // The empty line is skipped, so only a, b and c were read when d turned out to have 6 fields.
    // Those three are freed, leaving their strings null, and count reports 3.
    parts_reading r("a /dev/a 1 a.img 0 None raw\n"
                    "b /dev/b 1 b.img 0 None raw\n"
                    "\n"
                    "c /dev/c 1 c.img 0 None raw\n"
                    "d /dev/d 1 d.img 0 None\n"
                    "e /dev/e 1 e.img 0 None raw\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, "fw_get_part_info_with_pit: too less fields (fno=6, num=3) \n");
    EXPECT_EQ(r.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.parts[i].name, nullptr);
        EXPECT_EQ(r.parts[i].dev, nullptr);
    }
}

TEST(FwPartInfo, ReadsNoMoreThanTheCapacity)
{
    std::string table;
    // Twenty-five valid records against the default capacity. Reading stops at 20, so the short
    // line at the end is never parsed.
    for (int i = 0; i < 25; ++i)
        table += "p" + std::to_string(i) + " /dev/p" + std::to_string(i) + " 1 i.img 0 None raw\n";
    table += "short line\n";  // never reached
    const parts_reading r(table);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.count, 20);
    EXPECT_STREQ(r.parts[19].name, "p19");

    // A smaller capacity passed in count caps the read the same way.
    const parts_reading three(table, 3);
    EXPECT_EQ(three.count, 3);
}

TEST(FwPartInfo, MissingTableAndBadArguments)
{
    part_info parts[2] = {};
    int count = 2;
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_part_info_with_pit("/tmp/none", parts, &count), -1); }),
        "fw_get_part_info_with_pit: fopen error \n");
    // A null record array or a null count fails without opening the file.
    EXPECT_EQ(fw_get_part_info_with_pit("/tmp/none", nullptr, &count), -1);
    EXPECT_EQ(fw_get_part_info_with_pit("/tmp/none", parts, nullptr), -1);
    // Freeing fails for a null array or a count of 0.
    EXPECT_EQ(fw_free_part_info(nullptr, 2), -1);
    EXPECT_EQ(fw_free_part_info(parts, 0), -1);
}

TEST(FwImageInfo, NumbersImagesByTheirNonEmptyLines)
{
    // Images are numbered by their non-empty, non-comment lines: bootloader.bin 0, uImage 1,
    // rootfs.img 2. Only the first word of a line is a name, so "second" is not found.
    write_text("/etc/imagetab", "bootloader.bin x\n\n# comment\nuImage\nrootfs.img second ignored\n");
    int index = 7;
    EXPECT_EQ(fw_get_image_num("rootfs.img", &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(fw_get_image_num("bootloader.bin", &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(fw_get_image_num("second", &index), 0);
    // Not finding a name still returns 0 but sets the index to -1.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(fw_get_image_num("uimage", &index), 0);
    EXPECT_EQ(index, -1) << "names compare exactly";

    write_text("/etc/imagetab", "");
    EXPECT_EQ(fw_get_image_num("uImage", &index), 0);
    EXPECT_EQ(index, -1);

    ASSERT_EQ(remove("/etc/imagetab"), 0);
    // A missing table gives -1 and two messages. Only the text before the first '[' is compared,
    // because what lies between the two messages is not fixed.
    const std::string err = captured_stderr([&] { EXPECT_EQ(fw_get_image_num("uImage", &index), -1); });
    EXPECT_EQ(err.substr(0, err.find('[')), "fw_get_image_info_with_fit fopen error (file=/etc/imagetab) \n");
    EXPECT_NE(err.find("] fw_get_image_num(): fw_get_image_info error! \n"), std::string::npos) << err;
}

TEST(FwGuiInfo, ReadsWidthAndHeight)
{
    // Only the width and height keys matter. "depth" is ignored, and so is the "px" after the
    // height value.
    write_text("/etc/fw_gui.info", "# screen\nwidth 720\ndepth 4\nheight\t480 px\n");
    int wh[2] = {0, 0};
    EXPECT_EQ(fw_get_gui_info(wh), 0);
    EXPECT_EQ(wh[0], 720);
    EXPECT_EQ(wh[1], 480);

    // A key without a value fails the read.
    write_text("/etc/fw_gui.info", "width\n");
    EXPECT_EQ(
        captured_stderr([&] { EXPECT_EQ(fw_get_gui_info(wh), -1); }), "fw_get_gui_info: too less fields (fno=1) \n");

    // Only the first ten non-empty lines are read.
    std::string many;
    // Ten lines come before width, so width is on the eleventh non-empty line and never read.
    // wh[0] keeps its 5.
    for (int i = 0; i < 10; ++i)
        many += "key" + std::to_string(i) + " 1\n";
    write_text("/etc/fw_gui.info", many + "width 100\n");
    wh[0] = 5;
    EXPECT_EQ(fw_get_gui_info(wh), 0);
    EXPECT_EQ(wh[0], 5);

    ASSERT_EQ(remove("/etc/fw_gui.info"), 0);
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_gui_info(wh), -1); }), "fw_get_gui_info: fopen error \n");
    // A null output array is refused.
    EXPECT_EQ(fw_get_gui_info(nullptr), -1);
}

}  // namespace
