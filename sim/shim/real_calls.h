// The C library's own functions behind the shim's wrappers, and the descriptor type the
// shim uses for its own files.
//
// Every shim source starts by undoing _FILE_OFFSET_BITS (see shim_source.h): the shim has to
// define both the 32-bit-offset and the 64-bit-offset entry points under their own names.
#pragma once

#include "shim_source.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

// Carrying on without the real function would quietly change the program's behaviour.
[[noreturn]] void missing_real_function(const char* name);

// Found with dlsym(RTLD_NEXT) on first use rather than in a constructor: other libraries'
// constructors, and the sanitizer runtime, can call into the shim before its own have run.
// The objects are constant-initialized, so they are usable at any point of start-up.
template <typename Function> class next_symbol {
public:
    explicit constexpr next_symbol(const char* name)
        : name_(name)
    {
    }

    Function* get()
    {
        Function* function = resolved_.load(std::memory_order_acquire);
        if (function == nullptr) {
            function = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name_));
            if (function == nullptr)
                missing_real_function(name_);
            resolved_.store(function, std::memory_order_release);
        }
        return function;
    }

    template <typename... Args> auto operator()(Args... args) { return get()(args...); }

private:
    const char* name_;
    std::atomic<Function*> resolved_{nullptr};
};

namespace real {
extern next_symbol<int(const char*, int, ...)> open;
extern next_symbol<int(const char*, int, ...)> open64;
extern next_symbol<int(int, const char*, int, ...)> openat;
extern next_symbol<int(int, const char*, int, ...)> openat64;
extern next_symbol<int(const char*, mode_t)> creat;
extern next_symbol<int(const char*, mode_t)> creat64;
extern next_symbol<int(const char*, int)> open_2;
extern next_symbol<int(const char*, int)> open64_2;
extern next_symbol<int(int, const char*, int)> openat_2;
extern next_symbol<int(int, const char*, int)> openat64_2;
extern next_symbol<FILE*(const char*, const char*)> fopen;
extern next_symbol<FILE*(const char*, const char*)> fopen64;
extern next_symbol<FILE*(const char*, const char*)> setmntent;

extern next_symbol<ssize_t(int, const void*, size_t)> write;
extern next_symbol<ssize_t(int, const void*, size_t, off_t)> pwrite;
extern next_symbol<ssize_t(int, const void*, size_t, off64_t)> pwrite64;
extern next_symbol<ssize_t(int, const iovec*, int)> writev;
extern next_symbol<ssize_t(int, const iovec*, int, off_t)> pwritev;
extern next_symbol<ssize_t(int, const iovec*, int, off64_t)> pwritev64;
extern next_symbol<ssize_t(int, const iovec*, int, off_t, int)> pwritev2;
extern next_symbol<ssize_t(int, const iovec*, int, off64_t, int)> pwritev64v2;
extern next_symbol<int(int, off_t)> ftruncate;
extern next_symbol<int(int, off64_t)> ftruncate64;
extern next_symbol<int(const char*, off_t)> truncate;
extern next_symbol<int(const char*, off64_t)> truncate64;

extern next_symbol<int(int, unsigned long, ...)> ioctl;

extern next_symbol<int(const char*)> system;
extern next_symbol<int()> pause;
}  // namespace real

// Closes the shim's own descriptors; the shim's files are opened with the real open, so
// that they never pass through its own redirections.
class owned_fd {
public:
    explicit owned_fd(int fd)
        : fd_(fd)
    {
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Keeps errno as the caller left it while the shim makes calls of its own.
class errno_keeper {
public:
    errno_keeper()
        : saved_(errno)
    {
    }
    errno_keeper(const errno_keeper&) = delete;
    errno_keeper& operator=(const errno_keeper&) = delete;
    ~errno_keeper() { errno = saved_; }

private:
    int saved_;
};

// The wrappers' return for a failure decided by the shim itself.
inline int fail_with(int error)
{
    errno = error;
    return -1;
}

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))
