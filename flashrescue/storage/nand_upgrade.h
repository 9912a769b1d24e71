// The storage plug-in of cameras whose platform partition is UBIFS on raw NAND flash. Its
// central object is the bootloader image table, kept in page 63 of /dev/mtd0 behind the
// initial program loader (IPL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw_package.h"
#include "fw_tables.h"

extern "C" {

struct __attribute__((packed, aligned(4))) bld_img_tbl {
    uint32_t word0;
    uint32_t word1;
    uint32_t word2;
    uint32_t ipl_image_size;
    uint32_t word4;
    uint32_t word5;
    uint32_t pnlbl_image_size;
    uint32_t word7;
    uint32_t word8;
    uint32_t kernel_image_size;
    uint32_t words[117];
    uint32_t last_word;
};

int fw_mtd_flash_preproc(void);
int fw_mtd_mkfs_preproc(struct part_info* part, void* unused);
int fw_mtd_mkfs_postproc(struct part_info* part, struct image_entry* entry);
int fw_mtd_flash_postproc(void);
int fw_mtd_flash_upgrader(const char* path, struct image_entry* kernel);

// The table's last word, read from the device; `unused` has no effect. 0 or -1.
int fw_mtd_get_tbl_word(uint32_t* word, int unused);
// Writes a new last word into the table on the device. 0 or -1.
int fw_mtd_set_tbl_word(uint32_t word);
}

static_assert(sizeof(bld_img_tbl) == 512);
static_assert(offsetof(bld_img_tbl, ipl_image_size) == 12 && offsetof(bld_img_tbl, pnlbl_image_size) == 24);
static_assert(offsetof(bld_img_tbl, kernel_image_size) == 36 && offsetof(bld_img_tbl, words) == 40);
static_assert(offsetof(bld_img_tbl, last_word) == 508);

// The words the flash post-process sets to fixed values (1, 2, 4, 5, 7 and 8).
void nand_set_fixed_words(bld_img_tbl& table);

// The IPL shares the first erase block with the table page: a new table page needs the block
// erased, so the IPL is saved, the device erased and the IPL written back. False when a
// command failed.
bool nand_rewrite_ipl();

constexpr size_t nand_page_size = 2048;
constexpr uint32_t nand_table_page = 63;
constexpr uint32_t nand_ipl_size = 129024;  // the first 63 pages of /dev/mtd0
constexpr uint32_t nand_kernel_alignment = 131072;

// Rounded up to a multiple of `multiple`; a size with no such multiple below 4 GiB gets the
// largest one there is, never a small number from a wrap-around.
constexpr uint32_t round_up(uint64_t value, uint32_t multiple)
{
    const uint64_t up = (value + multiple - 1) / multiple * multiple;
    const uint64_t largest = uint64_t(UINT32_MAX) / multiple * multiple;
    return static_cast<uint32_t>(up < largest ? up : largest);
}

// The kernel's size as the bootloader wants it: whole 128 KiB blocks and one block more.
constexpr uint32_t aligned_kernel_size(uint32_t size)
{
    return round_up(uint64_t(round_up(size, nand_kernel_alignment)) + nand_kernel_alignment, nand_kernel_alignment);
}

static_assert(round_up(1, 2048) == 2048 && round_up(2048, 2048) == 2048 && round_up(2049, 2048) == 4096);
static_assert(aligned_kernel_size(1) == 262144 && aligned_kernel_size(131072) == 262144);
static_assert(aligned_kernel_size(131073) == 393216);
static_assert(round_up(UINT32_MAX, 2048) == 0xFFFFF800 && aligned_kernel_size(0xFFFDFDFD) == 0xFFFE0000);
