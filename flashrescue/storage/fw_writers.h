// The four writers: each writes one package image into a partition, or formats it when it is
// given no image, after honouring the record's mkfs_skip.
#pragma once

#include "fw_package.h"
#include "fw_tables.h"

extern "C" {
int fw_mkfs_raw(struct part_info* part, struct image_entry* entry, const char* path);
int fw_mkfs_ext4(struct part_info* part, struct image_entry* entry, const char* path);
int fw_mkfs_mtd(struct part_info* part, struct image_entry* entry, const char* path);
int fw_mkfs_ubifs(struct part_info* part, struct image_entry* entry, const char* path);
}
