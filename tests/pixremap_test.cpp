// pixremap end to end: the shipped binary runs on prepared camera roots, and the tests read
// back its console, its log and the bytes it saved on the eMMC.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "defect_list.h"
#include "pref_record.h"

namespace {

// The offset of the defect list (DPC_DMF_DATA) in item 9's data, and the ids of adj_dpc and
// adj_dpc2.
constexpr uint32_t dmf_data = 0x33DD00;
constexpr unsigned dpc = 9;
constexpr unsigned dpc2 = 10;

// The defect list in the RAM window of "adj_dpc", where earlier processes left it.
bool put_defect_list(const CameraRoot& camera, const std::vector<unsigned char>& list)
{
    // The list goes into the root's /dev/mem file at the item's physical address, past its record
    // header, at the list's offset; the result is false when the write fails.
    return write_file_at(
        camera.file("/dev/mem"), pref_layout[dpc].phys_addr + PREF_HEADER_SIZE + dmf_data, list.data(), list.size());
}

camera_run pixremap(const CameraRoot& camera)
{
    // pixremap takes no arguments.
    return camera.run(PIXREMAP_PATH, {});
}

// Word `index` of DPC2_HEADER_DATA in a saved record.
uint32_t table_word(const std::vector<unsigned char>& record, size_t index)
{
    uint32_t value = 0;
    // memcpy reads the word without relying on the vector's alignment; word indices count from the
    // end of the record header.
    memcpy(&value, &record[PREF_HEADER_SIZE + 4 * index], sizeof value);
    return value;
}

std::vector<uint32_t> table_words(const std::vector<unsigned char>& record, size_t first, size_t count)
{
    std::vector<uint32_t> words;
    for (size_t i = first; i < first + count; ++i)
        words.push_back(table_word(record, i));
    return words;
}

// A successful run logs the save of id 10 twice.
const std::string save_lines = pref_log_line("pref_save", "pref save done! (id=10, adj_dpc2) \n") +
    pref_log_line("pref_save", "pref save done! (id=10, adj_dpc2) \n");

// The already-converted test's lines, with the table's word 0, word 5 and trailer.
std::string update_lines(unsigned word0, unsigned count, unsigned checksum)
{
    const std::string update = "DpcRemapMV4ForFwUpdate";
    return ipc_line("MakeMV4DpcTable", "remap \n") + dfms_info_line("dfms_get_adjdata", "id=DPC2_HEADER_DATA \n") +
        ipc_line(update, "DpcCropForMV4 For FW Update \n") +
        ipc_line(update,
            "piMv4[0] = " + std::to_string(word0) + ", piMv4[5] = " + std::to_string(count) +
                ", plus = " + std::to_string(word0 + count) + ", checksum = " + std::to_string(checksum) + " \n");
}

// Both copies on the eMMC hold the same valid record, and this is its table.
std::vector<unsigned char> saved_table(const CameraRoot& camera)
{
    const std::vector<unsigned char> main_copy = camera.record(dpc2, NVD_COPY_MAIN);
    // Each copy must be the item's full size, verify as valid and match the other copy.
    EXPECT_EQ(main_copy.size(), pref_partition_table[dpc2].size);
    EXPECT_EQ(verify_record(dpc2, main_copy.data()).check, record_check::valid);
    EXPECT_EQ(camera.record(dpc2, NVD_COPY_MIRROR), main_copy);
    return main_copy;
}

TEST(Pixremap, ListWithoutAcceptedDefectsSavesTheFillOnlyTable)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(put_defect_list(camera, build_defect_list({{368, {87, 6424}}, {370, {1000}}, {10, {1000}}})));
    const camera_run r = pixremap(camera);
    EXPECT_EQ(r.status, 0);
    // Before the first run the window reads zeros, so word 0, the count and the trailer all show 0
    // and the table is converted.
    EXPECT_EQ(first_line_difference(r.out, update_lines(0, 0, 0) + mv4_core_lines() + save_lines), "");

