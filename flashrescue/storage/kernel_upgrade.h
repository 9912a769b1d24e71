// The kernel-only upgrade that both the recovery and the eMMC plug-in carry out: the kernel
// into "uImage", its length into img_info, then a cleared "snapshot". Each caller reports the
// failures in its own words.
#pragma once

#include "fw_package.h"

struct kernel_upgrade_reports {
    void (*table_unreadable)();
    void (*no_kernel_partition)();
    void (*mkfs_failed)(const char* partition);
    void (*img_info_not_updated)();
    void (*no_snapshot_partition)();
};

// The non-negative result of clearing the snapshot, or -1 after a reported failure. img_info
// changes only when it was read whole, and only after the kernel was written.
int fw_upgrade_kernel(const char* path, image_entry* kernel, const kernel_upgrade_reports& reports);
