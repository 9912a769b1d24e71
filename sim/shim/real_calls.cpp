/*
 * Defines the shim's handles on the C library's own functions, each pairing with an extern
 * declaration in real_calls.h. Each carries the exported symbol name that dlsym(RTLD_NEXT) looks
 * up on first call, so the wrappers reach the next definition and never re-enter their own
 * exported names. missing_real_function is the fatal report when a lookup finds nothing.
 */
#include "real_calls.h"

#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

void missing_real_function(const char* name)
{
    // Straight to the kernel: the write and stream functions may be the ones missing.
    const auto say = [](const char* text) { (void)!syscall(SYS_write, STDERR_FILENO, text, strlen(text)); };
    say("camshim: the C library has no ");
    say(name);
    say("\n");
    // Ends the process after the message, since next_symbol::get would otherwise go on to call
    // through a null pointer.
    abort();
}

namespace real {
next_symbol<int(const char*, int, ...)> open{"open"};
next_symbol<int(const char*, int, ...)> open64{"open64"};
next_symbol<int(int, const char*, int, ...)> openat{"openat"};
next_symbol<int(int, const char*, int, ...)> openat64{"openat64"};
next_symbol<int(const char*, mode_t)> creat{"creat"};
next_symbol<int(const char*, mode_t)> creat64{"creat64"};
// The variable name is free, but the string must be the exported symbol exactly, so open_2 looks
// up "__open_2".
next_symbol<int(const char*, int)> open_2{"__open_2"};
next_symbol<int(const char*, int)> open64_2{"__open64_2"};
next_symbol<int(int, const char*, int)> openat_2{"__openat_2"};
next_symbol<int(int, const char*, int)> openat64_2{"__openat64_2"};
next_symbol<FILE*(const char*, const char*)> fopen{"fopen"};
next_symbol<FILE*(const char*, const char*)> fopen64{"fopen64"};
next_symbol<FILE*(const char*, const char*)> setmntent{"setmntent"};

next_symbol<ssize_t(int, const void*, size_t)> write{"write"};
next_symbol<ssize_t(int, const void*, size_t, off_t)> pwrite{"pwrite"};
next_symbol<ssize_t(int, const void*, size_t, off64_t)> pwrite64{"pwrite64"};
next_symbol<ssize_t(int, const iovec*, int)> writev{"writev"};
next_symbol<ssize_t(int, const iovec*, int, off_t)> pwritev{"pwritev"};
next_symbol<ssize_t(int, const iovec*, int, off64_t)> pwritev64{"pwritev64"};
next_symbol<ssize_t(int, const iovec*, int, off_t, int)> pwritev2{"pwritev2"};
next_symbol<ssize_t(int, const iovec*, int, off64_t, int)> pwritev64v2{"pwritev64v2"};
next_symbol<int(int, off_t)> ftruncate{"ftruncate"};
next_symbol<int(int, off64_t)> ftruncate64{"ftruncate64"};
next_symbol<int(const char*, off_t)> truncate{"truncate"};
next_symbol<int(const char*, off64_t)> truncate64{"truncate64"};

// ioctl is declared variadic, like the C library's own, so a call can pass its third argument of
// any type.
next_symbol<int(int, unsigned long, ...)> ioctl{"ioctl"};

next_symbol<int(const char*)> system{"system"};
next_symbol<int()> pause{"pause"};
}  // namespace real
