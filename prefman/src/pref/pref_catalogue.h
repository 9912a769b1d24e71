// The compiled-in catalogue of the preference store: partitions, their items, their
// places on the eMMC and their default images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pref_layout.h"

inline constexpr uint32_t PREF_MAGIC = 0x00330033u;
inline constexpr uint32_t PREF_HEADER_SIZE = 512;
inline constexpr uint32_t NVD_SECTOR_SIZE = 512;

enum : unsigned { NVD_COPY_MAIN = 0, NVD_COPY_BACKUP = 1, NVD_COPY_MIRROR = 2, NVD_COPY_COUNT = 3 };

struct pref_item {
    char name[80];
    uint32_t offset;  // from the start of the record, so the first item sits at 512
    uint32_t size;
};
static_assert(sizeof(pref_item) == 88);

struct pref_partition {
    char name[20];
    int32_t nvd_id;
    const unsigned char* default_data;
    uint32_t size;
    const pref_item* items;
};

struct nvd_copy {
    char path[40];   // empty when the copy does not exist
    uint32_t start;  // first 512-byte sector
    uint32_t count;  // sectors reserved
};
static_assert(sizeof(nvd_copy) == 48);

struct nvd_device {
    char name[40];
    nvd_copy copies[NVD_COPY_COUNT];
};
static_assert(sizeof(nvd_device) == 184);

// The first 512 bytes of every record, on the device, in files and in the RAM window.
struct pref_header {
    uint32_t magic;
    uint32_t crc;
    uint32_t size;
    unsigned char reserved[500];
};
static_assert(sizeof(pref_header) == PREF_HEADER_SIZE);
static_assert(offsetof(pref_header, crc) == 4 && offsetof(pref_header, size) == 8);

extern const pref_partition pref_partition_table[PREF_PARTITION_COUNT];
extern const nvd_device nvd_device_table[PREF_PARTITION_COUNT];

// Item catalogues, each ended by the "end" row.
extern const pref_item pref_items_app[];
extern const pref_item pref_items_app_restore[];
extern const pref_item pref_items_line[];
extern const pref_item pref_items_sysrw[];
extern const pref_item pref_items_adj_sys[];
extern const pref_item pref_items_adj_cap[];
extern const pref_item pref_items_adj_iq[];
extern const pref_item pref_items_adj_vfpn[];
extern const pref_item pref_items_adj_cs[];
extern const pref_item pref_items_adj_dpc[];
extern const pref_item pref_items_adj_dpc2[];

// Default images: magic bytes set, crc and size 0, prepared before main runs.
extern unsigned char pref_default_app[29832];
extern unsigned char pref_default_app_restore[43876];
extern unsigned char pref_default_line[2560];
extern unsigned char pref_default_sysrw[1620];
extern unsigned char pref_default_adj_sys[3584];
extern unsigned char pref_default_adj_cap[3584];
extern unsigned char pref_default_adj_iq[3584];
extern unsigned char pref_default_adj_vfpn[24064];
extern unsigned char pref_default_adj_cs[64000];
extern unsigned char pref_default_adj_dpc[5246976];
extern unsigned char pref_default_adj_dpc2[1049600];

// The factory values of the "app" partition, applied to its default image.
struct pref_factory_value {
    uint32_t offset;
    uint32_t size;  // 1, 2 or 4 bytes, stored little-endian
    uint32_t value;
};
extern const pref_factory_value pref_app_factory_values[];
extern const size_t pref_app_factory_value_count;

extern "C" {
const char* pid_get_name(unsigned id);
const unsigned char* pref_get_default(unsigned id, uint32_t* size);
int pref_dump_items(unsigned id);
const pref_item* pref_find_item(unsigned id, uint32_t offset);
}
