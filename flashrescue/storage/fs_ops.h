// The operations on one partition, chosen by its filesystem type: write an image into it or
// format it, mount it, unmount it.
#pragma once

#include "fw_package.h"
#include "fw_tables.h"

extern "C" {

// Writes the image (when `entry` and `path` are given and the size is not 0) or formats the
// partition; 0 or -1.
typedef int (*fs_mkfs_handler)(struct part_info* part, struct image_entry* entry, const char* path);
// 0 when mounted or already mounted, -1 otherwise.
typedef int (*fs_mount_handler)(struct part_info* part, unsigned long flags);
// 0 or a negative value.
typedef int (*fs_umount_handler)(struct part_info* part);

int fw_part_mkfs(struct part_info* part, struct image_entry* entry, const char* path);
int fw_part_mount(struct part_info* part, unsigned long flags);
int fw_part_umount(struct part_info* part);

// Mount or unmount the first /etc/parttab record whose mount point is `mount_point`.
int fw_mount_by_path(const char* mount_point, unsigned long flags);
int fw_umount_by_path(const char* mount_point);
}

// The table of operations, indexed by operation, then by fs_type. Types without a mount
// operation (raw, mtd) have null entries there.
struct fs_operations {
    fs_mkfs_handler mkfs_func[4];
    fs_mount_handler mount_func[4];
    fs_umount_handler umount_func[4];
};

extern const fs_operations fs_ops;
