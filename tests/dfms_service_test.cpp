// Runs inside a fresh camera root: windows in /dev/mem, copies on the eMMC, backups on /sdcard.
#include "dfms_service.h"

#include <gtest/gtest.h>

#include "window_test_support.h"
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "dfms_adjdata.h"
#include "dfms_catalogue.h"
#include "pref_accessors.h"
#include "pref_manager.h"
#include "pref_record.h"

namespace {

const char log_path[] = "/opt/share/dfms//dfms.log";
// Each table ends with a rule and an empty line; show-all ends each partition's table this way,
// which the count of seven below relies on.
const std::string rule = std::string(78, '-') + "\n";
const std::string closing_rule = std::string(78, '-') + "\n\n";

std::string right(const std::string& text, size_t width)
{
    // Pads on the left to right-align; text wider than width is returned unchanged.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// Header of every table: PREF, SIZE and VALUE 8 wide, NAME 30 wide, between two rules.
const std::string heading = rule + " " + right("PREF", 8) + "  " + right("NAME", 30) + "  " + right("SIZE", 8) + "   " +
    right("VALUE", 8) + " \n" + rule;

// Points into the RAM window at the named item: the id's partition window, past the record header,
// at its low-word offset.
unsigned char* item_bytes(const char* name)
{
    const uint64_t id = dfms_get_adjdata_id(name, nullptr);
    return window_of(unsigned(adjdata_pref_id(id))) + PREF_HEADER_SIZE + adjdata_id_low(id);
}

// A record file of partition `id`; one byte more is asked for, so an overlong file shows.
std::vector<unsigned char> record_file(const std::string& path, unsigned id)
{
    return read_file_at(path, 0, pref_partition_table[id].size + 1);
}

// Reopens stdin on a file holding the text, so code that reads stdin gets those bytes and then end
// of input.
void feed_stdin(const std::string& text)
{
    const char path[] = "/tmp/typed_bytes";
    std::ofstream(path) << text;
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
}

class DfmsService : public testing::Test {
protected:
    void SetUp() override { remove(log_path); }
};

TEST_F(DfmsService, ByteItemsShowSignedValuesInBothDisplays)
{
    *item_bytes("LOCAL_MARKET_AFRICA") = 0x80;
    // Show fetches the item through dfms_get_adjdata, so that information line precedes the
    // columns.
    const std::string get_line = dfms_info_line("dfms_get_adjdata", "id=LOCAL_MARKET_AFRICA \n");
    // 0x80 in a one-byte item is shown as signed -128, with the hex sign-extended to 32 bits.
    const std::string columns = " " + right("adj_sys", 8) + "  " + right("LOCAL_MARKET_AFRICA", 30) + "  " +
        right("1", 8) + "   " + right("-128", 8) + " (0xffffff80)";

    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_show_adjdata("LOCAL_MARKET_AFRICA"), 1); }),
        heading + get_line + columns + " \n" + closing_rule);

    const std::string all = captured_stdout([] { EXPECT_EQ(dfms_show_adjdata_all(), 1); });
    EXPECT_EQ(all.rfind(heading, 0), 0u);
    // Show-all prints the same columns but ends the line with "\n" where the single display ends
    // with " \n".
    EXPECT_NE(all.find(get_line + columns + "\n"), std::string::npos);
    // A block item in show-all gets "--" in the value column.
    EXPECT_NE(all.find(" " + right("adj_dpc", 8) + "  " + right("DPC_HEADER_DATA", 30) + "  " + right("492", 8) +
                  "   " + right("--", 8) + " \n"),
        std::string::npos);
    size_t closings = 0;
    for (size_t at = all.find(closing_rule); at != std::string::npos; at = all.find(closing_rule, at + 1))
        ++closings;
    EXPECT_EQ(closings, 7u);
}

TEST_F(DfmsService, BlockItemsShowTheirSizeWithoutValue)
{
    // A block item shown alone prints its size, an empty value column, then a rule before the
    // closing rule.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_show_adjdata("DPC_HEADER_DATA"), 1); }),
        heading + " " + right("adj_dpc", 8) + "  " + right("DPC_HEADER_DATA", 30) + "  " + right("492", 8) + "   \n" +
            rule + closing_rule);
    // An unknown name returns 0 after one plain line.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_show_adjdata("NO_SUCH_ITEM"), 0); }), "Unknown id (NO_SUCH_ITEM) \n");
}

