// Mounting and unmounting one partition: ext4 on a block device, or the first UBIFS volume of
// an MTD device attached to UBI. A mounted-check over /proc/mounts makes both directions
// idempotent.
#pragma once

#include "fw_tables.h"

extern "C" {
// 1 when /proc/mounts lists a mount of `fs_type` ("ext4", "ubifs") on exactly `mount_point`,
// 0 when not, -1 when the table cannot be read.
int is_mounted(const char* fs_type, const char* mount_point);

int fw_mount_mtd_ubifs(struct part_info* part, unsigned long flags);
int fw_mount_ext4(struct part_info* part, unsigned long flags);
// 0, or the negative result of the detaching unmount when even that failed.
int fw_umount_mtd_ubifs(struct part_info* part);
// Always 0.
int fw_umount_ext4(struct part_info* part);
}

// The number of a UBI device node ("/dev/ubi2" gives 2): the decimal number after its first
// eight characters. -1 for a node text too short to hold one.
int fw_ubi_device_number(const char* node);

// Whether a UBIFS record names its UBI device node; reports the record that does not.
bool fw_has_ubi_node(const part_info& part, const char* operation);
