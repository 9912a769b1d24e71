// Runs inside a fresh camera root: record files go to the camera's /opt/pref and /sdcard.
#include "pref_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "window_test_support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "pref_accessors.h"
#include "pref_record.h"

namespace {

// Reads the whole file; a missing file gives an empty vector.
std::vector<unsigned char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class PrefFiles : public testing::Test {
protected:
    // Each test gets /opt/pref, where default and fetched images are written.
    void SetUp() override { ASSERT_EQ(system("mkdir -p /opt/pref"), 0); }
};

TEST_F(PrefFiles, SaveToFileThenLoadRestoresTheWindowByteForByte)
{
    // The pattern is copied unstamped; the save is expected to stamp it.
    memcpy(window_of(9), patterned_record(9, 1).data(), pref_partition_table[9].size);
    int result = -1;
    const std::string out = captured_stdout([&] { result = pref_save_to_file(9, "/sdcard/adj_adj_dpc.bin"); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(pref_log_line(
                  "pref_save_to_file", "pref save to file done! (id=9/adj_dpc, /sdcard/adj_adj_dpc.bin) \n")),
        std::string::npos)
        << out;
    const std::vector<unsigned char> saved = window_bytes(9);
    // The window now equals the stamped pattern, so the save stamped the window in place and wrote
    // those same bytes to the file.
    EXPECT_EQ(saved, stamped_pattern(9, 1));
    EXPECT_EQ(file_bytes("/sdcard/adj_adj_dpc.bin"), saved);

    memset(window_of(9), 0, saved.size());
    EXPECT_EQ(captured_stdout([&] { result = pref_load_from_file(9, "/sdcard/adj_adj_dpc.bin"); }),
        pref_log_line("pref_load_from_file", "pref load from file done! (id=9/adj_dpc, /sdcard/adj_adj_dpc.bin) \n"));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window_bytes(9), saved);
}

// A damaged backup must never replace the live record that every process shares.
TEST_F(PrefFiles, DamagedFileLeavesTheWindowUnchanged)
{
    // Three damaged files are tried in turn: one bit flipped at byte 2000 (CRC mismatch), the
    // first byte zeroed (wrong magic), and one byte cut off. After each, the window must still
    // hold the live record.
    const std::vector<unsigned char> live = stamped_pattern(4, 2);
    memcpy(window_of(4), live.data(), live.size());
    std::vector<unsigned char> damaged = stamped_pattern(4, 3);
    damaged[2000] ^= 4;
    put_file("/sdcard/adj_adj_sys.bin", damaged);
    int result = 0;
    const std::string out = captured_stdout([&] { result = pref_load_from_file(4, "/sdcard/adj_adj_sys.bin"); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("pref[04] : crc mismatch! (nvd=0x"), std::string::npos) << out;
    EXPECT_EQ(window_bytes(4), live);

    damaged = stamped_pattern(4, 3);
    damaged[0] = 0;
    put_file("/sdcard/adj_adj_sys.bin", damaged);
    EXPECT_EQ(captured_stdout([&] { result = pref_load_from_file(4, "/sdcard/adj_adj_sys.bin"); }),
        pref_log_line("pref_load_from_file", "pref[04] : magic code is wrong! \n"));
    EXPECT_EQ(window_bytes(4), live);

    // Dropping the last byte gives 3583 bytes against the 3584-byte record, which the size check
    // reports.
    damaged.resize(damaged.size() - 1);
    put_file("/sdcard/adj_adj_sys.bin", damaged);
    EXPECT_EQ(captured_stdout([&] { result = pref_load_from_file(4, "/sdcard/adj_adj_sys.bin"); }),
        "filesize is not same as buffer. (/sdcard/adj_adj_sys.bin, 3584/3583)! \n" +
            pref_log_line(
                "pref_load_from_file", "pref load from file failed! (id=4/adj_sys, /sdcard/adj_adj_sys.bin) \n"));
    EXPECT_EQ(window_bytes(4), live);
}

TEST_F(PrefFiles, WrongHeaderSizeLoadsIntoTheWindowButIsNotStored)
{
    std::vector<unsigned char> record = stamped_pattern(2, 4);
    // The header size field changes from 0xA00 to 0xA01. pref_load_from_file accepts this and
    // copies the record to the window, but pref_store_img compares the field with the generated
    // size and refuses.
    record[8] = 0x01;  // 0xA01: magic and CRC still right
    put_file("/sdcard/line.bin", record);
    int result = -1;
    captured_stdout([&] { result = pref_load_from_file(2, "/sdcard/line.bin"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(window_bytes(2), record);
    EXPECT_EQ(captured_stdout([&] { result = pref_store_img(2, "/sdcard/line.bin", NVD_COPY_MAIN); }),
        pref_log_line("pref_store_img", "pref[02] : size mismatch! (nvd=0xa01, gen=0xa00) \n"));
    EXPECT_EQ(result, -1);
    // The refused store leaves the main device copy all zero.
    EXPECT_EQ(device_record(2, NVD_COPY_MAIN), std::vector<unsigned char>(record.size(), 0));
}

TEST_F(PrefFiles, StoreImgWritesACheckedRecordToTheAskedCopy)
{
    const std::vector<unsigned char> record = stamped_pattern(3, 5);
    put_file("/sdcard/sysrw.bin", record);
    int result = -1;
    const std::string out = captured_stdout([&] { result = pref_store_img(3, "/sdcard/sysrw.bin", NVD_COPY_BACKUP); });
    // On success pref_store_img returns 2048 * 512, and the record lands unchanged in the backup
    // copy.
    EXPECT_EQ(result, 2048 * 512);
    EXPECT_EQ(out,
        pref_log_line("pref_store_img", "pref load from file and save done! (id=3/sysrw, /sdcard/sysrw.bin) \n") +
            pref_log_line("pref_store_img", "pref save done! (id=3, sysrw) \n"));
    EXPECT_EQ(device_record(3, NVD_COPY_BACKUP), record);
    const std::string mirror =
        captured_stdout([&] { result = pref_store_img(3, "/sdcard/sysrw.bin", NVD_COPY_MIRROR); });
    EXPECT_NE(mirror.find(" can't open emmc device(id: sysrw)\n"), std::string::npos) << mirror;
    // The same record sent to the mirror copy fails, because sysrw's device cannot be opened for
    // that copy.
    EXPECT_EQ(result, -1) << "the application group has no mirror";
}

TEST_F(PrefFiles, DefaultFileTakesAWholeBodyAndNoMore)
{
    std::vector<unsigned char> body(3072);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i * 13);
    int result = -1;
    captured_stdout([&] { result = pref_save_default_to_file(4, body.data(), 3072); });
    EXPECT_EQ(result, 0);
    // A 3072-byte body fills the record from offset 512 to 3584 exactly. A 3073-byte body is one
    // byte too many and is refused with the record size in the message.
    std::vector<unsigned char> expected(3584, 0);
    std::copy(body.begin(), body.end(), expected.begin() + 512);
    stamp_record(4, expected.data());
    EXPECT_EQ(file_bytes("/opt/pref/pref_adj_sys.bin"), expected);

    EXPECT_EQ(captured_stdout([&] { result = pref_save_default_to_file(4, body.data(), 3073); }),
        pref_log_line("pref_save_default_to_file", "size is too big (size=3073, prefman->size=3584) \n"));
    EXPECT_EQ(result, -1);
    // A null body and id 11 are refused as well.
    EXPECT_EQ(pref_save_default_to_file(4, nullptr, 4), -1);
    EXPECT_EQ(pref_save_default_to_file(11, body.data(), 4), -1);
}

TEST_F(PrefFiles, FetchOfTheDefaultNeedsNoDevice)
{
    // With partitions 2 and 3 moved away, the default image of id 0 must still be produced. The
    // devices are put back before any check, so later tests find them.
    ASSERT_EQ(rename("/dev/mmcblk0p2", "/tmp/p2"), 0);
    ASSERT_EQ(rename("/dev/mmcblk0p3", "/tmp/p3"), 0);
    int result = -1;
    const std::string out = captured_stdout([&] { result = pref_fetch_img(0, NVD_COPY_BACKUP, 1); });
    ASSERT_EQ(rename("/tmp/p2", "/dev/mmcblk0p2"), 0);
    ASSERT_EQ(rename("/tmp/p3", "/dev/mmcblk0p3"), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file_bytes("/opt/pref/pref_app.bin"), stamped_default(0));
    EXPECT_NE(out.find(pref_log_line("pref_fetch_img", "copy default data\n")), std::string::npos) << out;
    EXPECT_NE(out.find(pref_log_line("pref_fetch_img", "Writing default data to the file is done. (id=0/app) \n")),
        std::string::npos);
}

TEST_F(PrefFiles, FetchFromADeviceCopyChecksTheRecord)
{
    int result = 0;
    // The flag only matters with the backup copy: this reads the blank main copy.
    const std::string out = captured_stdout([&] { result = pref_fetch_img(1, NVD_COPY_MAIN, 1); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find(pref_log_line("pref_fetch_img", "pref[01] : magic code is wrong! \n")), std::string::npos);

    const std::vector<unsigned char> record = stamped_pattern(1, 6);
    ASSERT_TRUE(put_device_record(1, NVD_COPY_MAIN, record));
    captured_stdout([&] { result = pref_fetch_img(1, NVD_COPY_MAIN, 0); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file_bytes("/opt/pref/pref_app_restore.bin"), record);
}

TEST_F(PrefFiles, ImagesExistOnlyForTheApplicationGroup)
{
    // Adjustment id 4 has no image, and id 0 has no mirror image; both are refused with no output.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(pref_fetch_img(4, 0, 0), -1); }), "");
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(pref_store_img(4, "/sdcard/x.bin", 0), -1); }), "");
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(pref_fetch_img(0, NVD_COPY_MIRROR, 0), -1); }), "");
}

// A card that fills up during the save: the previous backup must survive.
TEST_F(PrefFiles, SaveThatRunsOutOfSpaceKeepsThePreviousFile)
{
    const std::vector<unsigned char> old_record = stamped_pattern(8, 7);
    put_file("/sdcard/adj_adj_cs.bin", old_record);
    memcpy(window_of(8), patterned_record(8, 8).data(), pref_partition_table[8].size);

    // The child caps file size at 20000 bytes, well under the 64000-byte record. SIGXFSZ is
    // ignored so the oversized write fails with an error instead of killing the process. The child
    // exits 0 only when the save returns a negative result.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{20000, 20000};  // the record is 64000 bytes
        setrlimit(RLIMIT_FSIZE, &small);
        freopen("/dev/null", "w", stdout);
        _exit(pref_save_to_file(8, "/sdcard/adj_adj_cs.bin") < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reports its failure";
    // The old backup must be intact, and no .tmp file may be left beside it.
    EXPECT_EQ(file_bytes("/sdcard/adj_adj_cs.bin"), old_record);
    EXPECT_EQ(access("/sdcard/adj_adj_cs.bin.tmp", F_OK), -1);
}

}  // namespace
