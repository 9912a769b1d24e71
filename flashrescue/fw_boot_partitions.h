// The camera body's boot partitions and versions: the bootloader and board version checks,
// the write protection of the two eMMC boot partitions, and the image-information block at
// the start of the first one.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One boot image the boot ROM loads.
struct __attribute__((packed, aligned(4))) img_info_entry {
    uint32_t start_block;
    uint32_t block_count;  // 512-byte blocks
    uint32_t mem_addr;
    char name[20];
};

// The 512 bytes at block 0 of /dev/mmcblk0boot0.
struct __attribute__((packed, aligned(4))) img_info {
    uint32_t vector[64];
    char chip_name[8];
    char board_name[12];
    char revision[8];
    uint32_t count;
    struct img_info_entry entries[4];
    unsigned char reserved1[32];
    uint8_t update_flag;
    unsigned char reserved2[63];
};

// 0 when `img_name` is "bootloader.bin" and the installed bootloader version begins with
// `fw_version`; 1 when it is another image or the version file is missing; otherwise nonzero.
int fw_check_bootloader_version(const char* img_name, const char* fw_version);
// The board version word of the body, or -1.
int read_board_version(void);
const char* board_version_name(int value);
// 0 when the body's board version is the one /etc/bd.conf names, else 1.
int fw_check_board_version(void);
// boot: 0 for boot0, otherwise boot1. 0 when the switch reads the wanted value, -1 after a
// time-out.
int set_boot_force_ro(int boot, int read_only);
// 512 or -1.
int read_img_info(void* block);
int write_img_info(const void* block);
}

// The installed bootloader's version (line 5 of /etc/version.info); false when it cannot be read.
bool read_installed_bootloader_version(char* version, size_t size);

static_assert(sizeof(img_info_entry) == 32);
static_assert(sizeof(img_info) == 512);
static_assert(offsetof(img_info, chip_name) == 256 && offsetof(img_info, board_name) == 264);
static_assert(offsetof(img_info, revision) == 276 && offsetof(img_info, count) == 284);
static_assert(offsetof(img_info, entries) == 288 && offsetof(img_info, reserved1) == 416);
static_assert(offsetof(img_info, update_flag) == 448);
static_assert(offsetof(img_info, entries) + sizeof(img_info_entry) + offsetof(img_info_entry, block_count) == 324);

constexpr size_t img_info_size = sizeof(img_info);
// The kernel's entry and the number of 512-byte blocks an image of `size` bytes fills.
constexpr int img_info_kernel_entry = 1;
constexpr uint32_t blocks_of(uint32_t size)
{
    return static_cast<uint32_t>((uint64_t(size) + 511) / 512);
}
