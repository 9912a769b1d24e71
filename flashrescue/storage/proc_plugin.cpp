/*
 * Reads the partition table, finds the "platform" partition and picks the NAND procedures for
 * UBIFS or the eMMC procedures for ext4 by its filesystem type. The chosen table is copied into a
 * file-local slot and `proc_plugin` is pointed at it, so the five `fw_call_` dispatchers return -1
 * until `fw_init_proc_plugin` has succeeded once. A later failed initialisation leaves an earlier
 * plug-in installed.
 */
#include "proc_plugin.h"

#include <cstdio>

#include "emmc_upgrade.h"
#include "fw_report.h"
#include "nand_upgrade.h"

namespace {

// The initialisers follow the field order of `fw_proc_plugin`: upgrader, mkfs pre- and
// post-process, then flash pre- and post-process.
constexpr fw_proc_plugin emmc_plugin = {
    fw_emmc_flash_upgrader, fw_emmc_mkfs_preproc, fw_emmc_mkfs_postproc, fw_emmc_flash_preproc, fw_emmc_flash_postproc};
constexpr fw_proc_plugin nand_plugin = {
    fw_mtd_flash_upgrader, fw_mtd_mkfs_preproc, fw_mtd_mkfs_postproc, fw_mtd_flash_preproc, fw_mtd_flash_postproc};

fw_proc_plugin installed;
// Stays null until an initialisation succeeds; every dispatcher tests it first.
fw_proc_plugin* proc_plugin = nullptr;

// Null for every filesystem type but UBIFS and ext4.
const fw_proc_plugin* plugin_for(uint32_t fs_type)
{
    switch (fs_type) {
    case FW_FS_UBIFS:
        return &nand_plugin;
    case FW_FS_EXT4:
        return &emmc_plugin;
    default:
        return nullptr;
    }
}

}  // namespace

extern "C" int fw_init_proc_plugin(void)
{
    part_table parts;
    if (parts.read() != 0) {
        fw_report("fw_init_proc_plugin", 70, "fw_get_part_info() failed! \n");
        return -1;
    }
    const part_info* platform = parts.find("platform");
    if (platform == nullptr) {
        fw_report("fw_init_proc_plugin", 84, "no rootfs info \n");
        return -1;
    }
    const fw_proc_plugin* chosen = plugin_for(platform->fs_type);
    if (chosen == nullptr) {
        fprintf(stderr, "Not support type: %d \n", static_cast<int>(platform->fs_type));
        return -1;
    }
    // The copy is complete before the pointer is set, so a dispatcher never sees a half-filled
    // table.
    installed = *chosen;
    proc_plugin = &installed;
    return 0;
}

extern "C" int fw_call_flash_upgrader(const char* path, image_entry* kernel)
{
    // The -1 for a missing plug-in or procedure cannot be told apart from a -1 that the procedure
    // itself returns.
    if (proc_plugin == nullptr || proc_plugin->flash_upgrader == nullptr)
        return -1;
    return proc_plugin->flash_upgrader(path, kernel);
}

extern "C" int fw_call_mkfs_preproc(part_info* part, void* descriptor)
{
    if (proc_plugin == nullptr || proc_plugin->mkfs_preproc == nullptr)
        return -1;
    return proc_plugin->mkfs_preproc(part, descriptor);
}

extern "C" int fw_call_mkfs_postproc(part_info* part, image_entry* entry)
{
    if (proc_plugin == nullptr || proc_plugin->mkfs_postproc == nullptr)
        return -1;
    return proc_plugin->mkfs_postproc(part, entry);
}

extern "C" int fw_call_flash_preproc(void)
{
    if (proc_plugin == nullptr || proc_plugin->flash_preproc == nullptr)
        return -1;
    return proc_plugin->flash_preproc();
}

extern "C" int fw_call_flash_postproc(void)
{
    if (proc_plugin == nullptr || proc_plugin->flash_postproc == nullptr)
        return -1;
    return proc_plugin->flash_postproc();
}
