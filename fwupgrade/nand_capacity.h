// What a NAND partition can hold once its bad erase blocks are left out, and, for a UBI
// partition, the blocks UBI keeps in reserve for bad blocks to come: the tools skip a bad block
// (nandwrite, ubiformat), so an image that fits the partition's size may still not fit.
#pragma once

#include <cstdint>

struct nand_capacity {
    bool known;           // false when the device could not be opened
    uint32_t erase_size;  // bytes
    uint32_t blocks;      // in the partition
    uint32_t bad_blocks;
    uint32_t ubi_reserve;  // blocks UBI keeps for bad blocks; 0 for a raw partition
    bool first_block_bad;

    uint64_t usable_bytes() const
    {
        const uint64_t kept = uint64_t(bad_blocks) + ubi_reserve;
        return kept >= blocks ? 0 : (blocks - kept) * uint64_t(erase_size);
    }
};

// The bad-block limit of UBI's default configuration: 20 blocks in every 1024 of the chip.
constexpr uint32_t ubi_bad_blocks_per_1024 = 20;

// UBI's reserve on a partition with `bad` bad blocks, on a chip of `chip_blocks` erase blocks:
// the chip's limit (rounded up) less the bad blocks the partition already has.
constexpr uint32_t ubi_reserve_blocks(uint64_t chip_blocks, uint32_t bad)
{
    const uint64_t limit = (chip_blocks * ubi_bad_blocks_per_1024 + 1023) / 1024;
    return limit > bad ? static_cast<uint32_t>(limit - bad) : 0;
}

static_assert(ubi_reserve_blocks(2048, 0) == 40 && ubi_reserve_blocks(2048, 3) == 37);
static_assert(ubi_reserve_blocks(672, 0) == 14 && ubi_reserve_blocks(2048, 41) == 0);

// The bytes of the whole NAND chip: the sizes /proc/mtd lists, or, where the kernel shows no
// /proc/mtd, `listed_bytes` (the NAND partitions of /etc/parttab).
uint64_t nand_chip_bytes(uint64_t listed_bytes);

// Reads the partition's geometry and bad blocks (MEMGETINFO, MEMGETBADBLOCK). A device that is
// not an MTD device (a plain file) counts as `partition_bytes` of good 128 KiB blocks.
nand_capacity read_nand_capacity(const char* device, uint64_t partition_bytes, bool ubi, uint64_t chip_bytes);
