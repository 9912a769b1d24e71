// The storage plug-in: the five procedures of a full upgrade for one kind of storage, chosen
// by the filesystem type of the camera's platform partition, and the dispatchers that call
// through it.
#pragma once

#include "fw_package.h"
#include "fw_tables.h"

extern "C" {

struct fw_proc_plugin {
    int (*flash_upgrader)(const char* path, struct image_entry* kernel);
    int (*mkfs_preproc)(struct part_info* part, void* descriptor);
    int (*mkfs_postproc)(struct part_info* part, struct image_entry* entry);
    int (*flash_preproc)(void);
    int (*flash_postproc)(void);
};

// 0 when a plug-in was installed (eMMC for an ext4 platform, NAND for UBIFS), -1 otherwise.
int fw_init_proc_plugin(void);

// Each calls the installed plug-in's procedure, or gives -1 when there is none.
int fw_call_flash_upgrader(const char* path, struct image_entry* kernel);
int fw_call_mkfs_preproc(struct part_info* part, void* descriptor);
int fw_call_mkfs_postproc(struct part_info* part, struct image_entry* entry);
int fw_call_flash_preproc(void);
int fw_call_flash_postproc(void);
}
