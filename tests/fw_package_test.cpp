// Runs inside a fresh camera root: bare package names are looked up on the card, /mnt/mmc.
#include "fw_package.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fw_crc32.h"
#include "package_test_support.h"

namespace {

// "[function():00042] " with the line replaced by N, so expectations do not move with the code.
std::string without_report_lines(const std::string& text)
{
    // Static, so the pattern is compiled once for all calls.
    static const std::regex line(R"(\(\):[0-9]{5}\] )");
    return std::regex_replace(text, line, "():N] ");
}

template <typename F> std::string captured_stderr(F action)
{
    testing::internal::CaptureStderr();
    action();
    return without_report_lines(testing::internal::GetCapturedStderr());
}

class FwPackage : public testing::Test {
protected:
    // /mnt/mmc is where bare names are looked up; /tmp/pkg holds files given by full path.
    void SetUp() override { ASSERT_EQ(system("mkdir -p /mnt/mmc /tmp/pkg"), 0); }
};

TEST(FwCrc32, MatchesTheComplementOfTheStandardChecksum)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    // Starting from 0xFFFFFFFF, "abc" gives the complement of its usual CRC-32, since no final
    // inversion is applied.
    EXPECT_EQ(fw_crc32_update(0xFFFFFFFFu, abc, 3), 0xCADBBE3Du);
    EXPECT_EQ(fw_crc32_update(0x12345678u, abc, 0), 0x12345678u);
    // A zero or negative length leaves the running value unchanged.
    EXPECT_EQ(fw_crc32_update(0x12345678u, abc, -5), 0x12345678u);
    // These match the entries of the well-known reflected CRC-32 lookup table.
    EXPECT_EQ(fw_crc32_table[1], 0x77073096u);
    EXPECT_EQ(fw_crc32_table[255], 0x2D02EF8Du);

    // Long runs take the interleaved path; pieces of any size continue one running value.
    for (size_t size : {1u, 7u, 8u, 4095u, 4096u, 4097u, 100000u}) {
        const bytes data = patterned_image(size, unsigned(size));
        EXPECT_EQ(fw_crc32_update(0xFFFFFFFFu, data.data(), int(size)), bitwise_package_crc(data)) << size;
        // The split is at a third, so the second piece is the larger one and the join point moves
        // with the size.
        const size_t half = size / 3;
        uint32_t crc = fw_crc32_update(0xFFFFFFFFu, data.data(), int(half));
        crc = fw_crc32_update(crc, data.data() + half, int(size - half));
        EXPECT_EQ(crc, bitwise_package_crc(data)) << size;
    }
}

TEST_F(FwPackage, ReadsHeaderAndTableOfTheExampleLayout)
{
    // A 64-byte header plus two 24-byte entries puts the first image at 112 and the second at 112
    // + 1000 = 1112. The file is then 1112 + 500 = 1612 bytes.
    const bytes package = build_package({patterned_image(1000, 1), patterned_image(500, 2)});
    ASSERT_EQ(package.size(), 1612u);
    write_bytes("/mnt/mmc/two.bin", package);

    meta header{};
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    ASSERT_EQ(fw_get_info("two.bin", &header, table, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(memcmp(header.magic, "QRN\0", 4), 0);
    EXPECT_EQ(table[0].size, 1000u);
    EXPECT_EQ(table[0].offset, 112u);
    EXPECT_EQ(table[1].offset, 1112u);
    EXPECT_EQ(table[0].magic, 0xFFFFFFFFu);
    EXPECT_EQ(table[1].magic, 0x7FFFFFFFu);
    EXPECT_EQ(table[1].crc32, bitwise_package_crc(patterned_image(500, 2)));
    EXPECT_EQ(table[2].size, 0u) << "entries past the count stay as they were";

    // A name with a slash is taken as it stands, relative to the working directory.
    ASSERT_EQ(chdir("/mnt/mmc"), 0);
    // Header and table may be null. With the working directory at /mnt/mmc the relative name
    // opens; back at / it does not, showing that no /mnt/mmc prefix is added.
    EXPECT_EQ(fw_get_info("./two.bin", nullptr, nullptr, &count), 0);
    EXPECT_EQ(fw_get_meta_header("/mnt/mmc/two.bin", &header), 0);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(captured_stderr([] { EXPECT_EQ(fw_get_info("./two.bin", nullptr, nullptr, nullptr), -1); }),
        "[fw_get_info():N] fw_get_info(): open error! (./two.bin) \n");
}

TEST_F(FwPackage, CountOutsideTheTableIsRefusedAndZeroReadsNoTable)
{
    // The third argument makes the header claim 16 images for a single image. The table holds at
    // most 15, so the read fails after the claimed count is stored.
    write_bytes("/mnt/mmc/sixteen.bin", build_package({patterned_image(10, 1)}, {}, 16));
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_info("sixteen.bin", nullptr, table, &count), -1); }),
        "[fw_get_info():N] fw_get_info(): num_image is invalid (16/15) \n");
    EXPECT_EQ(count, 16u);

    bytes empty = build_package({}, {}, 0);
    // Zero images, with the space after the header filled with 0xAB, so any read of a table entry
    // would show in table[0].
    empty.resize(64 + 24, 0xAB);  // bytes where a table would be
    write_bytes("/mnt/mmc/empty.bin", empty);
    EXPECT_EQ(fw_get_info("empty.bin", nullptr, table, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(table[0].size, 0u);

    // Fifteen entries fill the whole table.
    std::vector<bytes> fifteen;
    // Sizes 3 to 17, each with its own pattern.
    for (unsigned i = 0; i < 15; ++i)
        fifteen.push_back(patterned_image(3 + i, i));
    write_bytes("/mnt/mmc/fifteen.bin", build_package(fifteen));
    EXPECT_EQ(fw_get_info("fifteen.bin", nullptr, table, &count), 0);
    EXPECT_EQ(table[14].magic, expected_entry_magics[6]);
    EXPECT_EQ(table[9].magic, 0x7FFFFFFFu);
}

TEST_F(FwPackage, ShortFilesAndMissingArgumentsFail)
{
    bytes package = build_package({patterned_image(10, 1), patterned_image(10, 2)});
    // 63 bytes is one short of the 64-byte header; 94 bytes ends inside the second table entry.
    write_bytes("/tmp/pkg/header-only.bin", bytes(package.begin(), package.begin() + 63));
    write_bytes("/tmp/pkg/inside-table.bin", bytes(package.begin(), package.begin() + 64 + 30));
    meta header{};
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    EXPECT_EQ(fw_get_info("/tmp/pkg/header-only.bin", &header, table, &count), -1);
    EXPECT_EQ(fw_get_info("/tmp/pkg/inside-table.bin", &header, table, &count), -1);
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_meta_header("/tmp/pkg/header-only.bin", &header), -1); }),
        "[fw_get_meta_header():N] fw_get_meta_header(): read error! (/tmp/pkg/header-only.bin, sz=64) \n");
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_meta_header(nullptr, &header), -1); }),
        "[fw_get_meta_header():N] fw_get_meta_header(): filepath or meta is NULL \n");
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_info(nullptr, &header, table, &count), -1); }),
        "[fw_get_info():N] fw_get_info(): filepath is NULL \n");
    // A bare name is reported by the /mnt/mmc path it was turned into.
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_meta_header("missing.bin", &header), -1); }),
        "[fw_get_meta_header():N] fw_get_meta_header(): open error! (/mnt/mmc/missing.bin) \n");
}

