// The storage plug-in of cameras whose platform partition is ext4 on the eMMC.
#pragma once

#include <cstdint>

#include "fw_package.h"
#include "fw_tables.h"

extern "C" {
// Nonzero: the snapshot partition is rewritten by a full upgrade. Nothing in the program
// sets it.
extern int ss_upgrade;
// The boot vectors the snapshot post-process puts at the start of img_info.
extern const uint32_t pre_vector_data[64];

int fw_emmc_flash_preproc(void);
// `descriptor`: the new firmware's bootloader version is the zero-terminated text at byte 16.
int fw_emmc_mkfs_preproc(struct part_info* part, void* descriptor);
int fw_emmc_mkfs_postproc(struct part_info* part, struct image_entry* entry);
int fw_emmc_flash_postproc(void);
int fw_emmc_flash_upgrader(const char* path, struct image_entry* kernel);
}
