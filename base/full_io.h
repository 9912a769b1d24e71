// Reads and writes that carry on after interruptions and partial transfers.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Reads until `length` bytes arrived, the file ended or an error came. Returns the bytes read,
// or -1 when an error came before any byte (errno tells it).
inline ssize_t read_full(int fd, void* buffer, size_t length)
{
    auto* at = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, at + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Writes all `length` bytes; false on an error (errno tells it).
[[nodiscard]] inline bool write_full(int fd, const void* buffer, size_t length)
{
    const auto* at = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
