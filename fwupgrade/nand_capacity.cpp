/*
 * Measures how much a NAND partition can really hold. nand_chip_bytes totals the chip's size from
 * /proc/mtd. read_nand_capacity takes the partition's erase size and size from MEMGETINFO when the
 * device is an MTD device, counts its bad blocks, and for UBI subtracts the reserve computed from
 * the chip's total blocks, not the partition's.
 */
#include "nand_capacity.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "unique_fd.h"
#include "unique_file.h"

namespace {

// Used only when the device is not an MTD device.
constexpr uint32_t default_erase_size = 128 * 1024;  // the camera's NAND

}  // namespace

uint64_t nand_chip_bytes(uint64_t listed_bytes)
{
    const UniqueFile table(fopen("/proc/mtd", "re"));
    if (!table)
        return listed_bytes;
    uint64_t total = 0;
    char line[256];
    while (fgets(line, sizeof line, table.get()) != nullptr) {
        unsigned number = 0;
        uint64_t size = 0;
        // The /proc/mtd sizes are hex. The header line fails to match and is skipped.
        if (sscanf(line, "mtd%u: %" SCNx64, &number, &size) == 2)
            total += size;
    }
    // An empty or unmatched table falls back to `listed_bytes`, as a missing one does.
    return total != 0 ? total : listed_bytes;
}

nand_capacity read_nand_capacity(const char* device, uint64_t partition_bytes, bool ubi, uint64_t chip_bytes)
{
    // `known` stays false, with zero blocks, for a device that cannot be opened.
    nand_capacity capacity{false, default_erase_size, 0, 0, 0, false};
    const UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return capacity;
    capacity.known = true;
    mtd_info_user info{};
    const bool is_mtd = ioctl(fd.get(), MEMGETINFO, &info) == 0 && info.erasesize != 0;
    if (is_mtd) {
        capacity.erase_size = info.erasesize;
        partition_bytes = info.size;
    }
    // Integer division drops a trailing partial block.
    capacity.blocks = static_cast<uint32_t>(partition_bytes / capacity.erase_size);
    // Bad blocks are queried only on an MTD device; a plain file counts none.
    for (uint32_t block = 0; is_mtd && block < capacity.blocks; ++block) {
        loff_t offset = loff_t(block) * capacity.erase_size;
        if (ioctl(fd.get(), MEMGETBADBLOCK, &offset) > 0) {
            ++capacity.bad_blocks;
            capacity.first_block_bad = capacity.first_block_bad || block == 0;
        }
    }
    if (ubi)
        capacity.ubi_reserve = ubi_reserve_blocks(chip_bytes / capacity.erase_size, capacity.bad_blocks);
    return capacity;
}
