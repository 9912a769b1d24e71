// Runs inside a fresh camera root: items live in the RAM windows, the log under /opt.
#include "dfms_adjdata.h"

#include <gtest/gtest.h>

#include "window_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "camera_test_support.h"
#include "dfms_catalogue.h"
#include "pref_accessors.h"

namespace {

// Path of the log file; SetUp deletes it so each test starts with no log and
// dfms_log_without_stamps sees only the lines that test wrote.
const char log_path[] = "/opt/share/dfms//dfms.log";

// Reads the whole log into a string; when the file does not exist nothing is copied and the result
// is empty, which is what the no-log checks compare against.
std::string log_text()
{
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DfmsAdjdata : public testing::Test {
protected:
    void SetUp() override { remove(log_path); }
};

// Walks each partition's items up to the entry whose size is 0; that entry must be named "end" and
// have zero low, high and reserved words.
TEST(DfmsCatalogue, EveryPartitionIsContiguousFromZeroToItsDefaultSize)
{
    size_t items = 0;
    std::set<std::string> names;
    for (const adjdata_partition_row& partition : adjdata_partition) {
        uint32_t size = 0;
        uint32_t expected_offset = 0;
        const adjdata_info* row = partition.items;
        for (; row->size != 0; ++row, ++items) {
            // Items are packed with no gaps: each low word is the sum of the sizes before it, so
            // the first item is at 0 and each next one starts where the previous ends.
            EXPECT_EQ(row->low, expected_offset) << row->name;
            // Every item's high word equals its partition's phys_addr in pref_layout, so the top
            // half of an id alone picks the partition.
            EXPECT_EQ(row->high, pref_layout[partition.pref_id].phys_addr) << row->name;
            EXPECT_EQ(row->reserved, 0u);
            EXPECT_LE(strlen(row->name), 27u);
            // insert returns false on a repeat, so a name used twice anywhere in the catalogue
            // fails, even across partitions.
            EXPECT_TRUE(names.insert(row->name).second) << row->name;
            expected_offset += row->size;
            size += row->size;
        }
        EXPECT_STREQ(row->name, "end");
        EXPECT_EQ(row->low | row->high | row->reserved, 0u);
        // The item sizes must add up to default_size exactly, and that size must fit in the
        // partition after its PREF_HEADER_SIZE header.
        EXPECT_EQ(size, partition.default_size) << pid_get_name(partition.pref_id);
        EXPECT_LE(partition.default_size, pref_partition_table[partition.pref_id].size - PREF_HEADER_SIZE);
        for (uint32_t i = 0; i < partition.default_size; ++i)
            ASSERT_EQ(partition.default_data[i], 0);
    }
    // 141 items in all, and the partitions must appear as pref ids 4 through 10 in that order.
    EXPECT_EQ(items, 141u);
    const int expected_ids[] = {4, 5, 6, 7, 8, 9, 10};
    for (size_t i = 0; i < ADJDATA_PARTITION_COUNT; ++i)
        EXPECT_EQ(adjdata_partition[i].pref_id, expected_ids[i]);
}

TEST(DfmsCatalogue, NamesAndIdsLookEachOtherUp)
{
    uint32_t size = 99;
    // An id packs the partition's high word above the item's byte offset; adjdata_id builds
    // CS_VERSION's id the same way from offset 56320 + 64 + 4 = 56388.
    EXPECT_EQ(dfms_get_adjdata_id("DPC_DMF_DATA", &size), 0x856190000033DD00ull);
    EXPECT_EQ(size, 609996u);
    EXPECT_EQ(dfms_get_adjdata_id("DPC2_HEADER_NUM", &size), 0x85B1A000000FFFFCull);
    EXPECT_EQ(size, 4u);
    // Names match case-sensitively; a miss returns 0 and also writes 0 through the size pointer.
    EXPECT_EQ(dfms_get_adjdata_id("dpc_dmf_data", &size), 0u);
    EXPECT_EQ(size, 0u);
    size = 99;
    // The "end" terminator is not a real item, so it is not found.
    EXPECT_EQ(dfms_get_adjdata_id("end", &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dfms_get_adjdata_id("CS_VERSION", nullptr), adjdata_id(0x85609000, 56320 + 64 + 4));

    const adjdata_info* first = dfms_get_adjdata_info(0x8560000000000000ull);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "SHIPPING_COUNTRY");
    // An id maps back to an item only at the item's first byte: offset 1 in DPC_DMF_DATA's
    // partition gives nullptr.
    EXPECT_EQ(dfms_get_adjdata_info(0x8561900000000001ull), nullptr);
}

// An empty name and id 0 are errors, printed on stdout with the function name and copied in red to
// stderr.
TEST_F(DfmsAdjdata, BadNamesAndIdZeroAreReportedAsErrors)
{
    uint32_t size = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_get_adjdata_id("", &size), 0u); }),
        dfms_error_line("dfms_get_adjdata_id", "strId is invalid \n"));
    // Unlike an unknown name, an empty name is refused before the size is written, so size keeps
    // 5.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_get_adjdata_info(0), nullptr); }),
        dfms_error_line("dfms_get_adjdata_info", "id is invalid (id = 0) \n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "[SYS_DFMS  ] \x1b[31mstrId is invalid \x1b[m\n[SYS_DFMS  ] \x1b[31mid is invalid (id = 0) \x1b[m\n");
}

// A found item's pointer is its low-word offset past the first 512 bytes of the window that
// pref_get_addr returns.
TEST_F(DfmsAdjdata, GetReturnsTheItemInItsWindow)
{
    uint32_t size = 0;
    auto* window = static_cast<unsigned char*>(pref_get_addr(10, &size));
    unsigned char* item = nullptr;
    EXPECT_EQ(captured_stdout([&] { item = dfms_get_adjdata(0x85B1A00000000000ull); }),
        dfms_info_line("dfms_get_adjdata", "id=DPC2_HEADER_DATA \n"));
    // DPC2_HEADER_DATA is at offset 0 of partition 10, so it sits right at window + 512.
    EXPECT_EQ(item, window + 512);
    EXPECT_EQ(captured_stdout([&] { item = dfms_get_adjdata(0x856190000033DD00ull); }),
        dfms_info_line("dfms_get_adjdata", "id=DPC_DMF_DATA \n"));
    EXPECT_EQ(item, static_cast<unsigned char*>(pref_get_addr(9, &size)) + 512 + 0x33DD00);
    // A successful get leaves no trace in the log.
    EXPECT_EQ(log_text(), "") << "a successful get logs nothing";

    // Id 0 is reported as information, not as an error, and returns nullptr.
    EXPECT_EQ(captured_stdout([&] { item = dfms_get_adjdata(0); }),
        dfms_info_line("dfms_get_adjdata", "Invalid id (id=0x0) \n"));
    EXPECT_EQ(item, nullptr);
}

TEST_F(DfmsAdjdata, GetOfAnUnknownBaseIsLoggedOnce)
{
    testing::internal::CaptureStderr();
    // A high word that matches no partition is an error, logged once with the full id in lowercase
    // hex.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_get_adjdata(0x1234567800000000ull), nullptr); }),
        dfms_error_line("dfms_get_adjdata", "pref_id is invalid (id=0x1234567800000000) \n"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dfms_log_without_stamps(), "T : get_adjdata: pref_id is invalid (id=0x1234567800000000) \n");
}

// No caller can reach past a window through an offset beyond the partition's data.
TEST_F(DfmsAdjdata, OffsetsOutsideThePartitionAreRefused)
{
    const unsigned char bytes[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    // 0xC00 = 3072 is one past the last byte of adj_sys's data and 0xBFF is that last byte, so the
    // bound is the partition's data size.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_get_adjdata(0x8560000000000C00ull), nullptr); }),
        dfms_error_line("dfms_get_adjdata", "offset is out of range (id=0x8560000000000c00) \n"));
    EXPECT_NE(dfms_get_adjdata(0x8560000000000BFFull), nullptr) << "the last byte of adj_sys's body";
    // High word 0x85480000 with offset 0xFFFFFF00 is refused by get as out of range, while set
    // reports no catalogue entry; each leaves a log line.
    EXPECT_EQ(dfms_get_adjdata(0x85480000FFFFFF00ull), nullptr);
    EXPECT_EQ(dfms_set_adjdata(0x85480000FFFFFF00ull, bytes, 4, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : get_adjdata: offset is out of range (id=0x8560000000000c00) \n"
        "T : get_adjdata: offset is out of range (id=0x85480000ffffff00) \n"
        "T : set_adjdata: 0x85480000ffffff00, size=4, save=0, adjdata_info is NULL, NG \n");
}

TEST_F(DfmsAdjdata, SetCopiesTheItemAndSavesOnRequest)
{
    const uint32_t value = 0x11223344;
    // The id comes from the name, so the test follows the catalogue's offset, 42 as the log line
    // shows.
    const uint64_t id = dfms_get_adjdata_id("TILT_INFO3", nullptr);
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(id, &value, 4, 0), 1); }),
        dfms_info_line("dfms_set_adjdata", "set_adjdata done \n"));
    // Without save the value is only in the window, read back at the header size plus the id's low
    // word.
    EXPECT_EQ(pref_get_long(4, 512 + adjdata_id_low(id)), value);

    const std::string out = captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(id, &value, 4, 1), 1); });
    // With save set, pref_save's done line appears twice before set's own done line.
    EXPECT_EQ(out,
        pref_log_line("pref_save", "pref save done! (id=4, adj_sys) \n") +
            pref_log_line("pref_save", "pref save done! (id=4, adj_sys) \n") +
            dfms_info_line("dfms_set_adjdata", "set_adjdata done \n"));
    // The device's main copy now holds the value at the same offset as the window.
    const std::vector<unsigned char> main_copy = device_record(4, NVD_COPY_MAIN);
    uint32_t stored = 0;
    memcpy(&stored, &main_copy[512 + adjdata_id_low(id)], 4);
    EXPECT_EQ(stored, value);
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : set_adjdata: 0x856000000000002a, size=4, save=0, TILT_INFO3, OK \n"
        "T : set_adjdata: 0x856000000000002a, size=4, save=1, TILT_INFO3, OK \n");
}

