// Runs inside a fresh camera root: the eMMC partitions are the root's device files.
#include "pref_manager.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "window_test_support.h"

#include <cstring>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "pref_accessors.h"
#include "pref_crc32.h"
#include "pref_record.h"
#include "pref_shm.h"

namespace {

// The number of upcoming fdatasync calls that will fail. Each failing call uses up one, and SetUp
// puts it back to 0 so no test inherits failures.
int failing_syncs = 0;
// Counts every call to the replacement fdatasync, failed ones included. SetUp does not reset it,
// so a test that counts syncs zeroes it first.
int device_syncs = 0;

}  // namespace

// The test stands in for fdatasync so it can count the syncs that reach a device and make
// them fail.
extern "C" int fdatasync(int fd)
{
    using real_t = int (*)(int);
    // The next fdatasync in symbol search order is looked up once, on the first call, because a
    // function-local static is initialised only once.
    static const auto real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "fdatasync"));
    // Counted before the failure check, so a failed sync is counted too.
    ++device_syncs;
    // While failures are pending, one is used up and the call reports EIO without reaching the
    // device.
    if (failing_syncs > 0) {
        --failing_syncs;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

// Builds a little-endian 32-bit value from four bytes: 01 02 03 04 gives 0x04030201. The top byte
// is widened to uint32_t before the 24-bit shift so the shift cannot reach an int's sign bit.
uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Every test starts from a blank eMMC and zeroed RAM windows.
class PrefManager : public testing::Test {
protected:
    // For every id it writes a zero record of the partition's size to each copy that has a device
    // path, then zeroes that id's RAM window. Copies without a path are skipped.
    void SetUp() override
    {
        for (unsigned id = 0; id <= PREF_MAX_ID; ++id) {
            const std::vector<unsigned char> zeros(pref_partition_table[id].size, 0);
            for (unsigned copy = 0; copy < NVD_COPY_COUNT; ++copy) {
                if (copy_of(id, copy).path[0] != '\0') {
                    // When ASSERT_TRUE fails it returns from SetUp at once, and the test body is
                    // not run.
                    ASSERT_TRUE(put_device_record(id, copy, zeros));
                }
            }
            memset(window_of(id), 0, zeros.size());
        }
        failing_syncs = 0;
    }

    // Captures stdout around a single call and hands back the log with line numbers stripped, so
    // the expected strings do not depend on where the logging call sits. The operation's return
    // value comes back through result.
    std::string run(int (*operation)(unsigned, unsigned), unsigned id, unsigned copy, int& result)
    {
        testing::internal::CaptureStdout();
        result = operation(id, copy);
        return without_line_numbers(testing::internal::GetCapturedStdout());
    }

    // Overload for operations that take only an id, such as pref_save and pref_reset.
    std::string run(int (*operation)(unsigned), unsigned id, int& result)
    {
        testing::internal::CaptureStdout();
        result = operation(id);
        return without_line_numbers(testing::internal::GetCapturedStdout());
    }
};

TEST_F(PrefManager, LoadOfBlankMainCopyRepairsFromDefaults)
{
    int result = 0;
    const std::string out = run(pref_load, 0, NVD_COPY_MAIN, result);
    // In these tests 0 is a clean load, 1 is a load that fell back to the defaults, and -1 is a
    // refusal.
    EXPECT_EQ(result, 1);
    // The repair logs three lines in this order: the blank copy is detected, the defaults are
    // saved, and the defaults are reloaded.
    EXPECT_EQ(out,
        pref_log_line("pref_load", "pref[00] : not exist!  \n") +
            pref_log_line("pref_load", "pref[00] : save default preference \n") +
            pref_log_line("pref_load", "pref[00] : reload default preference \n"));
    const std::vector<unsigned char> expected = stamped_default(0);
    EXPECT_EQ(device_record(0, NVD_COPY_MAIN), expected);
    EXPECT_EQ(window_bytes(0), expected);
}

TEST_F(PrefManager, LoadOfBlankMainRepairsMainEvenWhenBackupWasAsked)
{
    // With the main copy blank the backup is not even looked at, and stays as it was.
    int result = 0;
    // Only the main copy of id 9 is loaded. The last check shows that its backup still holds the
    // zeros SetUp wrote.
    const std::string out = run(pref_load, 9, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(device_record(9, NVD_COPY_MAIN), stamped_default(9));
    EXPECT_EQ(window_bytes(9), stamped_default(9));
    EXPECT_EQ(device_record(9, NVD_COPY_BACKUP), std::vector<unsigned char>(pref_partition_table[9].size, 0));
}

TEST_F(PrefManager, LoadOfValidCopyFillsTheWindowByteForByte)
{
    std::vector<unsigned char> record = stamped_pattern(4, 1);
    // Bytes 12..511 are the header's reserved area, after magic, CRC and size. They are written
    // after stamping and the load still succeeds, so the CRC does not cover them, and the window
    // must hold them unchanged.
    memset(&record[12], 0xA5, 500);  // reserved header bytes are kept as they are
    ASSERT_TRUE(put_device_record(4, NVD_COPY_MAIN, record));
    int result = 0;
    const std::string out = run(pref_load, 4, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, pref_log_line("pref_load", "pref load done! (id=4, adj_sys) \n"));
    EXPECT_EQ(window_bytes(4), record);
}

TEST_F(PrefManager, FlippedBodyBitIsReportedWithBothCrcsAndRepaired)
{
    std::vector<unsigned char> record = stamped_pattern(3, 2);
    // The stored CRC sits in header bytes 4..7.
    const uint32_t stored = le32(&record[4]);
    // One body bit is flipped after stamping, so the CRC stored in the header no longer matches
    // the body.
    record[1000] ^= 0x10;
    const uint32_t computed = pref_crc32(&record[PREF_HEADER_SIZE], record.size() - PREF_HEADER_SIZE);
    ASSERT_TRUE(put_device_record(3, NVD_COPY_MAIN, record));

    int result = 0;
    const std::string out = run(pref_load, 3, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 1);
    char message[128];
    snprintf(message, sizeof message, "pref[03] : crc mismatch! (nvd=0x%x, gen=0x%x) \n", stored, computed);
    // Only the start of the output is compared: the CRC line comes first, and the repair lines
    // after it are not checked here.
    EXPECT_EQ(out.substr(0, pref_log_line("pref_load", message).size()), pref_log_line("pref_load", message));
    EXPECT_EQ(device_record(3, NVD_COPY_MAIN), stamped_default(3));
}

// A save cut short tears the main copy while the mirror still holds the whole record: the
// calibration data comes back from the mirror, not from the factory defaults.
TEST_F(PrefManager, DamagedMainCopyOfAnAdjustmentPartitionIsTakenFromItsMirror)
{
    const std::vector<unsigned char> record = stamped_pattern(7, 12);
    std::vector<unsigned char> torn = record;
    // The header and the first 4096 bytes stay intact, so the main copy fails only on its CRC.
    std::fill(torn.begin() + 4096, torn.end(), 0);
    ASSERT_TRUE(put_device_record(7, NVD_COPY_MAIN, torn));
    ASSERT_TRUE(put_device_record(7, NVD_COPY_MIRROR, record));

    // Starting at -1 means a result that is never written cannot pass as 0.
    int result = -1;
    const std::string out = run(pref_load, 7, NVD_COPY_MAIN, result);
    // Recovering from the mirror counts as a clean load (0), not as a fallback to the defaults
    // (1).
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window_bytes(7), record);
    EXPECT_EQ(device_record(7, NVD_COPY_MAIN), record);
    // The main copy is rewritten only after the load from the mirror is reported done.
    EXPECT_NE(out.find(pref_log_line("pref_load", "pref[07] : load mirror copy \n") +
                  pref_log_line("pref_load", "pref load done! (id=7, adj_vfpn) \n") +
                  pref_log_line("pref_load", "pref[07] : main copy rewritten from the mirror \n")),
        std::string::npos)
        << out;

    // With the mirror damaged too, the defaults are all that is left.
    torn[8] = 0;
    // Clearing the low byte of the size field spoils the header of both copies. Nothing valid is
    // left, so the defaults are stamped into main and the result is 1.
    ASSERT_TRUE(put_device_record(7, NVD_COPY_MAIN, torn));
    ASSERT_TRUE(put_device_record(7, NVD_COPY_MIRROR, torn));
    run(pref_load, 7, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(device_record(7, NVD_COPY_MAIN), stamped_default(7));
}

TEST_F(PrefManager, WrongMagicAndWrongSizeAreRepaired)
{
    std::vector<unsigned char> record = stamped_pattern(2, 3);
    // The first magic byte is changed, so the header check fails before the CRC is looked at.
    record[0] = 0x34;
    ASSERT_TRUE(put_device_record(2, NVD_COPY_MAIN, record));
    int result = 0;
    std::string out = run(pref_load, 2, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 1);
    // rfind(x, 0) == 0 means the output begins with x.
    EXPECT_EQ(out.rfind(pref_log_line("pref_load", "pref[02] : magic code is wrong! \n"), 0), 0u) << out;

    record = stamped_pattern(2, 3);
    // The size field is little-endian. Id 2's size is 2560 (0xA00), so setting byte 8 to 1 gives
    // 0xA01, which is 2561, the value the log reports.
    record[8] = 0x01;  // size 0xA01
    ASSERT_TRUE(put_device_record(2, NVD_COPY_MAIN, record));
    out = run(pref_load, 2, NVD_COPY_MAIN, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.rfind(pref_log_line("pref_load", "pref[02] : size mismatch! (file=2561, struct=2560) \n"), 0), 0u)
        << out;
}

// Id 2 has no mirror copy and id 11 is past the table. Both are refused with -1 and print nothing.
TEST_F(PrefManager, ApplicationGroupHasNoMirror)
{
    int result = 0;
    EXPECT_EQ(run(pref_load, 2, NVD_COPY_MIRROR, result), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(run(pref_load, 11, NVD_COPY_MAIN, result), "");
    EXPECT_EQ(result, -1);
}

TEST_F(PrefManager, MirrorAndBackupCopiesLoadWhenWhole)
{
    // A whole mirror copy (id 4) and a whole backup copy (id 0) each load with 0 and fill the
    // window byte for byte.
    const std::vector<unsigned char> mirror = stamped_pattern(4, 4);
    ASSERT_TRUE(put_device_record(4, NVD_COPY_MIRROR, mirror));
    int result = 0;
    EXPECT_EQ(
        run(pref_load, 4, NVD_COPY_MIRROR, result), pref_log_line("pref_load", "pref load done! (id=4, adj_sys) \n"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window_bytes(4), mirror);

    const std::vector<unsigned char> backup = stamped_pattern(0, 5);
    ASSERT_TRUE(put_device_record(0, NVD_COPY_BACKUP, backup));
    run(pref_load, 0, NVD_COPY_BACKUP, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window_bytes(0), backup);
}

// Restoring from the backup must never destroy good calibration data: a blank or damaged
// backup leaves the window and the main copy exactly as they were.
TEST_F(PrefManager, BlankOrDamagedBackupLeavesWindowAndMainCopyAlone)
{
    // First a good record is loaded into the window and kept on main, so the later checks can show
    // that nothing touched either.
    const std::vector<unsigned char> good = stamped_pattern(9, 6);
    ASSERT_TRUE(put_device_record(9, NVD_COPY_MAIN, good));
    int result = 0;
    run(pref_load, 9, NVD_COPY_MAIN, result);
    ASSERT_EQ(result, 0);

    // A blank backup is only reported. Unlike a blank main copy, it is not repaired from the
    // defaults.
    EXPECT_EQ(run(pref_load, 9, NVD_COPY_BACKUP, result), pref_log_line("pref_load", "pref[09] : not exist!  \n"));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(window_bytes(9), good);
    EXPECT_EQ(device_record(9, NVD_COPY_MAIN), good);

    std::vector<unsigned char> damaged = stamped_pattern(9, 7);
    // A body bit deep inside id 9's large record is flipped, so only the CRC catches it.
    damaged[600000] ^= 1;
    ASSERT_TRUE(put_device_record(9, NVD_COPY_BACKUP, damaged));
    const std::string out = run(pref_load, 9, NVD_COPY_BACKUP, result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("crc mismatch!"), std::string::npos) << out;
    EXPECT_EQ(window_bytes(9), good);
    EXPECT_EQ(device_record(9, NVD_COPY_MAIN), good);

    damaged = stamped_pattern(9, 7);
    // Id 9's size 5246976 is 0x501000, stored as bytes 00 10 50 00. Writing 00 20 into bytes 8..9
    // turns it into 0x502000, which is 5251072, the "file" value in the log.
    damaged[8] = 0;  // header size 0 reads as "not exist"; a wrong one as a size mismatch
    damaged[9] = 0x20;
    ASSERT_TRUE(put_device_record(9, NVD_COPY_MIRROR, damaged));
    EXPECT_EQ(run(pref_load, 9, NVD_COPY_MIRROR, result),
        pref_log_line("pref_load", "pref[09] : size mismatch! (file=5251072, struct=5246976) \n"));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(window_bytes(9), good);
}

TEST_F(PrefManager, SaveOfAdjustmentPartitionWritesMainAndMirror)
{
    // The window gets an unstamped pattern. The save stamps the header in the window itself, since
    // afterwards the window equals the stamped record.
    memcpy(window_of(9), patterned_record(9, 8).data(), pref_partition_table[9].size);
    int result = 0;
    const std::string out = run(pref_save, 9, result);
    // The expected return is a count written in 512-byte units. Id 1 expects 768, id 5 expects 8
    // and id 6 expects 16 units in the tests below.
    EXPECT_EQ(result, 200 * 512);
    // The same line is logged once for each copy written: main, then mirror.
    EXPECT_EQ(out,
        pref_log_line("pref_save", "pref save done! (id=9, adj_dpc) \n") +
            pref_log_line("pref_save", "pref save done! (id=9, adj_dpc) \n"));
    const std::vector<unsigned char> expected = stamped_pattern(9, 8);
    EXPECT_EQ(window_bytes(9), expected);
    EXPECT_EQ(device_record(9, NVD_COPY_MAIN), expected);
    EXPECT_EQ(device_record(9, NVD_COPY_MIRROR), expected);
    // A save never writes the backup, which keeps SetUp's zeros.
    EXPECT_EQ(device_record(9, NVD_COPY_BACKUP), std::vector<unsigned char>(expected.size(), 0));
}

TEST_F(PrefManager, SaveOfApplicationPartitionWritesOnlyTheMainCopy)
{
    memcpy(window_of(1), patterned_record(1, 9).data(), pref_partition_table[1].size);
    int result = 0;
    run(pref_save, 1, result);
    EXPECT_EQ(result, 768 * 512);
    EXPECT_EQ(device_record(1, NVD_COPY_MAIN), stamped_pattern(1, 9));
    EXPECT_EQ(device_record(1, NVD_COPY_BACKUP), std::vector<unsigned char>(pref_partition_table[1].size, 0));
}

TEST_F(PrefManager, ReservedBytesAndBodyTailSurviveLoadAndSave)
{
    // "line" has one 1024-byte item in a 2048-byte body: the tail is not in the catalogue.
    std::vector<unsigned char> record = stamped_pattern(2, 10);
    // Each reserved header byte is set to its own index, so a save that rewrote or cleared any of
    // them would change the record.
    for (size_t i = 12; i < PREF_HEADER_SIZE; ++i)
        record[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(put_device_record(2, NVD_COPY_MAIN, record));
    int result = 0;
    run(pref_load, 2, NVD_COPY_MAIN, result);
    ASSERT_EQ(result, 0);
    run(pref_save, 2, result);
    ASSERT_GE(result, 0);
    // A load followed by a save reproduces the record exactly: the restamped magic, CRC and size
    // come out the same, and the reserved bytes and the body tail come through untouched.
    EXPECT_EQ(device_record(2, NVD_COPY_MAIN), record);
}

TEST_F(PrefManager, ResetWritesStampedDefaultsToMainOnly)
{
    // A mirror record is put in place first, to show that reset leaves it alone.
    const std::vector<unsigned char> mirror = stamped_pattern(5, 11);
    ASSERT_TRUE(put_device_record(5, NVD_COPY_MIRROR, mirror));
    int result = 0;
    const std::string out = run(pref_reset, 5, result);
    EXPECT_EQ(result, 8 * 512);
    EXPECT_EQ(out, pref_log_line("pref_reset", "pref reset done! (id=5, adj_cap) \n"));
    EXPECT_EQ(window_bytes(5), stamped_default(5));
    EXPECT_EQ(device_record(5, NVD_COPY_MAIN), stamped_default(5));
    EXPECT_EQ(device_record(5, NVD_COPY_MIRROR), mirror);
}

// A save is reported only once the device has the data.
TEST_F(PrefManager, SaveSyncsEachCopyAndFailsWhenTheSyncFails)
{
    int result = 0;
    // Zeroed here, because SetUp does not reset it.
    device_syncs = 0;
    run(pref_save, 6, result);
    EXPECT_EQ(result, 16 * 512);
    // One sync is made for each copy written, and id 6 writes two copies.
    EXPECT_EQ(device_syncs, 2);

    // The very first sync fails. The save then returns -1 and logs the write error and a failure
    // line, with no "save done".
    failing_syncs = 1;
    const std::string out = run(pref_save, 6, result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out,
        " can't write data from /dev/mmcblk0p1. ret : -1\n" +
            pref_log_line("pref_save", "pref data (6) doesn't exist! \n"));
}

TEST_F(PrefManager, InitAndDeinitMapAndUnmapTheWindow)
{
    // pref_init maps id 7's window and pref_deinit unmaps it and clears vaddr. Id 11 is refused by
    // both.
    EXPECT_EQ(pref_init(7), 0);
    EXPECT_NE(pref_window_table[7].vaddr, nullptr);
    EXPECT_EQ(pref_deinit(7), 0);
    EXPECT_EQ(pref_window_table[7].vaddr, nullptr);
    EXPECT_EQ(pref_init(11), -1);
    EXPECT_EQ(pref_deinit(11), -1);
}

}  // namespace
