#include "device_files.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "power_cut.h"
#include "real_calls.h"

namespace {

constexpr char device_directory[] = "/dev";

// Writes run through here, so this stays async-signal-safe: no stdio, no allocation.
bool descriptor_path(int fd, char (&path)[PATH_MAX])
{
    char link[32] = "/proc/self/fd/";
    char digits[16];
    int length = 0;
    for (unsigned value = static_cast<unsigned>(fd); length == 0 || value != 0; value /= 10)
        digits[length++] = static_cast<char>('0' + value % 10);
    size_t at = strlen(link);
    while (length > 0)
        link[at++] = digits[--length];
    link[at] = '\0';

    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    return true;
}

// Nothing is ever mounted over /dev, so its filesystem is looked up once.
bool is_on_device_filesystem(const struct stat64& st)
{
    static std::atomic<dev_t> device_filesystem{0};
    dev_t known = device_filesystem.load(std::memory_order_relaxed);
    if (known == 0) {
        struct stat64 directory;
        if (stat64(device_directory, &directory) != 0)
            return false;
        known = directory.st_dev;
        device_filesystem.store(known, std::memory_order_relaxed);
    }
    return known == st.st_dev;
}

bool is_under_device_directory(int fd, const struct stat64& st)
{
    if (!is_on_device_filesystem(st))
        return false;
    char path[PATH_MAX];
    const size_t prefix = sizeof device_directory - 1;
    return descriptor_path(fd, path) && strncmp(path, device_directory, prefix) == 0 && path[prefix] == '/';
}

bool appends_on(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_APPEND) != 0;
}

// What each descriptor was found to be, keyed by the file it was open on when looked at, so a
// record written in 512-byte pieces costs one path lookup rather than one per piece.
struct descriptor_verdict {
    dev_t device;
    ino64_t inode;
    bool known;
    bool is_device;
};

constexpr int remembered_descriptors = 1024;
descriptor_verdict verdicts[remembered_descriptors];

}  // namespace

bool is_device_file(int fd, struct stat64& st)
{
    errno_keeper keep_errno;
    // A node made empty under /dev (dd of=/dev/missing) is a plain file, free to grow: devices
    // always have a size.
    if (fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    if (fd < 0 || fd >= remembered_descriptors)
        return is_under_device_directory(fd, st);
    descriptor_verdict& verdict = verdicts[fd];
    if (!verdict.known || verdict.device != st.st_dev || verdict.inode != st.st_ino) {
        const bool device = is_under_device_directory(fd, st);
        verdict = {st.st_dev, st.st_ino, true, device};
    }
    return verdict.is_device;
}

bool names_device_file(int dirfd, const char* path, int open_flags, struct stat64& st)
{
    if (path == nullptr)
        return false;
    errno_keeper keep_errno;
    const owned_fd file(real::openat64(dirfd, path, O_PATH | O_CLOEXEC | (open_flags & O_NOFOLLOW)));
    return file && is_device_file(file.get(), st);
}

bool names_device_file(int dirfd, const char* path, int open_flags)
{
    struct stat64 st;
    return names_device_file(dirfd, path, open_flags, st);
}

ssize_t allowed_write_count(int fd, off64_t offset, size_t count, bool appends)
{
    const auto all = static_cast<ssize_t>(std::min<size_t>(count, SSIZE_MAX));
    struct stat64 st;
    if (count == 0 || !is_device_file(fd, st))
        return all;

    off64_t start = offset;
    {
        errno_keeper keep_errno;
        if (appends || appends_on(fd))
            start = st.st_size;
        else if (offset < 0)
            start = lseek64(fd, 0, SEEK_CUR);
    }
    if (start < 0)
        return all;  // the real call reports what is wrong with the position
    if (start >= st.st_size) {
        errno = ENOSPC;
        return -1;
    }
    const auto fits = static_cast<size_t>(std::min<off64_t>(all, st.st_size - start));
    return static_cast<ssize_t>(count_device_write(st, fits));
}

namespace {

struct boot_partition {
    const char* device;
    const char* force_ro;
};

constexpr boot_partition boot_partitions[] = {
    {"/dev/mmcblk0boot0", "/sys/block/mmcblk0boot0/force_ro"},
    {"/dev/mmcblk0boot1", "/sys/block/mmcblk0boot1/force_ro"},
};

bool switch_reads_one(const char* path)
{
    const owned_fd fd(real::open64(path, O_RDONLY | O_CLOEXEC));
    char first = '0';
    return fd && ::read(fd.get(), &first, 1) == 1 && first == '1';
}

}  // namespace

int boot_partition_refusal(int dirfd, const char* path, bool writes)
{
    if (!writes || path == nullptr)
        return 0;
    errno_keeper keep_errno;
    struct stat64 opened;
    if (!names_device_file(dirfd, path, 0, opened))
        return 0;
    for (const boot_partition& boot : boot_partitions) {
        struct stat64 st;
        if (stat64(boot.device, &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino)
            return switch_reads_one(boot.force_ro) ? EROFS : 0;
    }
    return 0;
}
