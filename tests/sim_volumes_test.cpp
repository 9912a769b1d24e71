// Runs inside a fresh camera root, with the hardware shim preloaded: mounted filesystems show
// their files at the mount point, keep what is written there, and follow their device when a
// tool rewrites it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "package_test_support.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string fresh_directory(const std::string& name)
{
    const std::string path = "/tmp/" + name;
    // The result of mkdir is not checked, so a directory left by an earlier run is reused as it
    // is; the path comes back either way.
    mkdir(path.c_str(), 0755);
    return path;
}

// A device of the camera appears whole, as a new device does: files under /dev keep their size.
void make_device(const std::string& path, const bytes& contents)
{
    // Written under /tmp first and renamed into place, so the device never appears half written; a
    // failed ASSERT here returns only from this helper, not from the test.
    write_bytes("/tmp/new-device", contents);
    ASSERT_EQ(rename("/tmp/new-device", path.c_str()), 0);
}

int shell(const std::string& command)
{
    // The wait status of the shell: 0 only when the whole command line exited with 0.
    return system(command.c_str());
}

constexpr char platform[] = "/dev/mmcblk0p6";  // ext4, laid out by camsim init

TEST(Volumes, Ext4FilesShowAtTheMountPointAndStayAcrossMounts)
{
    const std::string point = fresh_directory("platform");
    // Written before the mount, so its absence while mounted and its return after the unmount show
    // that the filesystem covers the directory instead of merging with it.
    write_text(point + "/underneath", "the mount point's own file");
    ASSERT_EQ(mount(platform, point.c_str(), "ext4", MS_NOATIME, nullptr), 0) << strerror(errno);
    EXPECT_TRUE(exists(point + "/etc/sysassert_enable"));
    EXPECT_FALSE(exists(point + "/underneath")) << "a mount hides what was there";
    // Written by a separate shell process, so files made by other programs also land in the
    // filesystem.
    ASSERT_EQ(shell("mkdir -p " + point + "/fw/log && echo kept > " + point + "/fw/log/upgrade.txt"), 0);
    ASSERT_EQ(umount(point.c_str()), 0);

    EXPECT_TRUE(is_directory(point));
    EXPECT_EQ(read_text(point + "/underneath"), "the mount point's own file");
    // The tree made while mounted belongs to the filesystem, not to the directory beneath.
    EXPECT_FALSE(exists(point + "/fw"));

    // Mounted again with other flags: what was written survives either way.
    ASSERT_EQ(mount(platform, point.c_str(), "ext4", 0, nullptr), 0);
    EXPECT_EQ(read_text(point + "/fw/log/upgrade.txt"), "kept\n");
    EXPECT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
}

TEST(Volumes, RewrittenDeviceIsReadAgainAtTheNextMount)
{
    const std::string point = fresh_directory("opt");
    ASSERT_EQ(mount("/dev/mmcblk0p10", point.c_str(), "ext4", 0, nullptr), 0);
    write_text(point + "/mine", "x");
    ASSERT_EQ(umount(point.c_str()), 0);

    // A new filesystem written over the device, as mkfs.ext4 on the camera does.
    ASSERT_EQ(shell("mkdir -p /tmp/newfs/etc && echo 7 > /tmp/newfs/etc/bd.conf && "
                    "mkfs.ext4 -q -F -L opt -d /tmp/newfs /dev/mmcblk0p10 >/dev/null 2>&1"),
        0);
    ASSERT_EQ(mount("/dev/mmcblk0p10", point.c_str(), "ext4", 0, nullptr), 0);
    EXPECT_FALSE(exists(point + "/mine"));
    EXPECT_EQ(read_text(point + "/etc/bd.conf"), "7\n");
    EXPECT_FALSE(exists(point + "/pref")) << "the old filesystem is gone";
    ASSERT_EQ(umount(point.c_str()), 0);
}