TEST_F(DfmsService, StringDisplayIsTerminatedEvenWhenTheItemIsFull)
{
    // 16 characters fill PRODUCT_NUMBER with no terminator, yet the display shows exactly them and
    // nothing beyond.
    memcpy(item_bytes("PRODUCT_NUMBER"), "CAM-0123456789AB", 16);
    const std::string get_line = dfms_info_line("dfms_get_adjdata", "id=PRODUCT_NUMBER \n");
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_show_adjdata_string("PRODUCT_NUMBER"), 1); }),
        get_line + "CAM-0123456789AB\n");
    // An all-zero item counts as empty and returns 0.
    memset(item_bytes("PRODUCT_NUMBER"), 0, 16);
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_show_adjdata_string("PRODUCT_NUMBER"), 0); }),
        get_line + dfms_info_line("dfms_show_adjdata_string", "empty string data \n"));
}

TEST_F(DfmsService, StoreOfAnIntegerLeavesOneLogLineAndReachesTheEmmc)
{
    // Size 2 keeps the low two bytes of 0x12345, stored little-endian as 0x45 0x23 and shown as
    // 9029, which is 0x2345.
    const std::string out = captured_stdout([] { EXPECT_EQ(dfms_store_adjdata("SHIPPING_COUNTRY", 2, 0x12345), 1); });
    EXPECT_EQ(item_bytes("SHIPPING_COUNTRY")[0], 0x45);
    EXPECT_EQ(item_bytes("SHIPPING_COUNTRY")[1], 0x23);
    // Store calls set with save=1, as the log shows, so the eMMC main copy has the bytes at 512
    // too.
    const std::vector<unsigned char> main_copy = device_record(4, NVD_COPY_MAIN);
    EXPECT_EQ(main_copy[512], 0x45);
    EXPECT_EQ(main_copy[513], 0x23);
    EXPECT_NE(out.find(dfms_info_line("dfms_set_adjdata", "set_adjdata done \n") + heading), std::string::npos) << out;
    EXPECT_NE(out.find(right("9029", 8) + " (0x2345) \n"), std::string::npos);
    // The store log line has no newline, so set's line continues on the same line.
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : store_adjdata: SHIPPING_COUNTRY, size=2T : set_adjdata: 0x8560000000000000, size=2, save=1, "
        "SHIPPING_COUNTRY, OK \n");
}

TEST_F(DfmsService, StoreRefusesUnknownNamesAndWrongSizes)
{
    // A marker byte shows that a refused store writes nothing.
    item_bytes("SHIPPING_COUNTRY")[0] = 0x11;
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_store_adjdata("SHIPPING_COUNTRY", 4, 7), 0); }),
        "Invalid size [SHIPPING_COUNTRY, 2] size=4 \n");
    EXPECT_EQ(item_bytes("SHIPPING_COUNTRY")[0], 0x11);
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dfms_store_adjdata("NO_SUCH_ITEM", 2, 7), 0); }),
        "Unknown id (NO_SUCH_ITEM) \n");
    testing::internal::CaptureStderr();
    // A null name prints as "(null)"; stderr is captured so whatever the call writes there stays
    // out of the test output.
    const std::string null_name = captured_stdout([] { EXPECT_EQ(dfms_store_adjdata(nullptr, 2, 7), 0); });
    testing::internal::GetCapturedStderr();
    EXPECT_NE(null_name.find("Unknown id ((null)) \n"), std::string::npos);
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : store_adjdata: SHIPPING_COUNTRY, size=4, invalid size (2), NG \n"
        "T : store_adjdata: NO_SUCH_ITEM, size=2, Unknown id, NG \n"
        "T : store_adjdata: (null), size=2, Unknown id, NG \n");
}

TEST_F(DfmsService, HexEntryFillsTheBlockAndZeroesWhatIsNotTyped)
{
    // Two typed bytes and six zeros; the value 99 passed to store plays no part for this 8-byte
    // block.
    const std::vector<unsigned char> typed_two = {0x0a, 0x1b, 0, 0, 0, 0, 0, 0};
    // The 0xff prefill shows untyped bytes are zeroed, not left.
    memset(item_bytes("SYSTEM_RESERVED4"), 0xff, 8);
    feed_stdin("0a 1b");
    const std::string out = captured_stdout([] { EXPECT_EQ(dfms_store_adjdata("SYSTEM_RESERVED4", 8, 99), 1); });
    EXPECT_EQ(out.rfind("Enter value in hex format without '0x'. (e.g. 00 0a 1a 2b) \n", 0), 0u);
    EXPECT_EQ(
        std::vector<unsigned char>(item_bytes("SYSTEM_RESERVED4"), item_bytes("SYSTEM_RESERVED4") + 8), typed_two);
    const uint32_t offset = PREF_HEADER_SIZE + adjdata_id_low(dfms_get_adjdata_id("SYSTEM_RESERVED4", nullptr));
    const std::vector<unsigned char> main_copy = device_record(4, NVD_COPY_MAIN);
    EXPECT_EQ(std::vector<unsigned char>(main_copy.begin() + offset, main_copy.begin() + offset + 8), typed_two);

    // A last value cut off by the end of input, without a newline behind it, still counts.
    feed_stdin("0a 1b 7");
    // Input ends right after "7", and the third byte still becomes 0x07.
    captured_stdout([] { EXPECT_EQ(dfms_store_adjdata("SYSTEM_RESERVED4", 8, 99), 1); });
    EXPECT_EQ(item_bytes("SYSTEM_RESERVED4")[2], 0x07);
}

