// adjtool end to end: the shipped binary on camera roots, its exit statuses, console and the
// records it leaves on the eMMC and the card.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "pref_record.h"

namespace {

// Runs this build's adjtool inside the camera with the given arguments and standard input.
camera_run adjtool(
    const CameraRoot& camera, std::initializer_list<std::string> arguments, const std::string& input = "")
{
    return camera.run(ADJTOOL_PATH, arguments, input);
}

// Offsets of two adj_sys items in the partition's data.
constexpr size_t tilt_info1_offset = 34;
constexpr size_t system_reserved4_offset = 145;

// Each test gets a fresh eMMC camera root from CameraRoot's default constructor. SetUp stops the
// test if camsim could not create it.
class Adjtool : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.ok()); }
    CameraRoot camera;
};

// Each listed command line is wrong in its count, command or value. Each must exit 2 with the
// usage on standard error and nothing on standard output. The switch exists because adjtool takes
// an initializer_list, which cannot be built from a vector at run time.
TEST_F(Adjtool, BadCommandLinesExitTwoWithTheUsage)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"show"},
             {"show", "A", "B"},
             {"store", "TILT_INFO1"},
             {"store", "TILT_INFO1", "4"},
             {"store", "TILT_INFO1", "four", "1"},
             {"store", "TILT_INFO1", "4", "0x100000000"},
             {"store", "LOCAL_MARKET_AFRICA", "1", "256"},
             {"store", "SYSTEM_RESERVED4", "8", "1"},
             {"lock", "one"},
             {"reload", "adj_dpc2"},
         }) {
        std::string joined;
        for (const std::string& a : arguments)
            joined += a + " ";
        camera_run r;
        switch (arguments.size()) {
        case 0:
            r = adjtool(camera, {});
            break;
        case 1:
            r = adjtool(camera, {arguments[0]});
            break;
        case 2:
            r = adjtool(camera, {arguments[0], arguments[1]});
            break;
        case 3:
            r = adjtool(camera, {arguments[0], arguments[1], arguments[2]});
            break;
        default:
            r = adjtool(camera, {arguments[0], arguments[1], arguments[2], arguments[3]});
            break;
        }
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_NE(r.err.find("usage: adjtool COMMAND [ARGUMENTS]"), std::string::npos) << joined << r.err;
        EXPECT_EQ(r.out, "") << joined;
    }
}

