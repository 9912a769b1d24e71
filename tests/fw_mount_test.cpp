// Runs inside a fresh camera root. The kernel's mount and umount are stood in for by this test
// binary's own, which pass through to the camera's unless a test makes them fail.
#include <dlfcn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fw_mount.h"
#include "package_test_support.h"
#include "part_test_support.h"

namespace {

// Counts every call to the interposed mount, whether it fails here or passes through, so a test
// can tell how many attempts a helper made.
int mount_error = 0;   // nonzero: every mount fails with it
int umount_error = 0;  // nonzero: plain umount fails with it
int mount_calls = 0;

// RTLD_NEXT skips this binary's own definition, so the lookup finds the library's mount or umount
// and the functions below do not call themselves.
template <typename Function> Function* next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// C linkage lets this definition take the place of the library's mount for the code under test.
// When mount_error is set, the call fails without touching the system and sets errno as the kernel
// would; otherwise all five arguments are forwarded.
extern "C" int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data)
{
    ++mount_calls;
    if (mount_error != 0) {
        errno = mount_error;
        return -1;
    }
    return next<int(const char*, const char*, const char*, unsigned long, const void*)>("mount")(
        source, target, type, flags, data);
}

// Only plain umount is intercepted. umount2 is not, so the lazy fallback still reaches the real
// call while umount_error is set.
extern "C" int umount(const char* target)
{
    if (umount_error != 0) {
        errno = umount_error;
        return -1;
    }
    return next<int(const char*)>("umount")(target);
}

namespace {

constexpr char journal[] = "/var/log/camsim/journal";

// Each search restarts one character after the last match, so overlapping occurrences are counted
// too.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class MountHelpers : public testing::Test {
protected:
    void SetUp() override
    {
        mount_error = umount_error = mount_calls = 0;
        // Remembers the journal's current length so journal_since returns only what this test
        // caused.
        journal_at_ = read_text(journal).size();
        // The upgrade log is removed so counts of its lines start from zero in each test.
        remove("/upgrade.txt");
    }
    void TearDown() override { mount_error = umount_error = 0; }
    std::string journal_since() const { return read_text(journal).substr(journal_at_); }

    // A flash device with an empty UBI volume on it, detached.
    void make_ubi_device()
    {
        // The fresh root has no /dev/mtd6, so a block device is renamed into place once. Later
        // calls in the same root find it and skip the rename.
        if (access("/dev/mtd6", F_OK) != 0) {
            ASSERT_EQ(rename("/dev/mmcblk0p12", "/dev/mtd6"), 0);
        }
        // Detaches first in case an earlier test left the device attached. It then erases,
        // formats, attaches as ubi4, creates a volume named rw and detaches again, so the mount
        // helper starts from a detached device.
        ASSERT_EQ(system("ubidetach -p /dev/mtd6 2>/dev/null; flash_erase /dev/mtd6 0 0 && ubiformat /dev/mtd6 -y && "
                         "ubiattach -p /dev/mtd6 -d 4 && ubimkvol /dev/ubi4 -m -N rw && ubidetach -p /dev/mtd6"),
            0);
        // Taken again after the setup so the tools run here do not show up in the test's journal
        // checks.
        journal_at_ = read_text(journal).size();
    }

    size_t journal_at_ = 0;
    // After the compression come -Fq for ext4 and the UBI node /dev/ubi4 for UBIFS; the node
    // matches the -d 4 that make_ubi_device attaches with.
    part_info ext4_ = record("rw", "/dev/mmcblk0p13", FW_FS_EXT4, FW_COMP_NONE, "-Fq", "/mnt/root");
    part_info ubifs_ = record("rw", "/dev/mtd6", FW_FS_UBIFS, FW_COMP_NONE, "/dev/ubi4", "/mnt/ubi");
};

TEST_F(MountHelpers, MountedCheckMakesBothDirectionsIdempotent)
{
    EXPECT_EQ(is_mounted("ext4", "/mnt/root"), 0);
    ASSERT_EQ(fw_mount_ext4(&ext4_, 0), 0);
    EXPECT_EQ(is_mounted("ext4", "/mnt/root"), 1);
    EXPECT_EQ(is_mounted("ubifs", "/mnt/root"), 0) << "the type must match too";
    EXPECT_EQ(is_mounted("ext4", "/mnt"), 0);
    // The call count is saved so the second mount can be shown to add no calls.
    const int calls = mount_calls;
    EXPECT_EQ(fw_mount_ext4(&ext4_, 0), 0);
    EXPECT_EQ(mount_calls, calls) << "already mounted: nothing is done";
    EXPECT_EQ(fw_umount_ext4(&ext4_), 0);
    EXPECT_EQ(is_mounted("ext4", "/mnt/root"), 0);
    // Unmounting what is not mounted still returns 0, and the count below shows it writes no
    // second umount line.
    EXPECT_EQ(fw_umount_ext4(&ext4_), 0);
    EXPECT_EQ(count_of(read_text("/upgrade.txt"), "$ umount(/mnt/root), ret=0 \n"), 1u) << "the second logs nothing";
}

