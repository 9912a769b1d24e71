// A heap buffer owned for the length of one operation; null when memory is short, so the
// caller can report that in its own words.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

using HeapBuffer = std::unique_ptr<unsigned char[]>;

inline HeapBuffer allocate_buffer(size_t size)
{
    return HeapBuffer(new (std::nothrow) unsigned char[size]);
}
