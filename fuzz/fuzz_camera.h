// What every fuzz harness needs around the code it drives: a refusal to run outside a camera
// root (the harnesses delete device files and write under /tmp, /sdcard and /opt), windows
// faked by exactly-sized heap blocks so that AddressSanitizer sees any access past a record,
// and a console that costs as little as possible.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pref_catalogue.h"
#include "pref_shm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Reports on the process's own standard error, which the harnesses leave connected to the
// fuzzer's (only the stdio stream is redirected), then aborts so that libFuzzer or the
// replay records the input.
[[noreturn]] inline void fuzz_fail(const char* what)
{
    dprintf(STDERR_FILENO, "fuzz harness: %s\n", what);
    abort();
}

inline void fuzz_check(bool holds, const char* what)
{
    if (!holds)
        fuzz_fail(what);
}

// camsim binds its libraries at /.camsim and every fresh root carries the journal; a host
// has neither, and there the harness would delete the host's own device nodes.
inline void fuzz_require_camera_root()
{
    if (access("/.camsim/lib", F_OK) != 0 || access("/var/log/camsim/journal", F_OK) != 0)
        fuzz_fail("not inside a camera root; run through \"camsim run ROOT --\" or \"camsim test --\"");
}

// The code under test prints thousands of console lines per input, and ignores whether they
// arrive, as it must with a serial console that may be unplugged. Its stdio streams become
// read-only streams on /dev/null: glibc refuses every write to them (EBADF) before formatting
// anything, while AddressSanitizer's printf interceptor still checks the arguments first.
// Descriptor 2 stays with the fuzzer, which reports through it.
inline void fuzz_discard_console()
{
    if (freopen("/dev/null", "r", stdout) == nullptr)
        fuzz_fail("cannot send standard output to /dev/null");
    FILE* quiet = fopen("/dev/null", "r");
    if (quiet == nullptr)
        fuzz_fail("cannot open /dev/null");
    stderr = quiet;
}

// The set-up every harness makes before its first input.
inline void fuzz_set_up_once()
{
    static const bool ready = [] {
        fuzz_require_camera_root();
        fuzz_discard_console();
        return true;
    }();
    (void)ready;
}

// A heap block of exactly the record's size as partition `id`'s window, all zero. The store
// only computes addresses from the window, so every access it makes is checked.
inline unsigned char* fuzz_fake_window(unsigned id)
{
    auto* window = static_cast<unsigned char*>(calloc(pref_partition_table[id].size, 1));
    if (window == nullptr)
        fuzz_fail("cannot allocate a window");
    pref_window_table[id].vaddr = window;
    return window;
}

// Without its device copies a save or an import fails at the open, after every check and the
// stamping, instead of writing up to megabytes to the simulated eMMC for every input.
inline void fuzz_remove_devices(std::initializer_list<const char*> devices)
{
    for (const char* device : devices)
        if (unlink(device) != 0 && access(device, F_OK) == 0)
            fuzz_fail("cannot remove a device file");
}

// Writes `size` bytes as the whole file at `path` (created or truncated), or appends them with
// O_APPEND.
inline void fuzz_write_file(const char* path, const uint8_t* data, size_t size, int flags = O_TRUNC)
{
    const int fd = open(path, O_WRONLY | O_CREAT | flags | O_CLOEXEC, 0644);
    if (fd < 0 || (size > 0 && write(fd, data, size) != ssize_t(size)) || close(fd) != 0)
        fuzz_fail("cannot write a file");
}

// Reads little-endian fields from the input, yielding zeros past its end.
class fuzz_reader {
public:
    fuzz_reader(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool empty() const { return used_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - used_; }

    uint32_t take(unsigned bytes)
    {
        uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i, ++used_)
            if (used_ < size_)
                value |= uint32_t(data_[used_]) << (8 * i);
        return value;
    }
    uint8_t byte() { return uint8_t(take(1)); }
    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u32() { return take(4); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};
