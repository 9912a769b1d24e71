// The recovery's flash step: the kernel into "uImage", its length into img_info, then a cleared
// "snapshot" so that the camera boots afresh.
#include <unistd.h>

#include <cstdio>

#include "fs_ops.h"
#include "fw_boot_partitions.h"
#include "fw_recovery.h"

namespace {

// img_info is changed only when it was read whole: a block of undefined contents is never
// written back.
bool record_kernel_length(uint32_t kernel_size)
{
    img_info block;
    if (read_img_info(&block) != static_cast<int>(img_info_size)) {
        printf("fw_flash_upgrader(): read_img_info() failed \n");
        return false;
    }
    block.update_flag = 1;
    block.entries[img_info_kernel_entry].block_count = blocks_of(kernel_size);
    if (write_img_info(&block) != static_cast<int>(img_info_size)) {
        printf("fw_flash_upgrader(): write_img_info() failed \n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" int fw_flash_upgrader(const char* path, image_entry* table)
{
    part_table parts;
    if (parts.read() != 0) {
        printf("fw_flash_upgrader(): fw_get_part_info() failed \n");
        return -1;
    }
    part_info* kernel = parts.find("uImage");
    if (kernel == nullptr || table == nullptr) {
        printf("fw_flash_upgrader(): no uImage partition \n");
        return -1;
    }
    if (fw_part_mkfs(kernel, &table[0], path) < 0) {
        printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", kernel->name);
        return -1;
    }
    sync();
    if (!record_kernel_length(table[0].size))
        return -1;
    part_info* snapshot = parts.find("snapshot");
    if (snapshot == nullptr) {
        printf("fw_flash_upgrader(): no snapshot partition \n");
        return -1;
    }
    const int result = fw_part_mkfs(snapshot, nullptr, nullptr);
    if (result < 0) {
        printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", "snapshot");
        return -1;
    }
    return result;
}
