// Writes and truncations that would change the size of a device file: a block device keeps
// its size, takes what fits before its end and refuses the rest with ENOSPC.
#include "real_calls.h"

#include <limits.h>

#include <algorithm>

#include "device_files.h"
#include "power_cut.h"

namespace {

constexpr off64_t at_file_position = -1;

// The bytes the vector holds, or -1 when the real call is to judge it (it fails with EINVAL).
ssize_t vector_size(const iovec* iov, int iovcnt)
{
    if (iov == nullptr || iovcnt < 0 || iovcnt > IOV_MAX)
        return -1;
    size_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        if (iov[i].iov_len > SSIZE_MAX - total)
            return -1;
        total += iov[i].iov_len;
    }
    return static_cast<ssize_t>(total);
}

// A vector cut short at the device's end is written one part at a time, through the same
// vector call so that its flags still apply; only that last write of a device loses its
// atomicity. `write_part(part, done)` writes one iovec `done` bytes into the write.
template <typename WritePart> ssize_t write_vector_prefix(const iovec* iov, size_t limit, WritePart write_part)
{
    size_t done = 0;
    for (int i = 0; done < limit; ++i) {
        const iovec part{iov[i].iov_base, std::min(iov[i].iov_len, limit - done)};
        if (part.iov_len == 0)
            continue;
        const ssize_t n = write_part(part, done);
        if (n < 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < part.iov_len)
            break;
    }
    return static_cast<ssize_t>(done);
}

// For the whole pwritev family: `offset` may be at_file_position (writev, pwritev2 with -1).
template <typename WriteVector>
ssize_t bounded_vector_write(int fd, const iovec* iov, int iovcnt, off64_t offset, bool appends, WriteVector write)
{
    const ssize_t total = vector_size(iov, iovcnt);
    if (total <= 0)
        return write(iov, iovcnt, offset);
    const ssize_t allowed = allowed_write_count(fd, offset, static_cast<size_t>(total), appends);
    if (allowed < 0)
        return -1;
    if (allowed == total)
        return write(iov, iovcnt, offset);
    return write_vector_prefix(iov, static_cast<size_t>(allowed), [&](const iovec& part, size_t done) {
        return write(&part, 1, offset < 0 ? offset : offset + static_cast<off64_t>(done));
    });
}

template <typename Offset, typename WriteAt>
ssize_t bounded_write_at(int fd, const void* buffer, size_t count, Offset offset, WriteAt& write_at)
{
    if (offset < 0)
        return write_at(fd, buffer, count, offset);
    const ssize_t allowed = allowed_write_count(fd, offset, count, false);
    return allowed < 0 ? -1 : write_at(fd, buffer, static_cast<size_t>(allowed), offset);
}

template <typename Offset, typename Truncate> int bounded_ftruncate(int fd, Offset length, Truncate& truncate)
{
    struct stat64 st;
    if (is_device_file(fd, st) && length != st.st_size)
        return fail_with(EINVAL);
    return truncate(fd, length);
}

template <typename Offset, typename Truncate> int bounded_truncate(const char* path, Offset length, Truncate& truncate)
{
    struct stat64 st;
    if (names_device_file(AT_FDCWD, path, 0, st) && length != st.st_size)
        return fail_with(EINVAL);
    return truncate(path, length);
}

}  // namespace

SHIM_EXPORT ssize_t write(int fd, const void* buffer, size_t count)
{
    const power_cut_point cut;
    const ssize_t allowed = allowed_write_count(fd, at_file_position, count, false);
    return allowed < 0 ? -1 : real::write(fd, buffer, static_cast<size_t>(allowed));
}

SHIM_EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    const power_cut_point cut;
    return bounded_write_at(fd, buffer, count, offset, real::pwrite);
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    const power_cut_point cut;
    return bounded_write_at(fd, buffer, count, offset, real::pwrite64);
}

SHIM_EXPORT ssize_t writev(int fd, const iovec* iov, int iovcnt)
{
    const power_cut_point cut;
    return bounded_vector_write(fd, iov, iovcnt, at_file_position, false,
        [fd](const iovec* v, int n, off64_t) { return real::writev(fd, v, n); });
}

SHIM_EXPORT ssize_t pwritev(int fd, const iovec* iov, int iovcnt, off_t offset)
{
    const power_cut_point cut;
    if (offset < 0)
        return real::pwritev(fd, iov, iovcnt, offset);
    return bounded_vector_write(fd, iov, iovcnt, offset, false,
        [fd](const iovec* v, int n, off64_t at) { return real::pwritev(fd, v, n, static_cast<off_t>(at)); });
}

SHIM_EXPORT ssize_t pwritev64(int fd, const iovec* iov, int iovcnt, off64_t offset)
{
    const power_cut_point cut;
    if (offset < 0)
        return real::pwritev64(fd, iov, iovcnt, offset);
    return bounded_vector_write(fd, iov, iovcnt, offset, false,
        [fd](const iovec* v, int n, off64_t at) { return real::pwritev64(fd, v, n, at); });
}

// pwritev2 takes -1 for the file position; other negative offsets are the real call's to refuse.
SHIM_EXPORT ssize_t pwritev2(int fd, const iovec* iov, int iovcnt, off_t offset, int flags)
{
    const power_cut_point cut;
    if (offset < at_file_position)
        return real::pwritev2(fd, iov, iovcnt, offset, flags);
    return bounded_vector_write(
        fd, iov, iovcnt, offset, (flags & RWF_APPEND) != 0, [fd, flags](const iovec* v, int n, off64_t at) {
            return real::pwritev2(fd, v, n, static_cast<off_t>(at), flags);
        });
}

SHIM_EXPORT ssize_t pwritev64v2(int fd, const iovec* iov, int iovcnt, off64_t offset, int flags)
{
    const power_cut_point cut;
    if (offset < at_file_position)
        return real::pwritev64v2(fd, iov, iovcnt, offset, flags);
    return bounded_vector_write(fd, iov, iovcnt, offset, (flags & RWF_APPEND) != 0,
        [fd, flags](const iovec* v, int n, off64_t at) { return real::pwritev64v2(fd, v, n, at, flags); });
}

SHIM_EXPORT int ftruncate(int fd, off_t length) noexcept
{
    return bounded_ftruncate(fd, length, real::ftruncate);
}

SHIM_EXPORT int ftruncate64(int fd, off64_t length) noexcept
{
    return bounded_ftruncate(fd, length, real::ftruncate64);
}

SHIM_EXPORT int truncate(const char* path, off_t length) noexcept
{
    return bounded_truncate(path, length, real::truncate);
}

SHIM_EXPORT int truncate64(const char* path, off64_t length) noexcept
{
    return bounded_truncate(path, length, real::truncate64);
}
