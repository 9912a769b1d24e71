/*
 * Performs the kernel-only upgrade in a fixed order. The kernel image is written into the "uImage"
 * record, flushed with sync, and its length recorded in img_info; only then is "snapshot" cleared
 * by a write with no image. Any step that fails is reported through the caller's hooks and ends
 * the upgrade with -1.
 */
#include "kernel_upgrade.h"

#include <unistd.h>

#include "fs_ops.h"
#include "fw_boot_partitions.h"

namespace {

bool record_kernel_length(uint32_t kernel_size)
{
    img_info block;
    // A short read or short write counts as failure, so a partly read block is never written back.
    if (read_img_info(&block) != static_cast<int>(img_info_size))
        return false;
    block.update_flag = 1;
    block.entries[img_info_kernel_entry].block_count = blocks_of(kernel_size);
    return write_img_info(&block) == static_cast<int>(img_info_size);
}

}  // namespace

int fw_upgrade_kernel(const char* path, image_entry* kernel, const kernel_upgrade_reports& reports)
{
    part_table parts;
    if (parts.read() != 0) {
        reports.table_unreadable();
        return -1;
    }
    part_info* kernel_partition = parts.find("uImage");
    if (kernel_partition == nullptr || kernel == nullptr) {
        reports.no_kernel_partition();
        return -1;
    }
    if (fw_part_mkfs(kernel_partition, kernel, path) < 0) {
        reports.mkfs_failed(kernel_partition->name);
        return -1;
    }
    sync();
    if (!record_kernel_length(kernel->size)) {
        reports.img_info_not_updated();
        return -1;
    }
    part_info* snapshot = parts.find("snapshot");
    if (snapshot == nullptr) {
        reports.no_snapshot_partition();
        return -1;
    }
    const int result = fw_part_mkfs(snapshot, nullptr, nullptr);
    if (result < 0) {
        reports.mkfs_failed("snapshot");
        return -1;
    }
    return result;
}
