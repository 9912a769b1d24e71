// The adjustment items: every factory calibration value named by an item name and a 64-bit
// id (partition base in the high word, offset in the partition's data in the low word).
#pragma once

#include <cstddef>
#include <cstdint>

struct adjdata_info {
    char name[80];
    uint32_t low;   // byte offset in the partition's data (behind the 512-byte record header)
    uint32_t high;  // partition base: the physical address of the partition's window
    uint32_t size;  // 0 only in the "end" row
    uint32_t reserved;
};
static_assert(sizeof(adjdata_info) == 96);
static_assert(
    offsetof(adjdata_info, low) == 80 && offsetof(adjdata_info, high) == 84 && offsetof(adjdata_info, size) == 88);

struct adjdata_partition_row {
    int pref_id;
    const adjdata_info* items;
    const unsigned char* default_data;
    uint32_t default_size;
};

inline constexpr size_t ADJDATA_PARTITION_COUNT = 7;
extern const adjdata_partition_row adjdata_partition[ADJDATA_PARTITION_COUNT];

inline constexpr uint64_t adjdata_id(uint32_t high, uint32_t low)
{
    return uint64_t(high) << 32 | low;
}

inline constexpr uint32_t adjdata_id_high(uint64_t id)
{
    return uint32_t(id >> 32);
}

inline constexpr uint32_t adjdata_id_low(uint64_t id)
{
    return uint32_t(id);
}

// The preference partition whose base is the id's high word, or -1.
int adjdata_pref_id(uint64_t id);

extern "C" {
// The item's row, or null (id 0 is reported as an error).
const adjdata_info* dfms_get_adjdata_info(uint64_t id);
// The item's id, or 0; *size (when not null) receives its size, 0 for an unknown name.
uint64_t dfms_get_adjdata_id(const char* name, uint32_t* size);
}
