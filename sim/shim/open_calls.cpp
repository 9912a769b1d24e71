// Opening files the camera's way: its programs read the mount table as /proc/mounts, where
// the sandbox shows the host's real procfs, and opening a block device never truncates it.
#include "real_calls.h"

#include <stdarg.h>
#include <string.h>

#include "device_files.h"
#include "mount_table.h"

namespace {

// Matching is by exact text, so a relative path or another spelling of one of these files passes
// through unchanged.
constexpr const char* mount_table_names[] = {"/proc/mounts", "/proc/self/mounts", "/etc/mtab"};

bool names_mount_table(const char* path)
{
    for (const char* name : mount_table_names)
        if (strcmp(path, name) == 0)
            return true;
    return false;
}

// Only reads go to the camera's table: the kernel's table cannot be written either.
// Outside a camera (no table to show) every path is left alone.
const char* path_to_open(const char* path, bool reads_only)
{
    if (path == nullptr || !reads_only || !names_mount_table(path))
        return path;
    // The file is checked on every call, so reads are redirected only while it exists; when it is
    // absent the caller's own path is opened.
    return access(mount_table::file_path, F_OK) == 0 ? mount_table::file_path : path;
}

bool open_reads_only(int flags)
{
    // Only the access-mode bits count: O_RDONLY | O_CREAT still reads only, while O_WRONLY or
    // O_RDWR does not.
    return (flags & O_ACCMODE) == O_RDONLY;
}

bool stream_reads_only(const char* mode)
{
    // "r" and "re" read only; "r+", "w", "a" and a null mode do not.
    return mode != nullptr && mode[0] == 'r' && strchr(mode, '+') == nullptr;
}

int flags_to_open(int dirfd, const char* path, int flags)
{
    // Only O_TRUNC is removed, and only for a device file: O_WRONLY | O_TRUNC on a device becomes
    // O_WRONLY, and every other flag stays.
    if ((flags & O_TRUNC) != 0 && names_device_file(dirfd, path, flags))
        return flags & ~O_TRUNC;
    return flags;
}

// open's mode argument is there only when the flags create a file.
mode_t mode_argument(int flags, va_list& more)
{
    // __OPEN_NEEDS_MODE is true for O_CREAT and O_TMPFILE; a mode passed through the ellipsis is
    // promoted to unsigned, so it is read as one.
    return __OPEN_NEEDS_MODE(flags) ? static_cast<mode_t>(va_arg(more, unsigned)) : 0;
}

template <typename Open> int open_with(Open& open, const char* path, int flags, mode_t mode)
{
    // Refusal is decided on the caller's path before any redirection, and any access mode other
    // than O_RDONLY counts as a write.
    if (const int error = boot_partition_refusal(AT_FDCWD, path, !open_reads_only(flags)))
        return fail_with(error);
    // path_to_open may swap the path, while flags_to_open still checks the path the caller gave.
    return open(path_to_open(path, open_reads_only(flags)), flags_to_open(AT_FDCWD, path, flags), mode);
}

template <typename OpenAt> int openat_with(OpenAt& openat, int dirfd, const char* path, int flags, mode_t mode)
{
    if (const int error = boot_partition_refusal(dirfd, path, !open_reads_only(flags)))
        return fail_with(error);
    // Only absolute names are redirected, and openat ignores dirfd for an absolute path.
    return openat(dirfd, path_to_open(path, open_reads_only(flags)), flags_to_open(dirfd, path, flags), mode);
}

template <typename Creat> int creat_with(Creat& creat, const char* path, mode_t mode)
{
    // creat means O_WRONLY | O_CREAT | O_TRUNC; for a device file it is reissued without O_TRUNC,
    // through real::open64 for both creat and creat64.
    if (names_device_file(AT_FDCWD, path, 0))
        return real::open64(path, O_WRONLY | O_CREAT, mode);
    return creat(path, mode);
}

// fopen(..., "w") truncates inside the C library, past the open wrappers: a device is
// opened here without O_TRUNC and handed to fdopen, which never truncates.
FILE* open_device_stream(const char* path, const char* mode)
{
    // "w" maps to O_WRONLY and "w+" to O_RDWR; neither O_CREAT nor O_TRUNC is set, so the device
    // is only opened.
    const int access_mode = strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
    const int cloexec = strchr(mode, 'e') != nullptr ? O_CLOEXEC : 0;
    const int fd = real::open64(path, access_mode | cloexec);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        // The keeper restores fdopen's errno after close, so the caller sees why the stream could
        // not be made.
        errno_keeper keep_errno;
        ::close(fd);
    }
    return stream;
}