// Each command must appear on its own line, indented by two spaces.
TEST_F(Adjtool, HelpListsEveryCommand)
{
    const camera_run r = adjtool(camera, {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* command : {"show-all\n", "show NAME\n", "show-string NAME\n", "store NAME SIZE [VALUE]\n",
             "backup PARTITION\n", "restore PARTITION\n", "save-all\n", "reload-all\n", "reload PARTITION\n",
             "save-defaults\n", "locks\n", "lock ID\n", "unlock ID\n"})
        EXPECT_NE(r.out.find(std::string("  ") + command), std::string::npos) << command;
}

TEST_F(Adjtool, StoreOfANumberSavesAndShowsIt)
{
    // Storing -2 in a 4-byte item must print it both as signed decimal and as 0xFFFFFFFE. It must
    // reach the main copy little-endian as FE FF FF FF, and the mirror copy must match the main
    // copy byte for byte.
    const camera_run r = adjtool(camera, {"store", "TILT_INFO1", "4", "-2"});
    EXPECT_EQ(r.status, 0) << r.err;
    char line[128];
    snprintf(line, sizeof line, " %8s  %30s  %8d   %8d (0x%08x) \n", "adj_sys", "TILT_INFO1", 4, -2, 0xFFFFFFFEu);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    const std::vector<unsigned char> main_copy = camera.record(4, NVD_COPY_MAIN);
    ASSERT_EQ(verify_record(4, main_copy.data()).check, record_check::valid);
    // The item's bytes are read at 512 plus its offset within the record.
    EXPECT_EQ(std::vector<unsigned char>(
                  main_copy.begin() + 512 + tilt_info1_offset, main_copy.begin() + 512 + tilt_info1_offset + 4),
        (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(camera.record(4, NVD_COPY_MIRROR), main_copy);

    // The 1-byte item takes 0x80 and is shown back as the signed value -128.
    EXPECT_EQ(adjtool(camera, {"store", "LOCAL_MARKET_AFRICA", "1", "0x80"}).status, 0);
    const camera_run shown = adjtool(camera, {"show", "LOCAL_MARKET_AFRICA"});
    snprintf(line, sizeof line, " %8s  %30s  %8d   %8d (0x%02x) \n", "adj_sys", "LOCAL_MARKET_AFRICA", 1, -128,
        unsigned(-128));
    EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
}

// With no value given, store prints a prompt and reads hex bytes from standard input. The two
// bytes fill the start of the 8-byte item, and the rest read back as zero.
TEST_F(Adjtool, StoreOfABlockReadsHexFromStandardInput)
{
    const camera_run r = adjtool(camera, {"store", "SYSTEM_RESERVED4", "8"}, "0a 1b\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enter value in hex format without '0x'. (e.g. 00 0a 1a 2b) \n"), std::string::npos);
    const std::vector<unsigned char> main_copy = camera.record(4, NVD_COPY_MAIN);
    const size_t at = 512 + system_reserved4_offset;
    EXPECT_EQ(std::vector<unsigned char>(main_copy.begin() + at, main_copy.begin() + at + 8),
        (std::vector<unsigned char>{0x0a, 0x1b, 0, 0, 0, 0, 0, 0}));
}

// Operations that fail on well-formed arguments exit 1, unlike the usage errors above that exit 2.
// TILT_INFO1 is stored with size 4 elsewhere, so a store with size 2 fails.
TEST_F(Adjtool, FailedOperationsExitOne)
{
    EXPECT_EQ(adjtool(camera, {"show", "NO_SUCH_ITEM"}).status, 1);
    EXPECT_EQ(adjtool(camera, {"store", "TILT_INFO1", "2", "1"}).status, 1);
    // The layer keeps its reasons in its log; the console names the one a person can act on.
    const camera_run restore = adjtool(camera, {"restore", "adj_dpc"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_EQ(restore.err, "adjtool: restore: /sdcard/adj_adj_dpc.bin: No such file or directory\n");
    const camera_run backup = adjtool(camera, {"backup", "dpc"});
    EXPECT_EQ(backup.status, 1);
    EXPECT_EQ(backup.err.rfind("adjtool: backup: no adjustment partition \"dpc\" (adj_sys, adj_cap, ", 0), 0u)
        << backup.err;
    EXPECT_EQ(adjtool(camera, {"reload", "adj_cs"}).status, 1);
    const camera_run lock = adjtool(camera, {"lock", "4"});
    EXPECT_EQ(lock.status, 1);
    EXPECT_EQ(lock.err,
        "adjtool: lock: there is no lock 4 (the locks: 0 pref_sys_lock 1 pref_app_lock 2 pref_line_lock 3 "
        "pref_sysrw_lock)\n");
    // The log keeps the layer's own wording for the restore and backup failures, which differs
    // from the console text checked above.
    const std::string log = camera.text("/opt/share/dfms//dfms.log");
    EXPECT_NE(log.find("restore_adjdata: adj_dpc, /sdcard/adj_adj_dpc.bin not exist, NG \n"), std::string::npos);
    EXPECT_NE(log.find("backup_adjdata: dpc, not found partition, NG \n"), std::string::npos);
}

// The dump shows each of the four named locks with semaphore value 1. Taking lock 1 and releasing
// lock 3 each exit 0.
TEST_F(Adjtool, LocksCanBeTakenReleasedAndDumped)
{
    const camera_run dump = adjtool(camera, {"locks"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out,
        "Dump sync : Start\n * [1] sem value for [pref_sys_lock] \n * [1] sem value for "
        "[pref_app_lock] \n * [1] sem value for [pref_line_lock] \n * [1] sem value for "
        "[pref_sysrw_lock] \nDump sync : End\n");
    EXPECT_EQ(adjtool(camera, {"lock", "1"}).status, 0);
    EXPECT_EQ(adjtool(camera, {"unlock", "3"}).status, 0);
}

// The service engineer's way back from a damaged main copy: the card's backup.
TEST_F(Adjtool, RestoreFromTheCardRepairsADamagedMainCopy)
{
    // Seeds the camera with camsim seed-defects before partition 9's main record is taken as the
    // good copy.
    ASSERT_EQ(system((std::string(CAMSIM_PATH) + " seed-defects " + camera.root() + " 7 500 >/dev/null").c_str()), 0);
    const std::vector<unsigned char> good = camera.record(9, NVD_COPY_MAIN);
    ASSERT_EQ(verify_record(9, good.data()).check, record_check::valid);

    const camera_run backup = adjtool(camera, {"backup", "adj_dpc"});
    EXPECT_EQ(backup.status, 0) << backup.err;
    // Reading one byte more than the record shows that the backup file is exactly the record and
    // no longer.
    EXPECT_EQ(read_file_at(camera.file("/sdcard/adj_adj_dpc.bin"), 0, good.size() + 1), good);

    std::vector<unsigned char> damaged = good;
    // XOR with 0x5A changes every byte from 4096 to 8191. The RAM window is also zeroed, so the
    // restore can be seen in it.
    for (size_t i = 4096; i < 8192; ++i)
        damaged[i] ^= 0x5A;
    ASSERT_TRUE(camera.put_record(9, NVD_COPY_MAIN, damaged));
    ASSERT_TRUE(camera.put_window(9, std::vector<unsigned char>(good.size(), 0)));

    // restore puts the card's record into the RAM window. save-all then writes it to both the main
    // and mirror copies.
    EXPECT_EQ(adjtool(camera, {"restore", "adj_dpc"}).status, 0);
    EXPECT_EQ(camera.window(9), good);
    EXPECT_EQ(adjtool(camera, {"save-all"}).status, 0);
    EXPECT_EQ(camera.record(9, NVD_COPY_MAIN), good);
    EXPECT_EQ(camera.record(9, NVD_COPY_MIRROR), good);
    EXPECT_NE(camera.text("/opt/share/dfms//dfms.log")
                  .find("restore_adjdata: adj_dpc, /sdcard/adj_adj_dpc.bin restored, OK \n"),
        std::string::npos);
}

}  // namespace
