// Runs inside a fresh camera root, with the hardware shim preloaded: the mount table, the
// framebuffer's show request and the device files, as the camera's programs see them.
#include <fcntl.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The camera's own mount table, which reads of /proc/mounts return.
constexpr const char camera_table[] = "/.camsim/mounts";
// One line is appended here for each mount, umount and framebuffer show request.
constexpr const char journal[] = "/var/log/camsim/journal";
// A device file of fixed size used by the DeviceFile tests.
constexpr const char device[] = "/dev/mmcblk0p5";

// Reads the whole file with plain read calls until read returns 0 or fails.
std::string file_text(const char* path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Drops one trailing newline and returns what follows the last newline, or the whole text when
// there is none: "a\nb\n" gives "b".
std::string last_line(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string last_journal_line()
{
    return last_line(file_text(journal));
}

off_t size_of(const char* path)
{
    struct stat st { };
    EXPECT_EQ(stat(path, &st), 0) << path;
    return st.st_size;
}

// The mkdir result is not checked, so a directory that already exists is reused.
std::string fresh_directory(const std::string& name)
{
    const std::string path = "/tmp/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

struct entry {
    std::string source, mount_point, type, options;
};

// The mount table through the C library's reader, as the camera's programs read it.
std::vector<entry> mounted(const char* table = "/proc/mounts")
{
    // An empty list is returned when the table cannot be opened.
    std::vector<entry> entries;
    FILE* file = setmntent(table, "r");
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return entries;
    while (const mntent* m = getmntent(file))
        entries.push_back({m->mnt_fsname, m->mnt_dir, m->mnt_type, m->mnt_opts});
    endmntent(file);
    return entries;
}

// --- the mount table -----------------------------------------------------------------------

TEST(MountTable, MountAddsAKernelFormatLineThatEveryReaderSees)
{
    const std::string point = fresh_directory("sdcard-a");
    const std::string before = file_text(camera_table);
    ASSERT_EQ(mount("/dev/mmcblk0p2", point.c_str(), "tmpfs", 0, "uid=0,gid=0"), 0) << strerror(errno);

    // The table gains one line in the kernel's format: source, mount point, type, then "rw," in
    // front of the data options, then "0 0".
    EXPECT_EQ(file_text(camera_table), before + "/dev/mmcblk0p2 /tmp/sdcard-a tmpfs rw,uid=0,gid=0 0 0\n");
    EXPECT_EQ(file_text("/proc/mounts"), file_text(camera_table));
    EXPECT_EQ(file_text("/proc/self/mounts"), file_text(camera_table));

    FILE* stream = fopen("/proc/mounts", "r");
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> points;
    while (const mntent* m = getmntent(stream))
        points.push_back(m->mnt_dir);
    fclose(stream);
    EXPECT_EQ(points.back(), "/tmp/sdcard-a");
    EXPECT_EQ(mounted().back().options, "rw,uid=0,gid=0");

    // The journal line records the source, point, type, flags in hex, the data in quotes and the
    // result.
    EXPECT_EQ(last_journal_line(), "mount: /dev/mmcblk0p2 /tmp/sdcard-a tmpfs 0x0 \"uid=0,gid=0\" -> 0");
    EXPECT_EQ(umount(point.c_str()), 0);
    // Unmounting removes exactly the line that was added.
    EXPECT_EQ(file_text(camera_table), before);
}

TEST(MountTable, ReadOnlyMountsAndRemountsRewriteTheOptionsInPlace)
{
    const std::string point = fresh_directory("sdcard-b");
    const size_t entries_before = mounted().size();
    // MS_RDONLY with no data gives the options "ro".
    ASSERT_EQ(mount("/dev/mmcblk0p2", point.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    EXPECT_EQ(mounted().back().options, "ro");

    // A remount with no source and no type keeps the entry's source, and flags 0 with data "sync"
    // give "rw,sync" in place.
    ASSERT_EQ(mount(nullptr, point.c_str(), nullptr, MS_REMOUNT, "sync"), 0) << strerror(errno);
    const std::vector<entry> entries = mounted();
    EXPECT_EQ(entries.back().source, "/dev/mmcblk0p2");
    EXPECT_EQ(entries.back().options, "rw,sync");
    EXPECT_EQ(entries.size(), entries_before + 1) << "a remount adds no entry";
    EXPECT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
    EXPECT_NE(mounted().back().mount_point, point);
}

TEST(MountTable, MovedMountsChangeTheirMountPointAndPropagationChangesNothing)
{
    const std::string from = fresh_directory("move-from");
    const std::string to = fresh_directory("move-to");
    ASSERT_EQ(mount("/dev/mmcblk0p1", from.c_str(), "tmpfs", 0, nullptr), 0);
    // MS_MOVE rewrites the entry's mount point, so the old point is no longer mounted and
    // unmounting it fails.
    ASSERT_EQ(mount(from.c_str(), to.c_str(), nullptr, MS_MOVE, nullptr), 0) << strerror(errno);
    EXPECT_EQ(last_line(file_text(camera_table)), "/dev/mmcblk0p1 /tmp/move-to tmpfs rw 0 0");
    EXPECT_EQ(umount(from.c_str()), -1);

    const std::string table = file_text(camera_table);
    // MS_PRIVATE is accepted on a mount point and refused elsewhere, and the table does not change
    // either way.
    EXPECT_EQ(mount(nullptr, to.c_str(), nullptr, MS_PRIVATE, nullptr), 0);
    EXPECT_EQ(mount(nullptr, from.c_str(), nullptr, MS_PRIVATE, nullptr), -1) << "not a mount point";
    EXPECT_EQ(file_text(camera_table), table);
    EXPECT_EQ(umount(to.c_str()), 0);
}

TEST(MountTable, RefusalsHaveTheKernelsErrorsAndLeaveTheTableAlone)
{
    const std::string point = fresh_directory("sdcard-c");
    const std::string file = point + "-file";
    close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0) << "a pseudo filesystem names no device";
    const std::string table = file_text(camera_table);

    // Returns errno on a -1 result and 0 on success, so an unexpected success fails the
    // comparison.
    const auto fails_with = [](int result) { return result == -1 ? errno : 0; };
    // Mounting over a point that is already mounted gives EBUSY, and the journal shows the error's
    // name with empty data as "".
    EXPECT_EQ(fails_with(mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr)), EBUSY);
    EXPECT_EQ(last_journal_line(), "mount: tmpfs /tmp/sdcard-c tmpfs 0x0 \"\" -> EBUSY");
    // A missing device and a missing directory give ENOENT, a plain file as mount point gives
    // ENOTDIR, and remounting or unmounting a point that is not mounted gives EINVAL.
    EXPECT_EQ(fails_with(mount("/dev/mmcblk9p9", "/mnt", "ext4", 0, nullptr)), ENOENT);
    EXPECT_EQ(fails_with(mount("/dev/mmcblk0p1", "/tmp/no-such-dir", "ext4", 0, nullptr)), ENOENT);
    EXPECT_EQ(fails_with(mount("/dev/mmcblk0p1", file.c_str(), "ext4", 0, nullptr)), ENOTDIR);
    EXPECT_EQ(fails_with(mount(nullptr, "/mnt", nullptr, MS_REMOUNT, nullptr)), EINVAL);
    EXPECT_EQ(fails_with(umount("/mnt")), EINVAL);
    EXPECT_EQ(last_journal_line(), "umount: /mnt 0x0 -> EINVAL");
    EXPECT_EQ(file_text(camera_table), table);

    EXPECT_EQ(umount(point.c_str()), 0);
    // The second unmount of the same point fails with EINVAL.
    EXPECT_EQ(fails_with(umount(point.c_str())), EINVAL) << "unmounted once only";
}

TEST(MountTable, MountPointsAreEscapedAsTheKernelWritesThemAndResolved)
{
    // The name holds a space and a tab, which the table writes as \040 and \011.
    const std::string point = fresh_directory("card with\tblanks");
    const std::string link = "/tmp/card-link";
    symlink(point.c_str(), link.c_str());
    ASSERT_EQ(mount("/dev/mmcblk0p3", link.c_str(), "tmpfs", 0, nullptr), 0);

    // The mount is made through a symlink, but the table records the resolved directory.
    EXPECT_EQ(last_line(file_text("/proc/mounts")), "/dev/mmcblk0p3 /tmp/card\\040with\\011blanks tmpfs rw 0 0");
    EXPECT_EQ(mounted().back().mount_point, point);
    EXPECT_EQ(umount(point.c_str()), 0) << "found again through the escape";
    EXPECT_NE(mounted().back().mount_point, point);
}

TEST(MountTable, ConcurrentMountsFromManyProcessesAreAllKept)
{
    // Each process mounts and unmounts 20 times and then mounts once more, so exactly six busy
    // mounts should remain. The child's exit status is its count of failures.
    constexpr int processes = 6;
    constexpr int rounds = 20;
    const std::string before = file_text(camera_table);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const std::string point = fresh_directory("busy-" + std::to_string(p));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int round = 0; round < rounds; ++round)
                failed += mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr) != 0 || umount(point.c_str()) != 0;
            failed += mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr) != 0;
            _exit(failed);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a mount or umount was lost";
    }

    std::vector<entry> entries = mounted();
    // Reading /proc/mounts and reading the table file give the same number of entries.
    EXPECT_EQ(entries.size(), mounted(camera_table).size());
    int kept = 0;
    for (const entry& e : entries)
        if (e.mount_point.rfind("/tmp/busy-", 0) == 0)
            kept += umount(e.mount_point.c_str()) == 0;
    // One mount is left by each process.
    EXPECT_EQ(kept, processes);
    EXPECT_EQ(file_text(camera_table), before);
}