template <typename Fopen> FILE* fopen_with(Fopen& fopen, const char* path, const char* mode)
{
    // A stream open fails with a null stream, so errno is set here instead of through fail_with,
    // which returns an int.
    if (const int error = boot_partition_refusal(AT_FDCWD, path, !stream_reads_only(mode))) {
        errno = error;
        return nullptr;
    }
    // "w", "w+" and "we" truncate; "wx" fails on an existing file instead, so it goes to the real
    // fopen, as "a" and "r+" do.
    const bool truncates = mode != nullptr && mode[0] == 'w' && strchr(mode, 'x') == nullptr;
    if (truncates && names_device_file(AT_FDCWD, path, 0))
        return open_device_stream(path, mode);
    return fopen(path_to_open(path, stream_reads_only(mode)), mode);
}

}  // namespace

SHIM_EXPORT int open(const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    // The mode is taken before va_end and passed even when 0; the real open ignores it unless the
    // flags create a file.
    const mode_t mode = mode_argument(flags, more);
    va_end(more);
    return open_with(real::open, path, flags, mode);
}

SHIM_EXPORT int open64(const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const mode_t mode = mode_argument(flags, more);
    va_end(more);
    return open_with(real::open64, path, flags, mode);
}

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const mode_t mode = mode_argument(flags, more);
    va_end(more);
    return openat_with(real::openat, dirfd, path, flags, mode);
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const mode_t mode = mode_argument(flags, more);
    va_end(more);
    return openat_with(real::openat64, dirfd, path, flags, mode);
}

// The checked variants that _FORTIFY_SOURCE builds call when no mode is passed.
SHIM_EXPORT int __open_2(const char* path, int flags)
{
    // No mode is passed: flags_to_open only ever removes O_TRUNC, never adds a flag that would
    // need one.
    if (const int error = boot_partition_refusal(AT_FDCWD, path, !open_reads_only(flags)))
        return fail_with(error);
    return real::open_2(path_to_open(path, open_reads_only(flags)), flags_to_open(AT_FDCWD, path, flags));
}

SHIM_EXPORT int __open64_2(const char* path, int flags)
{
    if (const int error = boot_partition_refusal(AT_FDCWD, path, !open_reads_only(flags)))
        return fail_with(error);
    return real::open64_2(path_to_open(path, open_reads_only(flags)), flags_to_open(AT_FDCWD, path, flags));
}

SHIM_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    if (const int error = boot_partition_refusal(dirfd, path, !open_reads_only(flags)))
        return fail_with(error);
    return real::openat_2(dirfd, path_to_open(path, open_reads_only(flags)), flags_to_open(dirfd, path, flags));
}

SHIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    if (const int error = boot_partition_refusal(dirfd, path, !open_reads_only(flags)))
        return fail_with(error);
    return real::openat64_2(dirfd, path_to_open(path, open_reads_only(flags)), flags_to_open(dirfd, path, flags));
}

SHIM_EXPORT int creat(const char* path, mode_t mode)
{
    return creat_with(real::creat, path, mode);
}

SHIM_EXPORT int creat64(const char* path, mode_t mode)
{
    return creat_with(real::creat64, path, mode);
}

SHIM_EXPORT FILE* fopen(const char* path, const char* mode)
{
    return fopen_with(real::fopen, path, mode);
}

SHIM_EXPORT FILE* fopen64(const char* path, const char* mode)
{
    return fopen_with(real::fopen64, path, mode);
}

SHIM_EXPORT FILE* setmntent(const char* path, const char* mode) noexcept
{
    // Only redirection applies here: a read-only mode on a mount table name gets the camera's
    // table, and every other call passes unchanged.
    return real::setmntent(path_to_open(path, stream_reads_only(mode)), mode);
}
