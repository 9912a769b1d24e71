// The firmware package: a 64-byte header, a table of 24-byte image entries, then the image
// data, all integers 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct __attribute__((packed, aligned(4))) meta {
    char magic[4];       // "QRN" and a zero byte, or "KRX5"
    char ver_user[8];    // text; readers force byte 11 of the header to zero
    char ver_proj[16];   // text; readers force byte 27 to zero
    char ver_date[16];   // text; readers force byte 43 to zero
    uint32_t num_image;  // 1 to 15 in a valid package
    unsigned char reserved[16];
};

struct __attribute__((packed, aligned(4))) image_entry {
    uint32_t size;    // bytes of image data
    uint32_t crc32;   // package checksum of the data (see fw_crc32_update)
    uint32_t offset;  // absolute offset of the data in the package file
    uint32_t magic;   // fixed by the entry's index (fw_entry_magic)
    unsigned char reserved[8];
};

// Reads the header and, when both `table_out` and `count_out` are given and the count is
// not 0, `num_image` entries into `table_out` (room for 15). 0 or -1.
int fw_get_info(const char* path, struct meta* meta_out, struct image_entry* table_out, uint32_t* count_out);
int fw_get_meta_header(const char* path, struct meta* meta_out);

// Copy a version text of the header into `buf`; -1 when the header cannot be read or the
// buffer is too small (then it is left untouched).
int fw_get_ver_user(const char* path, char* buf, int len);
int fw_get_ver_proj(const char* path, char* buf, int len);
int fw_get_ver_date(const char* path, char* buf, int len);
// ver_proj, "_DSP_X_", ver_date.
int fw_get_ver_full(const char* path, char* buf, int len);
}

static_assert(sizeof(meta) == 64);
static_assert(offsetof(meta, ver_user) == 4 && offsetof(meta, ver_proj) == 12 && offsetof(meta, ver_date) == 28);
static_assert(offsetof(meta, num_image) == 44 && offsetof(meta, reserved) == 48);
static_assert(sizeof(image_entry) == 24);
static_assert(offsetof(image_entry, crc32) == 4 && offsetof(image_entry, offset) == 8);
static_assert(offsetof(image_entry, magic) == 12 && offsetof(image_entry, reserved) == 16);

// A package holds at most this many images; readers keep room for all of them.
constexpr uint32_t fw_max_images = 15;
constexpr size_t fw_path_size = 1024;
constexpr char fw_card_directory[] = "/mnt/mmc";

// The magic word of entry `index`: it repeats every eight entries.
constexpr uint32_t fw_entry_magic(uint32_t index)
{
    const uint32_t shift = (index % 8) * 4;
    return (0xFFFFFFFFu >> shift) | (0x87654321u << shift);
}

static_assert(fw_entry_magic(0) == 0xFFFFFFFFu && fw_entry_magic(1) == 0x7FFFFFFFu);
static_assert(fw_entry_magic(2) == 0x65FFFFFFu && fw_entry_magic(3) == 0x543FFFFFu);
static_assert(fw_entry_magic(4) == 0x4321FFFFu && fw_entry_magic(5) == 0x32100FFFu);
static_assert(fw_entry_magic(6) == 0x210000FFu && fw_entry_magic(7) == 0x1000000Fu);
static_assert(fw_entry_magic(9) == 0x7FFFFFFFu);

// A package name without "/" lies in the card's mount directory. Writes the path to open
// into `path`; false when it does not fit (then `path` holds as much as fits).
[[nodiscard]] bool fw_package_path(const char* name, char (&path)[fw_path_size]);

// Whether the header's magic is one of the two package magics.
bool fw_has_package_magic(const meta& header);