TEST_F(DfmsService, BackupWritesTheStampedWindowToTheCard)
{
    std::vector<unsigned char> record = patterned_record(9, 5);
    put_window(9, record);
    EXPECT_EQ(dfms_backup_adjdata("adj_dpc"), 1);
    // Backup stamps the window before writing it, so the test stamps its copy the same way to
    // compare.
    stamp_record(9, record.data());
    EXPECT_EQ(record_file("/sdcard/adj_adj_dpc.bin", 9), record);
    // Only full adjustment partition names are accepted; a short form, another partition's name
    // and nullptr all fail with "not found partition".
    EXPECT_EQ(dfms_backup_adjdata("dpc"), 0);
    EXPECT_EQ(dfms_backup_adjdata("app"), 0) << "only adjustment partitions are backed up";
    EXPECT_EQ(dfms_backup_adjdata(nullptr), 0);
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : backup_adjdata: adj_dpc, /sdcard/adj_adj_dpc.bin saved, OK \n"
        "T : backup_adjdata: dpc, not found partition, NG \n"
        "T : backup_adjdata: app, not found partition, NG \n"
        "T : backup_adjdata: (null), not found partition, NG \n");
}

TEST_F(DfmsService, RestoreWithoutABackupLeavesTheWindow)
{
    put_window(4, patterned_record(4, 8));
    // With no backup file the call returns 0 and the window stays as it was.
    EXPECT_EQ(dfms_restore_adjdata("adj_sys"), 0);
    EXPECT_EQ(window_bytes(4), patterned_record(4, 8));
    EXPECT_EQ(dfms_log_without_stamps(), "T : restore_adjdata: adj_sys, /sdcard/adj_adj_sys.bin not exist, NG \n");
}

TEST_F(DfmsService, CardBackupRepairsADamagedMainCopy)
{
    put_window(5, patterned_record(5, 3));
    // Saved first, so the device and the backup taken next hold the same record.
    ASSERT_GE(pref_save(5), 0);
    const std::vector<unsigned char> good = window_bytes(5);
    ASSERT_EQ(dfms_backup_adjdata("adj_cap"), 1);

    const std::vector<unsigned char> garbage(1024, 0xa5);
    // 1024 bytes of 0xa5 overwrite the start of the main copy, and 64 body bytes of the window are
    // spoiled as well.
    ASSERT_TRUE(write_file_at(
        "/dev/mmcblk0p1", uint64_t(copy_of(5, NVD_COPY_MAIN).start) * NVD_SECTOR_SIZE, garbage.data(), garbage.size()));
    memset(window_of(5) + PREF_HEADER_SIZE, 0x5a, 64);

    // A damaged backup is refused and the window stays as it is.
    std::vector<unsigned char> damaged = good;
    // One flipped bit at byte 600 is enough for pref_load_from_file to refuse the backup.
    damaged[600] ^= 1;
    ASSERT_TRUE(write_file_at("/sdcard/adj_adj_cap.bin", 0, damaged.data(), damaged.size()));
    const std::vector<unsigned char> before = window_bytes(5);
    EXPECT_EQ(dfms_restore_adjdata("adj_cap"), 0);
    EXPECT_EQ(window_bytes(5), before);

    ASSERT_TRUE(write_file_at("/sdcard/adj_adj_cap.bin", 0, good.data(), good.size()));
    EXPECT_EQ(dfms_restore_adjdata("adj_cap"), 1);
    EXPECT_EQ(window_bytes(5), good);
    // Saving by any item of partition 5 rewrites both device copies from the restored window,
    // which then verifies as a valid record.
    EXPECT_EQ(dfms_save_adjdata(dfms_get_adjdata_id("CIS_SN", nullptr)), 1);
    EXPECT_EQ(device_record(5, NVD_COPY_MAIN), good);
    EXPECT_EQ(device_record(5, NVD_COPY_MIRROR), good);
    EXPECT_EQ(verify_record(5, good.data()).check, record_check::valid);
    EXPECT_EQ(dfms_log_without_stamps(),
        "T : backup_adjdata: adj_cap, /sdcard/adj_adj_cap.bin saved, OK \n"
        "T : restore_adjdata: adj_cap, pref_load_from_file(5, /sdcard/adj_adj_cap.bin) failed, NG \n"
        "T : restore_adjdata: adj_cap, /sdcard/adj_adj_cap.bin restored, OK \n"
        "T : save_adjdata: 0x8560100000000000, OK \n");
}

