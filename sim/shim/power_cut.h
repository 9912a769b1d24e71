// Power cuts for the camera's tests: camsim can arm a cut at the N-th write to a device file
// by any process of the sandbox. That write reaches the device only in part (a torn sector),
// then every process of the camera stops at once, with no clean-up and no flushing.
#pragma once

#include "shim_source.h"

#include <sys/stat.h>
#include <sys/types.h>

// Counts one write of `count` bytes to a device file and returns how many of them may reach
// it: all of them, or part of them when this is the write the cut is armed for.
size_t count_device_write(const struct stat64& device, size_t count);

// Ends the camera now when the write just counted was the one the cut is armed for. Kept by
// each write wrapper until the real call has returned.
class power_cut_point {
public:
    power_cut_point() = default;
    power_cut_point(const power_cut_point&) = delete;
    power_cut_point& operator=(const power_cut_point&) = delete;
    ~power_cut_point();
};