// Each refusal returns 0 and leaves the window alone; all but the id-0 case are logged.
TEST_F(DfmsAdjdata, SetRefusesWrongSizesAndIdsInsideItems)
{
    const uint32_t value = 7;
    testing::internal::CaptureStderr();
    // DPC_HEADER_NUM is 4 bytes, so a 2-byte set is refused and both sizes appear in the message.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(0x85619000000001ECull, &value, 2, 0), 0); }),
        dfms_error_line("dfms_set_adjdata", "size is different (id=0x85619000000001ec, adj_size=4, size=2) \n"));
    // Offset 1 lies inside an item, so no catalogue entry matches.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(0x8561900000000001ull, &value, 4, 0), 0); }),
        dfms_error_line("dfms_set_adjdata", "adjdata_info is NULL (id=0x8561900000000001) \n"));
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(0x1000000000000000ull, &value, 4, 0), 0); }),
        dfms_error_line("dfms_set_adjdata", "pref_id is invalid (id=0x1000000000000000) \n"));
    // Id 0 gives an information line with no space before its newline and no log line, so three
    // log lines are expected for four calls.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(0, &value, 4, 0), 0); }),
        dfms_info_line("dfms_set_adjdata", "Invalid id (id=0x0)\n"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : set_adjdata: 0x85619000000001ec, size=2, save=0, size is different (DPC_HEADER_NUM, 4), NG \n"
        "T : set_adjdata: 0x8561900000000001, size=4, save=0, adjdata_info is NULL, NG \n"
        "T : set_adjdata: 0x1000000000000000, size=4, save=0, pref_id is invalid, NG \n");
}

