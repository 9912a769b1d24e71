// Words of physical memory through /dev/mem: the hold-signal register, the board version.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Maps the pages that hold [address, address + length) of the open /dev/mem descriptor,
// shared and writable. `pointer` receives the address of the wanted byte, `base` the mapping
// to unmap (its length is fw_phys_mapping_length). 0 or -1.
int map_phys(int fd, uint32_t address, uint32_t length, void** pointer, void** base);
// The aligned 32-bit word at `address`, or 0 when it cannot be mapped.
uint32_t read_phys32(uint32_t address);
}

constexpr size_t fw_page_size = 4096;

// The length map_phys maps for `address` and `length`: from the page that holds the address
// to the end of the page that holds address + length.
constexpr size_t fw_phys_mapping_length(uint32_t address, uint32_t length)
{
    const uint64_t start = address & ~uint64_t(fw_page_size - 1);
    const uint64_t end_page = (uint64_t(address) + length) & ~uint64_t(fw_page_size - 1);
    return static_cast<size_t>(end_page - start + fw_page_size);
}

static_assert(fw_phys_mapping_length(0x10401000, 0x460) == 4096);
static_assert(fw_phys_mapping_length(0x1000E3FC, 1) == 4096);
static_assert(fw_phys_mapping_length(0x1000EFFF, 1) == 8192);