    const std::vector<unsigned char> record = saved_table(camera);
    // Word 0 of 2 and a trailer of 2 match the eight fill words of an empty stream.
    EXPECT_EQ(table_words(record, 0, 7), (std::vector<uint32_t>{2, 0x10654321, 0x02000D0D, 0, 0, 0, 0}));
    EXPECT_EQ(table_words(record, 20, 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    EXPECT_EQ(table_word(record, 28), 2u);

    // Count 0 never passes the already-converted test: the next run converts again.
    const camera_run again = pixremap(camera);
    EXPECT_EQ(first_line_difference(again.out, update_lines(2, 0, 2) + mv4_core_lines() + save_lines), "");
}

TEST(Pixremap, OneDefectAtRow368Column100)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(put_defect_list(camera, build_defect_list({{368, {100}}})));
    const camera_run r = pixremap(camera);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_line_difference(r.out, update_lines(0, 0, 0) + mv4_core_lines() + save_lines), "");
    const std::vector<unsigned char> record = saved_table(camera);
    std::vector<uint32_t> stream(8, 0xFFFFFFFFu);
    stream[0] = 0x0040101F;
    EXPECT_EQ(table_words(record, 20, 8), stream);
    // Words 5 and 6 both hold 1, and the trailer is 2 + 1 = 3.
    EXPECT_EQ(table_words(record, 0, 7), (std::vector<uint32_t>{2, 0x10654321, 0x02000D0D, 0, 0, 1, 1}));
    EXPECT_EQ(table_word(record, 28), 3u);
}

TEST(Pixremap, MixedRowsAndASecondRunThatLeavesTheTable)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    ASSERT_TRUE(put_defect_list(
        camera, build_defect_list({{368, {100, 50, 200}}, {369, {6423, 6424}}, {370, {500}}, {372, {88}}})));
    const camera_run first_run = pixremap(camera);
    EXPECT_EQ(first_run.status, 0);
    EXPECT_EQ(first_line_difference(first_run.out, update_lines(0, 0, 0) + mv4_core_lines() + save_lines), "");
    const std::vector<unsigned char> first = saved_table(camera);
    std::vector<uint32_t> stream(8, 0xFFFFFFFFu);
    stream[0] = 0x00401010;
    stream[1] = 0x72002393;
    stream[2] = 0x300480E9;
    EXPECT_EQ(table_words(first, 20, 8), stream);
    EXPECT_EQ(table_word(first, 5), 4u);
    EXPECT_EQ(table_word(first, 28), 6u);

    // plus, 2 + 4 = 6, equals the trailer 6, so the table is saved again without change.
    const camera_run second = pixremap(camera);
    EXPECT_EQ(second.status, 0);
    // Only the test's lines and the save: the converted table is not touched.
    EXPECT_EQ(first_line_difference(second.out, update_lines(2, 4, 6) + save_lines), "");
    EXPECT_EQ(saved_table(camera), first);

    // Each run writes one timestamped log line, so each half of the log must be exactly one such
    // line.
    static const std::regex record(R"([0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} : save_adjdata: 0x85b1a00000000000, OK \n)");
    const std::string log = camera.text("/opt/share/dfms//dfms.log");
    EXPECT_TRUE(std::regex_match(log.substr(0, log.size() / 2), record)) << log;
    EXPECT_TRUE(std::regex_match(log.substr(log.size() / 2), record)) << log;
}

TEST(Pixremap, ExitsZeroWhenTheSaveFails)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    // With mmcblk0p1 moved away, the save of adj_dpc2 cannot open its device.
    ASSERT_EQ(rename(camera.file("/dev/mmcblk0p1").c_str(), camera.file("/dev/mmcblk0p1.away").c_str()), 0);
    const camera_run r = pixremap(camera);
    // The failed save still ends with status 0 and is reported on the console and as NG in the
    // dfms log.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" can't open emmc device(id: adj_dpc2)\n"), std::string::npos);
    EXPECT_NE(r.out.find("pref_save() failed (pref_id=10) \x1b[m\n"), std::string::npos);
    EXPECT_NE(
        camera.text("/opt/share/dfms//dfms.log").find("save_adjdata: 0x85b1a00000000000, pref_save(10) failed, NG \n"),
        std::string::npos);
}

}  // namespace
