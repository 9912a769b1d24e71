// Helpers for tests that run inside a camera root and work on the partitions' RAM windows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "pref_accessors.h"
#include "pref_record.h"

inline unsigned char* window_of(unsigned id)
{
    uint32_t size = 0;
    return static_cast<unsigned char*>(pref_get_addr(id, &size));
}

inline std::vector<unsigned char> window_bytes(unsigned id)
{
    const unsigned char* window = window_of(id);
    return std::vector<unsigned char>(window, window + pref_partition_table[id].size);
}

inline void put_window(unsigned id, const std::vector<unsigned char>& record)
{
    memcpy(window_of(id), record.data(), record.size());
}

inline std::vector<unsigned char> stamped_default(unsigned id)
{
    uint32_t size = 0;
    const unsigned char* image = pref_get_default(id, &size);
    std::vector<unsigned char> record(image, image + size);
    stamp_record(id, record.data());
    return record;
}

inline std::vector<unsigned char> stamped_pattern(unsigned id, unsigned seed)
{
    std::vector<unsigned char> record = patterned_record(id, seed);
    stamp_record(id, record.data());
    return record;
}

// What `action` printed on standard output, with source lines replaced by N.
template <typename F> std::string captured_stdout(F action)
{
    testing::internal::CaptureStdout();
    action();
    return without_line_numbers(testing::internal::GetCapturedStdout());
}