TEST_F(FwPackage, VersionTextsAreTerminatedAndNeedRoom)
{
    package_texts texts;
    texts.user = "USERVERSION";       // longer than its 7 characters
    texts.proj = "PROJECT-16-CHARS";  // all 16 bytes, no terminator
    texts.date = "2026-12-09";
    write_bytes("/mnt/mmc/texts.bin", build_package({patterned_image(4, 1)}, texts));

    char buf[64];
    // Each text is cut to leave room for a terminator within its field: the user text keeps 7
    // characters and the 16-byte project text keeps 15.
    ASSERT_EQ(fw_get_ver_user("texts.bin", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "USERVER");
    ASSERT_EQ(fw_get_ver_proj("texts.bin", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "PROJECT-16-CHAR");
    ASSERT_EQ(fw_get_ver_date("texts.bin", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2026-12-09");

    // ver_full needs length(proj) + length(date) + 8 bytes: 15 + 10 + 8 = 33.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_ver_full("texts.bin", buf, 32), -1); }),
        "[fw_get_ver_full():N] fw_get_ver_full(): buf is not enough! \n");
    EXPECT_EQ(buf[0], 'x') << "a buffer that is too small is left untouched";
    ASSERT_EQ(fw_get_ver_full("texts.bin", buf, 33), 0);
    // Project text, the fixed _DSP_X_ and the date: 15 + 7 + 10 characters plus the terminator
    // fill 33 bytes.
    EXPECT_STREQ(buf, "PROJECT-16-CHAR_DSP_X_2026-12-09");

    // The 7-character user text needs 8 bytes with its terminator, so 7 is refused and 8 accepted.
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_ver_user("texts.bin", buf, 7), -1); }),
        "[fw_get_ver_user():N] fw_get_ver_user(): buf is not enough! \n");
    EXPECT_EQ(fw_get_ver_user("texts.bin", buf, 8), 0);
    // A failed header read is reported twice: by the header reader and by its caller.
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_get_ver_date("gone.bin", buf, 64), -1); }),
        "[fw_get_meta_header():N] fw_get_meta_header(): open error! (/mnt/mmc/gone.bin) \n"
        "[fw_get_ver_date():N] fw_get_ver_date(): fw_get_meta_header() failed \n");
}

TEST_F(FwPackage, PathRuleRefusesANameThatDoesNotFit)
{
    char path[fw_path_size];
    // A bare name gets the /mnt/mmc/ prefix; a name with a slash is copied as it is.
    EXPECT_TRUE(fw_package_path("pkg.bin", path));
    EXPECT_STREQ(path, "/mnt/mmc/pkg.bin");
    EXPECT_TRUE(fw_package_path("./pkg.bin", path));
    EXPECT_STREQ(path, "./pkg.bin");
    const std::string fits(1024 - 1 - 9, 'n');  // "/mnt/mmc/" + name + terminator = 1024
    EXPECT_TRUE(fw_package_path(fits.c_str(), path));
    // One more character would need 1025 bytes, so the path is refused rather than cut.
    EXPECT_FALSE(fw_package_path((fits + "n").c_str(), path));
}

}  // namespace