TEST_F(MountHelpers, Ext4MountRetriesSixTimesOnlyWhileTheDeviceIsMissing)
{
    // ENOENT is the error that keeps the ext4 helper retrying: six calls, then -1 with one message
    // on stderr.
    mount_error = ENOENT;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_ext4(&ext4_, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fw_mount_ext4(): mount failed (No such file or directory) \n");
    EXPECT_EQ(mount_calls, 6);

    mount_calls = 0;
    // Any other error, here EBUSY, ends the attempts after the first call.
    mount_error = EBUSY;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_ext4(&ext4_, 0), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mount_calls, 1);
}

TEST_F(MountHelpers, UbifsMountRetriesFiveTimesThenDetaches)
{
    make_ubi_device();
    mount_error = ENOENT;
    // UBIFS retries ENOENT five times. Around those tries it attaches once before and detaches
    // once after, so the node is gone on failure.
    EXPECT_EQ(fw_mount_mtd_ubifs(&ubifs_, 0), -1);
    EXPECT_EQ(mount_calls, 5);
    const std::string log = journal_since();
    EXPECT_EQ(count_of(log, "system: set -o pipefail;ubiattach -p /dev/mtd6 -d 4"), 1u);
    EXPECT_EQ(count_of(log, "system: set -o pipefail;ubidetach -p /dev/mtd6 2>/dev/null"), 1u);
    EXPECT_NE(access("/dev/ubi4", F_OK), 0);
}

TEST_F(MountHelpers, AttachedNodeMountsWithoutAttachingAgain)
{
    make_ubi_device();
    // The device is attached ahead of the helper, and the journal mark is moved so that only an
    // attach by the helper itself would be counted.
    ASSERT_EQ(system("ubiattach -p /dev/mtd6 -d 4"), 0);
    journal_at_ = read_text(journal).size();
    ASSERT_EQ(fw_mount_mtd_ubifs(&ubifs_, 0), 0);
    EXPECT_EQ(mount_calls, 1);
    EXPECT_EQ(count_of(journal_since(), "ubiattach"), 0u);
    EXPECT_NE(
        read_text("/upgrade.txt").find("$ mount(/dev/mtd6, /mnt/ubi, ubifs, 0xc00, bulk_read,no_chk_data_crc) \n"),
        std::string::npos);
    EXPECT_EQ(fw_umount_mtd_ubifs(&ubifs_), 0);
    EXPECT_NE(access("/dev/ubi4", F_OK), 0) << "an unmount detaches";
}

TEST_F(MountHelpers, NodeThatNeverAppearsCostsThreeAttaches)
{
    // An attach that reports success but makes no node.
    ASSERT_EQ(system("mkdir -p /tmp/fake && printf '#!/bin/sh\\nexit 0\\n' > /tmp/fake/ubiattach && "
                     "chmod +x /tmp/fake/ubiattach"),
        0);
    const std::string path = getenv("PATH");
    setenv("PATH", ("/tmp/fake:" + path).c_str(), 1);
    part_info missing = record("rw", "/dev/mtd6", FW_FS_UBIFS, FW_COMP_NONE, "/dev/ubi7", "/mnt/ubi");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mount_mtd_ubifs(&missing, 0), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // PATH is restored before any check so the stub cannot affect later tests.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(count_of(err, "$ set -o pipefail;ubiattach -p /dev/mtd6 -d 7\n"), 3u);
    // The last line of stderr, found by searching back from just before its final newline, must be
    // the helper's closing failure message.
    EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1), "fw_mount_mtd_ubifs(): ubiattach failed (/dev/mtd6) \n");
    EXPECT_EQ(mount_calls, 0);
}

TEST_F(MountHelpers, FailedUnmountFallsBackToALazyOne)
{
    make_ubi_device();
    ASSERT_EQ(fw_mount_mtd_ubifs(&ubifs_, 0), 0);
    // Only plain umount fails. The log is removed so it holds just the unmount's own lines.
    umount_error = EBUSY;
    remove("/upgrade.txt");
    EXPECT_EQ(fw_umount_mtd_ubifs(&ubifs_), 0);
    const std::string log = read_text("/upgrade.txt");
    EXPECT_NE(log.find("$ umount(/mnt/ubi), ret=-1 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("$ umount2(/mnt/ubi, MNT_DETACH), ret=0 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("$ set -o pipefail;ubidetach -p /dev/mtd6 2>/dev/null\n"), std::string::npos);
    EXPECT_EQ(is_mounted("ubifs", "/mnt/ubi"), 0);
}

}  // namespace
