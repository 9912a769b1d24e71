// The recovery's flash step: the kernel into "uImage", its length into img_info, then a cleared
// "snapshot" so that the camera boots afresh. Reports go to standard output.
#include <cstdio>

#include "fw_recovery.h"
#include "kernel_upgrade.h"

namespace {

constexpr kernel_upgrade_reports recovery_reports = {
    [] { printf("fw_flash_upgrader(): fw_get_part_info() failed \n"); },
    [] { printf("fw_flash_upgrader(): no uImage partition \n"); },
    [](const char* partition) { printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", partition); },
    [] { printf("fw_flash_upgrader(): img_info not updated \n"); },
    [] { printf("fw_flash_upgrader(): no snapshot partition \n"); },
};

}  // namespace

extern "C" int fw_flash_upgrader(const char* path, image_entry* table)
{
    return fw_upgrade_kernel(path, table, recovery_reports);
}
