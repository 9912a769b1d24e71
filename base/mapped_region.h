// Move-only owner of a memory mapping: unmapped on every path out of its scope.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

class MappedRegion {
public:
    MappedRegion() = default;
    MappedRegion(void* base, size_t length)
        : base_(base == MAP_FAILED ? nullptr : base)
        , length_(base_ != nullptr ? length : 0)
    {
    }
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    MappedRegion(MappedRegion&& other) noexcept
        : base_(std::exchange(other.base_, nullptr))
        , length_(std::exchange(other.length_, 0))
    {
    }
    MappedRegion& operator=(MappedRegion&& other) noexcept
    {
        if (this != &other) {
            reset();
            base_ = std::exchange(other.base_, nullptr);
            length_ = std::exchange(other.length_, 0);
        }
        return *this;
    }
    ~MappedRegion() { reset(); }

    void* get() const { return base_; }
    size_t length() const { return length_; }
    explicit operator bool() const { return base_ != nullptr; }

    void reset()
    {
        if (base_ != nullptr)
            munmap(base_, length_);
        base_ = nullptr;
        length_ = 0;
    }

    // Gives up ownership: the mapping stays for the rest of the process.
    void* release()
    {
        length_ = 0;
        return std::exchange(base_, nullptr);
    }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
};
