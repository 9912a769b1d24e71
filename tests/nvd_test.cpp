// Runs inside a fresh camera root: the eMMC partitions and /opt are the root's own.
#include "nvd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera_test_support.h"

namespace {

std::string captured(const std::function<void()>& action)
{
    // Only stdout is captured; the result is everything that action printed.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(NvdDevice, WriteReturnsTheCopysBytePositionAndReadGetsItBack)
{
    std::vector<unsigned char> record = patterned_record(8, 1);
    // On success nvd_write returns the copy's byte position on its device, which is 72 * 512 for
    // the mirror of item 8.
    EXPECT_EQ(nvd_write(8, record.data(), uint32_t(record.size()), NVD_COPY_MIRROR), 72 * 512);
    EXPECT_EQ(device_record(8, NVD_COPY_MIRROR), record);
    // The buffer is prefilled with 0xEE so that any byte nvd_read leaves alone shows up.
    std::vector<unsigned char> back(record.size(), 0xEE);
    EXPECT_EQ(nvd_read(8, back.data(), uint32_t(back.size()), NVD_COPY_MIRROR), 0);
    EXPECT_EQ(back, record);
    // A zero size returns 0 without reading, even for the main copy.
    EXPECT_EQ(nvd_read(8, back.data(), 0, NVD_COPY_MAIN), 0) << "a size of 0 reads nothing";
}

TEST(NvdDevice, RefusesNullBuffersBadIdsAndUnknownCopies)
{
    unsigned char buffer[16];
    int result = 0;
    // Each refusal prints one line and returns -1: a null buffer and id 11 are reported with their
    // id, while copy 3 fails as a device that cannot be opened, with different lines for read and
    // write.
    EXPECT_EQ(captured([&] { result = nvd_read(3, nullptr, 16, 0); }), "buf is null! (id=3) \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured([&] { result = nvd_write(11, buffer, 16, 0); }), "invalid id (id=11) \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured([&] { result = nvd_read(3, buffer, 16, 3); }), " can't open emmc device() ret : -1 \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured([&] { result = nvd_write(3, buffer, 16, 3); }), " can't open emmc device(id: sysrw)\n");
    EXPECT_EQ(result, -1);
}

// Device files keep their size in the camera, so the short device is made aside and put in
// the real one's place.
TEST(NvdDevice, ReadOrWritePastTheEndOfTheDeviceFailsAndWritesNothing)
{
    const int fd = open("/tmp/short-p5", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate fills the file with zeros up to its length, 1000 bytes past the start of sector
    // 10448.
    ASSERT_EQ(ftruncate(fd, 10448 * 512 + 1000), 0);  // ends inside adj_dpc2's mirror
    close(fd);
    // The full device is kept at /tmp/full-p5 while the short one takes its path.
    ASSERT_EQ(rename("/dev/mmcblk0p5", "/tmp/full-p5"), 0);
    ASSERT_EQ(rename("/tmp/short-p5", "/dev/mmcblk0p5"), 0);

    // A whole record of item 10, whose mirror reaches past the short device's end.
    std::vector<unsigned char> record(pref_partition_table[10].size);
    int result = 0;
    const std::string read_out =
        captured([&] { result = nvd_read(10, record.data(), uint32_t(record.size()), NVD_COPY_MIRROR); });
    int write_result = 0;
    const std::vector<unsigned char> fresh = patterned_record(10, 7);
    const std::string write_out =
        captured([&] { write_result = nvd_write(10, fresh.data(), uint32_t(fresh.size()), NVD_COPY_MIRROR); });
    // Both files go back before any check, so a failing check still leaves the real device in
    // place.
    ASSERT_EQ(rename("/dev/mmcblk0p5", "/tmp/short-p5"), 0);
    ASSERT_EQ(rename("/tmp/full-p5", "/dev/mmcblk0p5"), 0);
    // The read fails with ret 0 and the write with ret -1; both calls return -1.
    EXPECT_EQ(read_out, " can't read data from /dev/mmcblk0p5. ret : 0\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(write_out, " can't write data from /dev/mmcblk0p5. ret : -1\n");
    EXPECT_EQ(write_result, -1);
    struct stat st { };
    ASSERT_EQ(stat("/tmp/short-p5", &st), 0);
    EXPECT_EQ(st.st_size, 10448 * 512 + 1000) << "the device does not grow";
    const int check = open("/tmp/short-p5", O_RDONLY);
    ASSERT_GE(check, 0);
    std::vector<unsigned char> tail(1000, 0xEE);
    // The last 1000 bytes, from byte 10448 * 512, are still the zeros ftruncate gave, so the
    // refused write left no partial record there.
    EXPECT_EQ(pread(check, tail.data(), tail.size(), 10448 * 512), 1000);
    close(check);
    EXPECT_EQ(tail, std::vector<unsigned char>(1000, 0)) << "no torn record at the end of the device";
}

TEST(NvdDevice, ReadSizeGivesTheHeaderSizeOfTheAskedCopy)
{
    EXPECT_EQ(nvd_read_size(7, NVD_COPY_BACKUP), 0) << "blank device";
    const uint32_t size = 0x5E00;
    // The size field lies at byte 8 of the copy's header; item 7's backup copy starts at sector
    // 3096 of mmcblk0p3.
    ASSERT_TRUE(write_file_at("/dev/mmcblk0p3", 3096 * 512 + 8, &size, 4));
    EXPECT_EQ(nvd_read_size(7, NVD_COPY_BACKUP), 0x5E00);
    // Only the backup's header was written, so the main copy still reads 0.
    EXPECT_EQ(nvd_read_size(7, NVD_COPY_MAIN), 0);
}

class NvdFile : public testing::Test {
protected:
    // The directory is made before each test; a failing ASSERT in SetUp stops the test body from
    // running.
    void SetUp() override { ASSERT_EQ(system("mkdir -p /opt/pref"), 0); }
    const char* path = "/opt/pref/pref_test.bin";
};

TEST_F(NvdFile, SaveThenLoadRoundTripsAWorldWritableFile)
{
    const std::vector<unsigned char> record = patterned_record(2, 2);
    int result = 0;
    EXPECT_EQ(captured([&] { result = nvd_save_to_file(record.data(), uint32_t(record.size()), path); }),
        "nvd_save_to_file enter\nnvd_save(/opt/pref/pref_test.bin): fdatasync() done. (ret=0) \n");
    EXPECT_EQ(result, 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    // The saved file can be read and written by everyone (0666).
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // The save writes path.tmp first and renames it over path, so nothing of it is left after
    // success.
    EXPECT_EQ(access("/opt/pref/pref_test.bin.tmp", F_OK), -1) << "no temporary file is left";

    std::vector<unsigned char> back(record.size(), 0xEE);
    EXPECT_EQ(nvd_load_from_file(back.data(), uint32_t(back.size()), path), 0);
    EXPECT_EQ(back, record);
}

TEST_F(NvdFile, LoadRefusesAFileOfAnotherSizeBeforeTouchingTheBuffer)
{
    const std::vector<unsigned char> longer(2561, 0x11);
    ASSERT_EQ(nvd_save_to_file(longer.data(), uint32_t(longer.size()), path), 0);
    std::vector<unsigned char> buffer(2560, 0xEE);
    int result = 0;
    // The size check comes before any copy: a 2561-byte file against a 2560-byte buffer is
    // refused, and the buffer keeps its 0xEE.
    EXPECT_EQ(captured([&] { result = nvd_load_from_file(buffer.data(), 2560, path); }),
        "filesize is not same as buffer. (/opt/pref/pref_test.bin, 2560/2561)! \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(buffer, std::vector<unsigned char>(2560, 0xEE));

    ASSERT_EQ(nvd_save_to_file(longer.data(), 0, path), 0) << "a size of 0 makes an empty file";
    // An empty file gets its own message rather than the size-mismatch one.
    EXPECT_EQ(captured([&] { result = nvd_load_from_file(buffer.data(), 2560, path); }),
        "filesize is wrong! (filesize=0) \n");
    EXPECT_EQ(result, -1);
}

TEST_F(NvdFile, ReportsMissingFilesAndNullArguments)
{
    unsigned char buffer[4];
    int result = 0;
    EXPECT_EQ(captured([&] { result = nvd_load_from_file(buffer, 4, "/opt/pref/none.bin"); }),
        "fopen(/opt/pref/none.bin, r) failed \n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(captured([&] { result = nvd_load_from_file(nullptr, 4, path); }), "buf is NULL! \n");
    EXPECT_EQ(captured([&] { result = nvd_save_to_file(buffer, 4, nullptr); }), "filepath is NULL! \n");
    EXPECT_EQ(result, -1);
    const std::string out = captured([&] { result = nvd_save_to_file(buffer, 4, "/opt/missing-dir/x.bin"); });
    // When the directory is missing the open fails, and the errno with its text follows on a
    // second line; the message names the final path.
    EXPECT_EQ(out,
        "nvd_save_to_file enter\nopen(/opt/missing-dir/x.bin, w) failed \n  errno=2(No such file or directory) \n");
    EXPECT_EQ(result, -1);
}

TEST_F(NvdFile, SaveThatCannotCompleteKeepsThePreviousFile)
{
    const std::vector<unsigned char> old_record = patterned_record(2, 3);
    ASSERT_EQ(nvd_save_to_file(old_record.data(), uint32_t(old_record.size()), path), 0);
    // A directory in the temporary file's place makes the new save fail before the rename.
    ASSERT_EQ(mkdir("/opt/pref/pref_test.bin.tmp", 0755), 0);
    const std::vector<unsigned char> new_record = patterned_record(2, 4);
    testing::internal::CaptureStdout();
    // The failing save returns a negative value, and its console output is discarded.
    EXPECT_LT(nvd_save_to_file(new_record.data(), uint32_t(new_record.size()), path), 0);
    testing::internal::GetCapturedStdout();
    // The directory is removed before the checks so that later tests can save to this path.
    ASSERT_EQ(rmdir("/opt/pref/pref_test.bin.tmp"), 0);
    std::vector<unsigned char> back(old_record.size());
    EXPECT_EQ(nvd_load_from_file(back.data(), uint32_t(back.size()), path), 0);
    // The old record survives because the failed save never reached the rename.
    EXPECT_EQ(back, old_record);
}

}  // namespace