// Windows never loaded since power-on hold no record: reloading from blank backups must not
// stamp that RAM over the good copies on the eMMC.
TEST_F(DfmsService, ReloadAllNeverSavesAWindowWithoutARecord)
{
    // Each partition gets a stamped good record on both device copies but a zeroed window.
    std::vector<std::vector<unsigned char>> good;
    for (unsigned id = 4; id <= 10; ++id) {
        std::vector<unsigned char> record = patterned_record(id, id + 20);
        stamp_record(id, record.data());
        ASSERT_TRUE(put_device_record(id, NVD_COPY_MAIN, record));
        ASSERT_TRUE(put_device_record(id, NVD_COPY_MIRROR, record));
        good.push_back(record);
        put_window(id, std::vector<unsigned char>(record.size(), 0));
    }
    testing::internal::CaptureStderr();
    captured_stdout([] { EXPECT_EQ(dfms_reload_all_adjdata(), 1); });
    const std::string err = testing::internal::GetCapturedStderr();
    // For partition 9 the failed load is followed by a skipped save instead of writing the blank
    // window.
    EXPECT_NE(
        err.find("pref_load(id=9) was failed! \npref_save(id=9) skipped: no record in memory \n"), std::string::npos)
        << err;
    // Every device copy still holds its good record.
    for (unsigned id = 4; id <= 10; ++id) {
        EXPECT_EQ(device_record(id, NVD_COPY_MAIN), good[id - 4]) << id;
        EXPECT_EQ(device_record(id, NVD_COPY_MIRROR), good[id - 4]) << id;
    }
}

TEST_F(DfmsService, ReloadFromBlankBackupsKeepsEveryWindow)
{
    std::vector<std::vector<unsigned char>> windows;
    for (unsigned id = 4; id <= 10; ++id)
        put_window(id, patterned_record(id, id));
    // Save-all writes every window to its main copy.
    EXPECT_EQ(dfms_save_all_adjdata(), 1);
    for (unsigned id = 4; id <= 10; ++id) {
        windows.push_back(window_bytes(id));
        EXPECT_EQ(device_record(id, NVD_COPY_MAIN), windows.back()) << id;
    }

    testing::internal::CaptureStderr();
    captured_stdout([] { EXPECT_EQ(dfms_reload_all_adjdata(), 1); });
    // No backups exist, so every load fails, in order 4 to 10, yet reload still returns 1.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "pref_load(id=4) was failed! \npref_load(id=5) was failed! \npref_load(id=6) was failed! \n"
        "pref_load(id=7) was failed! \npref_load(id=8) was failed! \npref_load(id=9) was failed! \n"
        "pref_load(id=10) was failed! \n");
    // Failed loads leave each window and mirror copy as saved.
    for (unsigned id = 4; id <= 10; ++id) {
        EXPECT_EQ(window_bytes(id), windows[id - 4]) << id;
        EXPECT_EQ(device_record(id, NVD_COPY_MIRROR), windows[id - 4]) << id;
    }

    // A stamped backup copy for partition 4 lets reload_adj_sys replace its window; partition 5
    // has none, so its reload fails and its window stays.
    std::vector<unsigned char> backup = patterned_record(4, 77);
    stamp_record(4, backup.data());
    ASSERT_TRUE(put_device_record(4, NVD_COPY_BACKUP, backup));
    testing::internal::CaptureStderr();
    captured_stdout([] {
        EXPECT_EQ(dfms_reload_adj_sys(), 1);
        EXPECT_EQ(dfms_reload_adj_cap(), 0);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pref_load(id=5) was failed! \n");
    EXPECT_EQ(window_bytes(4), backup);
    EXPECT_EQ(window_bytes(5), windows[1]);
}

TEST_F(DfmsService, DefaultFilesAreStampedZeroRecords)
{
    // The default files go under /opt/pref, which must exist first.
    ASSERT_EQ(mkdir("/opt/pref", 0755), 0);
    captured_stdout([] { EXPECT_EQ(dfms_save_default_files(), 1); });
    for (const adjdata_partition_row& row : adjdata_partition) {
        const unsigned id = unsigned(row.pref_id);
        // Each file must be a stamped zero record of the partition's full size, with no byte
        // beyond it.
        std::vector<unsigned char> expected(pref_partition_table[id].size, 0);
        stamp_record(id, expected.data());
        EXPECT_EQ(record_file(std::string("/opt/pref/pref_") + pid_get_name(id) + ".bin", id), expected) << id;
    }
}

}  // namespace