TEST(MountTable, OnlyReadsOfTheTableNamesAreRedirected)
{
    // Only reads are redirected to the camera's table: opening /proc/mounts for writing fails, and
    // mountinfo stays the kernel's.
    EXPECT_EQ(open("/proc/mounts", O_WRONLY), -1) << "the kernel's table is not writable";
    EXPECT_NE(file_text("/proc/self/mountinfo"), file_text(camera_table)) << "other procfs files are the kernel's";
}

// --- the framebuffer -----------------------------------------------------------------------

constexpr unsigned long show_request = 0x4028740F;

int open_framebuffer()
{
    // O_CREAT makes /dev/fb0 exist in the root as a plain file.
    const int fd = open("/dev/fb0", O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

TEST(Framebuffer, ShowRequestIsJournalledWithItsTenWords)
{
    const int fd = open_framebuffer();
    // The journal prints the ten words in unsigned decimal: 0x96000000 is 2516582400 and
    // 0xFFFFFFFF is 4294967295.
    const uint32_t words[10] = {1, 2, 640, 480, 0x96000000u, 0, 7, 8, 9, 0xFFFFFFFFu};
    EXPECT_EQ(ioctl(fd, show_request, words), 0);
    EXPECT_EQ(last_journal_line(), "fb0: request 0x4028740f words 1 2 640 480 2516582400 0 7 8 9 4294967295");
    close(fd);
}

TEST(Framebuffer, OtherRequestsAndOtherFilesReachTheKernel)
{
    const int framebuffer = open_framebuffer();
    const int other = open("/tmp/not-fb0", O_RDWR | O_CREAT, 0644);
    const uint32_t words[10] = {};
    const std::string journal_before = file_text(journal);

    // A regular file has no ioctls (ENOTTY; qemu-arm answers ENOSYS for requests it does not know).
    EXPECT_EQ(ioctl(other, show_request, words), -1);
    // Any other request on fb0 reaches the kernel and fails, and the journal stays unchanged.
    EXPECT_EQ(ioctl(framebuffer, 0x4600 /* FBIOGET_VSCREENINFO */, words), -1);
    EXPECT_EQ(file_text(journal), journal_before);
    close(other);
    close(framebuffer);
}

// --- device files --------------------------------------------------------------------------

class DeviceFile : public testing::Test {
protected:
    void SetUp() override
    {
        // The size must exceed 4096 so that the offsets near the end used below stay inside the
        // file.
        size_ = size_of(device);
        ASSERT_GT(size_, 4096);
        fd_ = open(device, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override { close(fd_); }

    std::string bytes_at(off_t offset, size_t count) const
    {
        std::string bytes(count, '\0');
        EXPECT_EQ(pread(fd_, bytes.data(), count, offset), static_cast<ssize_t>(count));
        return bytes;
    }

    off_t size_ = 0;
    int fd_ = -1;
};

TEST_F(DeviceFile, WriteAcrossTheEndWritesWhatFitsAndThenFailsWithENOSPC)
{
    const std::string block(512, 'A');
    ASSERT_EQ(lseek(fd_, size_ - 100, SEEK_SET), size_ - 100);
    // The write starts 100 bytes before the end, so only 100 of the 512 bytes are written.
    EXPECT_EQ(write(fd_, block.data(), block.size()), 100);
    errno = 0;
    // At the end a write fails with ENOSPC instead of growing the file.
    EXPECT_EQ(write(fd_, block.data(), 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Writing past the end fails too, and no hole is made.
    EXPECT_EQ(pwrite(fd_, "B", 1, size_ + 4096), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Only the 10 bytes left before the end are written.
    EXPECT_EQ(pwrite(fd_, block.data(), block.size(), size_ - 10), 10);

    EXPECT_EQ(size_of(device), size_);
    EXPECT_EQ(bytes_at(size_ - 100, 100), std::string(100, 'A'));
}

TEST_F(DeviceFile, VectorAndAppendingWritesStopAtTheEndToo)
{
    char a[200], b[200], c[200];
    memset(a, 'a', sizeof a);
    memset(b, 'b', sizeof b);
    memset(c, 'c', sizeof c);
    const iovec parts[] = {{a, sizeof a}, {b, sizeof b}, {c, sizeof c}};
    // At 300 bytes before the end, all 200 bytes of a and the first 100 bytes of b are written.
    EXPECT_EQ(pwritev(fd_, parts, 3, size_ - 300), 300);
    EXPECT_EQ(bytes_at(size_ - 300, 300), std::string(200, 'a') + std::string(100, 'b'));
    ASSERT_EQ(lseek(fd_, size_ - 50, SEEK_SET), size_ - 50);
    // Starting 50 bytes before the end, writev writes 50 bytes and leaves the position at the end.
    EXPECT_EQ(writev(fd_, parts, 3), 50);
    EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), size_) << "the position moves by what was written";
    // With RWF_APPEND the write goes at the end, where there is no room, so it fails whatever the
    // offset.
    EXPECT_EQ(pwritev2(fd_, parts, 3, 0, RWF_APPEND), -1);
    EXPECT_EQ(errno, ENOSPC);

    // A descriptor opened with O_APPEND fails in the same way.
    const int appending = open(device, O_WRONLY | O_APPEND);
    EXPECT_EQ(write(appending, a, sizeof a), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(appending);
    EXPECT_EQ(size_of(device), size_);
}

TEST_F(DeviceFile, TruncatingNeverResizesOrEmptiesIt)
{
    ASSERT_EQ(pwrite(fd_, "kept", 4, 0), 4);
    // Truncating opens through open, openat, creat and fopen "w" all leave the contents as they
    // were.
    close(open(device, O_WRONLY | O_TRUNC));
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    close(openat(dev, "mmcblk0p5", O_WRONLY | O_TRUNC));
    close(dev);
    close(creat(device, 0644));
    fclose(fopen(device, "w"));
    EXPECT_EQ(bytes_at(0, 4), "kept");

    // Shrinking or growing with truncate fails with EINVAL, while truncating to the current size
    // succeeds.
    EXPECT_EQ(ftruncate(fd_, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(truncate(device, size_ + 4096), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ftruncate(fd_, size_), 0) << "its own size is no change";
    EXPECT_EQ(size_of(device), size_);
}

TEST(OrdinaryFiles, GrowAndShrinkAsUsualInTmpAndSharedMemory)
{
    const char* path = "/tmp/ordinary";
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1000, 'x');
    // A write at offset 5000 grows the file to 5000 + 1000 = 6000 bytes.
    EXPECT_EQ(pwrite(fd, block.data(), block.size(), 5000), 1000);
    EXPECT_EQ(size_of(path), 6000);
    EXPECT_EQ(ftruncate(fd, 10), 0);
    EXPECT_EQ(size_of(path), 10);
    close(fd);
    close(open(path, O_WRONLY | O_TRUNC));
    EXPECT_EQ(size_of(path), 0);

    const int shm = shm_open("/sim-shim-test", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(shm, 0) << strerror(errno);
    // A shared-memory file can be sized like any ordinary file.
    EXPECT_EQ(ftruncate(shm, 8192), 0) << "/dev/shm is not a device";
    EXPECT_EQ(write(shm, block.data(), block.size()), 1000);
    close(shm);
    shm_unlink("/sim-shim-test");
}

}  // namespace
