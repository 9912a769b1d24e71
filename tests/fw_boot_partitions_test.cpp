// Runs inside a fresh camera root: the version file, the board register in physical memory,
// the boot partitions and their force_ro switches are the camera's.
#include "fw_boot_partitions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fw_upgrade_log.h"
#include "package_test_support.h"

namespace {

// The boot0 write-protect switch; the tests read it and make it unwritable with chmod.
constexpr char boot0_switch[] = "/sys/block/mmcblk0boot0/force_ro";

// Returns everything the action wrote to stderr; gtest allows only one capture at a time, so these
// calls must not nest.
template <typename F> std::string captured_stderr(F action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Writes the value at physical address 0x85180000 through /dev/mem. A failed ASSERT here returns
// from this helper only, not from the test.
void set_board_register(uint32_t value)
{
    const int fd = open("/dev/mem", O_WRONLY);
    ASSERT_EQ(pwrite(fd, &value, sizeof value, 0x85180000), ssize_t(sizeof value));
    close(fd);
}

void write_version_file(const std::string& line5, int lines = 5)
{
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += i == 5 ? line5 : "line " + std::to_string(i) + "\n";
    write_text("/etc/version.info", text);
}

TEST(BootloaderVersion, OnlyThePackageVersionsLengthIsCompared)
{
    int result = -1;
    // The body's fifth line is compared only over the length of the package version. "1.10" is 4
    // characters, so "1.1" differs while "1.10b" matches.
    write_version_file("1.10\n");
    EXPECT_EQ(captured_stderr([&] { result = fw_check_bootloader_version("bootloader.bin", "1.10"); }),
        "BODY : 1.10, F/W : 1.10\n");
    EXPECT_EQ(result, 0);
    write_version_file("1.1\n");
    EXPECT_NE(fw_check_bootloader_version("bootloader.bin", "1.10"), 0);
    write_version_file("1.10b\n");
    EXPECT_EQ(fw_check_bootloader_version("bootloader.bin", "1.10"), 0);
    write_version_file("1.10");  // a last line without its line end keeps all of it
    EXPECT_EQ(fw_check_bootloader_version("bootloader.bin", "1.10"), 0);
    // With no fifth line, the body version is empty and the check fails.
    write_version_file("", 4);
    EXPECT_EQ(captured_stderr([&] { result = fw_check_bootloader_version("bootloader.bin", "1.10"); }),
        "BODY : , F/W : 1.10\n");
    EXPECT_NE(result, 0);

    // An image other than the bootloader gives 1 without any comparison.
    EXPECT_EQ(fw_check_bootloader_version("uImage", "1.10"), 1);
    ASSERT_EQ(remove("/etc/version.info"), 0);
    // A missing version file is reported and gives 1.
    EXPECT_EQ(captured_stderr([&] { result = fw_check_bootloader_version("bootloader.bin", "1.10"); }),
        "Version information file does NOT exist!\n");
    EXPECT_EQ(result, 1);
}

TEST(BoardVersion, RegisterIsComparedWithTheImagesBoardVersion)
{
    // Codes 0 to 7 have names; 9 and -1 fall outside the table.
    EXPECT_STREQ(board_version_name(0), "VER_TB1");
    EXPECT_STREQ(board_version_name(6), "VER_PV4");
    EXPECT_STREQ(board_version_name(7), "VER_PR1");
    EXPECT_STREQ(board_version_name(9), "VER_UNKNOWN");
    EXPECT_STREQ(board_version_name(-1), "VER_UNKNOWN");

    // The register and /etc/bd.conf both hold 3, so the versions match and the check returns 0.
    set_board_register(3);
    write_text("/etc/bd.conf", "3\n");
    int result = -1;
    EXPECT_EQ(captured_stderr([&] { result = fw_check_board_version(); }),
        "Body Boardversion : VER_DV2(3)\nF/W Snapshot Img. Boardversion: VER_DV2(3)\n");
    EXPECT_EQ(result, 0);
    set_board_register(6);  // the mapping stays and sees the register change
    EXPECT_EQ(read_board_version(), 6);
    EXPECT_EQ(captured_stderr([&] { result = fw_check_board_version(); }),
        "Body Boardversion : VER_PV4(6)\nF/W Snapshot Img. Boardversion: VER_DV2(3)\n");
    EXPECT_EQ(result, 1);
    write_text("/etc/bd.conf", "x");
    set_board_register(0);
    EXPECT_EQ(fw_check_board_version(), 0) << "a character that is no digit counts as 0";
    ASSERT_EQ(remove("/etc/bd.conf"), 0);
    // Without /etc/bd.conf the check returns 1.
    EXPECT_EQ(fw_check_board_version(), 1);
}

TEST(BootPartitions, SwitchFollowsAndImgInfoIsWrittenBetweenTwoProtections)
{
    // The first 512 bytes of boot0, with byte 448 set to 7, are written and then read back.
    bytes block = read_bytes("/dev/mmcblk0boot0");
    block.resize(512);
    block[448] = 7;
    remove("/upgrade.txt");
    // The write returns 512 and leaves the switch at 1, so boot0 is protected again.
    EXPECT_EQ(write_img_info(block.data()), 512);
    EXPECT_EQ(read_text(boot0_switch), "1\n");
    bytes read_back(512);
    EXPECT_EQ(read_img_info(read_back.data()), 512);
    EXPECT_EQ(read_back, block);
    EXPECT_EQ(read_text("/upgrade.txt"), "") << "a switch that follows at once logs nothing";

    // Index 1 selects the switch of boot1.
    EXPECT_EQ(set_boot_force_ro(1, 0), 0);
    EXPECT_EQ(read_text("/sys/block/mmcblk0boot1/force_ro"), "0\n");
    EXPECT_EQ(set_boot_force_ro(1, 1), 0);
}

TEST(BootPartitions, SwitchThatSticksTimesOutAfter101Attempts)
{
    ASSERT_EQ(chmod(boot0_switch, 0444), 0);  // writes to it fail: it keeps 1
    remove("/upgrade.txt");
    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    const std::string err = captured_stderr([&] { result = set_boot_force_ro(0, 0); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, -1);
    std::string expected;
    // 101 attempts, each logged, then the time-out line; 49 is the character '1' that the switch
    // still holds.
    for (int i = 0; i < 101; ++i)
        expected += "> setting rw for boot partition.\n";
    expected += "> time out.(set RW boot partition. value : 49)\n";
    // The switch command, run once more, fails on the shell's console after the time-out line.
    EXPECT_EQ(err.substr(err.find("> setting"), expected.size()), expected);
    // 101 attempts about 10 ms apart take at least 1010 ms.
    EXPECT_GE(took, std::chrono::milliseconds(1010)) << "about 10 ms between attempts";

    // The protected partition refuses the write; the block stays as it was.
    const bytes before = read_bytes("/dev/mmcblk0boot0");
    bytes block(512, 0x5A);
    // With the switch stuck at 1, the open fails, write_img_info returns -1 and the upgrade log
    // gets the errno text.
    EXPECT_EQ(write_img_info(block.data()), -1);
    EXPECT_NE(read_text("/upgrade.txt").find("> open failed (Read-only file system) \n"), std::string::npos);
    EXPECT_EQ(read_bytes("/dev/mmcblk0boot0"), before);
    ASSERT_EQ(chmod(boot0_switch, 0644), 0);
}

TEST(BootPartitions, MissingBootPartitionFailsTheRead)
{
    // boot0 is moved away and then put back, so the open in between fails with "No such file or
    // directory".
    ASSERT_EQ(rename("/dev/mmcblk0boot0", "/tmp/boot0"), 0);
    bytes block(512);
    remove("/upgrade.txt");
    EXPECT_EQ(read_img_info(block.data()), -1);
    EXPECT_NE(read_text("/upgrade.txt").find("> open failed (No such file or directory) \n"), std::string::npos);
    ASSERT_EQ(rename("/tmp/boot0", "/dev/mmcblk0boot0"), 0);
}

}  // namespace