TEST(Volumes, DeviceWithoutTheFilesystemDoesNotMount)
{
    const std::string point = fresh_directory("snapshot");
    // Taken before the failed mounts, so the comparison below shows they left no entry behind.
    const std::string table = read_text("/proc/mounts");
    // The same device is refused both as ext4 and as exfat, each time with EINVAL, and the mount
    // point stays a plain directory.
    EXPECT_EQ(mount("/dev/mmcblk0p9", point.c_str(), "ext4", 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mount("/dev/mmcblk0p9", point.c_str(), "exfat", 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_text("/proc/mounts"), table);
    EXPECT_TRUE(is_directory(point));
}

TEST(Volumes, MovedVolumeMountTakesItsFilesAlong)
{
    const std::string from = fresh_directory("move-volume-from");
    const std::string to = fresh_directory("move-volume-to");
    ASSERT_EQ(mount(platform, from.c_str(), "ext4", 0, nullptr), 0);
    // MS_MOVE takes the old mount point as its source and no type; the files then appear at the
    // new point, and only that point is unmounted afterwards.
    ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_MOVE, nullptr), 0) << strerror(errno);
    EXPECT_TRUE(is_directory(from));
    EXPECT_TRUE(exists(to + "/etc/sysassert_enable"));
    ASSERT_EQ(umount(to.c_str()), 0);
    EXPECT_TRUE(is_directory(to));
}

TEST(Volumes, ExfatCardKeepsItsFiles)
{
    bytes device(1024 * 1024, 0);
    // Eight bytes at offset 3 of a zeroed 1 MiB device, where an exFAT boot sector holds its
    // filesystem name; that is enough here for the device to mount as exfat.
    memcpy(device.data() + 3, "EXFAT   ", 8);
    make_device("/dev/mmcblk1p9", device);
    const std::string point = fresh_directory("card");
    ASSERT_EQ(mount("/dev/mmcblk1p9", point.c_str(), "exfat", MS_NOATIME | MS_NODIRATIME, ""), 0);
    write_text(point + "/firmware.bin", "package");
    ASSERT_EQ(umount(point.c_str()), 0);
    // The file is not in the bare directory, so reading it back after the next mount shows the
    // device kept it.
    EXPECT_FALSE(exists(point + "/firmware.bin"));
    ASSERT_EQ(mount("/dev/mmcblk1p9", point.c_str(), "exfat", 0, ""), 0);
    EXPECT_EQ(read_text(point + "/firmware.bin"), "package");
    ASSERT_EQ(umount(point.c_str()), 0);
}

TEST(Volumes, UbifsVolumeComesFromTheArchiveBehindTheHeaderPage)
{
    // A UBI device of the simulation: the header page names the volume, a tar archive follows.
    ASSERT_EQ(shell("mkdir -p /tmp/vol/etc && echo yes > /tmp/vol/etc/watchdog_enable && "
                    "tar -C /tmp/vol -cf /tmp/vol.tar ."),
        0);
    std::string header = "CAMSIM-UBI 1\nvolume platform\n";
    // Padded with 0xFF to 2048 bytes, so the archive starts at offset 2048: a 10240-byte tar ends
    // at 12288, and the rest of the 1 MiB stays 0xFF.
    header.resize(2048, '\xFF');
    bytes mtd(header.begin(), header.end());
    const bytes archive = read_bytes("/tmp/vol.tar");
    mtd.insert(mtd.end(), archive.begin(), archive.end());
    mtd.resize(1024 * 1024, 0xFF);
    make_device("/dev/mtd9", mtd);
    // /dev/ubi9 names the MTD device as text; /dev/ubi9_0, the node that is mounted, names the MTD
    // device and the volume, the same name the header page carries.
    make_device("/dev/ubi9", bytes{'/', 'd', 'e', 'v', '/', 'm', 't', 'd', '9', '\n'});
    const std::string volume = "/dev/mtd9\nplatform\n";
    make_device("/dev/ubi9_0", bytes(volume.begin(), volume.end()));

    const std::string point = fresh_directory("ubifs");
    ASSERT_EQ(mount("/dev/ubi9_0", point.c_str(), "ubifs", 0, "bulk_read,no_chk_data_crc"), 0) << strerror(errno);
    EXPECT_EQ(read_text(point + "/etc/watchdog_enable"), "yes\n");
    ASSERT_EQ(umount(point.c_str()), 0);

    // No /dev/ubi8_0 is made, so this mount fails with ENOENT.
    EXPECT_EQ(mount("/dev/ubi8_0", point.c_str(), "ubifs", 0, nullptr), -1) << "no such volume node";
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