TEST_F(DfmsAdjdata, SaveWritesThePartitionOfTheHighWord)
{
    // Save uses only the high word to pick partition 9; the low word 0x12345678 is not checked
    // against any item.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_save_adjdata(0x8561900012345678ull), 1); }),
        pref_log_line("pref_save", "pref save done! (id=9, adj_dpc) \n") +
            pref_log_line("pref_save", "pref save done! (id=9, adj_dpc) \n"));
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_save_adjdata(0), 0); }),
        dfms_info_line("dfms_save_adjdata", "Invalid id (id=0x0)\n"));
    EXPECT_EQ(dfms_log_without_stamps(), "T : save_adjdata: 0x8561900012345678, OK \n");
}

TEST_F(DfmsAdjdata, FailedSaveKeepsTheNewBytesInMemory)
{
    const uint16_t value = 0x0102;
    const uint64_t id = dfms_get_adjdata_id("CIS_CHIP_VERSION", nullptr);
    // Moving the device node away makes pref_save fail while the window stays writable.
    ASSERT_EQ(rename("/dev/mmcblk0p1", "/dev/mmcblk0p1.away"), 0);
    testing::internal::CaptureStderr();
    const std::string set_out = captured_stdout([&] { EXPECT_EQ(dfms_set_adjdata(id, &value, 2, 1), 0); });
    const std::string save_out = captured_stdout([&] { EXPECT_EQ(dfms_save_adjdata(id), 0); });
    testing::internal::GetCapturedStderr();
    // The node is put back before any EXPECT, so a failed check here cannot leave later tests
    // without their device.
    ASSERT_EQ(rename("/dev/mmcblk0p1.away", "/dev/mmcblk0p1"), 0);
    // CIS_CHIP_VERSION is at offset 4 of partition 5; the new bytes stay in RAM though set
    // returned 0.
    EXPECT_EQ(pref_get_short(5, 512 + 4), value);
    // find is used because pref_save prints its own failure lines around this one.
    EXPECT_NE(set_out.find(dfms_error_line("dfms_set_adjdata", "pref_save()failed (pref_id=5) \n")), std::string::npos)
        << set_out;
    EXPECT_NE(
        save_out.find(dfms_error_line("dfms_save_adjdata", "pref_save() failed (pref_id=5) \n")), std::string::npos);
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : set_adjdata: 0x8560100000000004, size=2, save=1, CIS_CHIP_VERSION, pref_save(5) failed, NG \n"
        "T : save_adjdata: 0x8560100000000004, pref_save(5) failed, NG \n");
}

}  // namespace
