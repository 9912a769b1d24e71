#include "full_upgrade.h"

#include <cstdio>
#include <cstring>

#include "carry_over.h"
#include "fs_ops.h"
#include "fw_package.h"
#include "fw_tables.h"
#include "fw_verify.h"
#include "proc_plugin.h"

namespace {

struct package_contents {
    char path[fw_path_size];
    meta header;
    image_entry table[fw_max_images];
    uint32_t count;
};

// The package's bootloader version is kept in its header's reserved bytes (fwpack
// --bootloader); an empty text when it carries none.
upgrade_descriptor descriptor_of(const meta& header)
{
    upgrade_descriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    snprintf(descriptor.tool, sizeof descriptor.tool, "fwupgrade");
    memcpy(descriptor.bootloader_version, header.reserved, sizeof descriptor.bootloader_version - 1);
    return descriptor;
}

// The partition's image in the package, or null when the package carries none for it.
image_entry* image_of(const part_info& part, package_contents& package)
{
    int index = -1;
    if (part.img_name == nullptr || fw_get_image_num(part.img_name, &index) != 0 || index < 0 ||
        static_cast<uint32_t>(index) >= package.count)
        return nullptr;
    return &package.table[index];
}

// One partition in the order the plug-in needs: pre-process, write or format, post-process.
// A failed pre-process or write ends the upgrade; a failed post-process is reported and the
// upgrade goes on, so that the partitions after it still get their data back.
bool upgrade_partition(
    part_info& part, package_contents& package, upgrade_descriptor& descriptor, const carry_over* carry, bool& all_good)
{
    image_entry* image = image_of(part, package);
    if (fw_call_mkfs_preproc(&part, &descriptor) < 0) {
        fprintf(stderr, "fwupgrade: %s: the pre-process failed\n", part.name);
        return false;
    }
    if (carry != nullptr && strcmp(part.name, "rw") == 0)
        carry_over_keep_rw_files(*carry);
    if (part.mkfs_skip != 0)
        printf("fwupgrade: %s: kept\n", part.name);
    else if (image != nullptr)
        printf("fwupgrade: %s: %s, %u bytes\n", part.name, part.img_name, image->size);
    else
        printf("fwupgrade: %s: no image in the package, formatted\n", part.name);
    if (fw_part_mkfs(&part, image, package.path) < 0) {
        fprintf(stderr, "fwupgrade: %s: writing failed\n", part.name);
        return false;
    }
    if (fw_call_mkfs_postproc(&part, image) < 0) {
        fprintf(stderr, "fwupgrade: %s: the post-process failed\n", part.name);
        all_good = false;
    }
    return true;
}

}  // namespace

int fw_full_upgrade(const full_upgrade_request& request)
{
    package_contents package{};
    if (!fw_package_path(request.package, package.path)) {
        fprintf(stderr, "fwupgrade: the package name is too long\n");
        return 1;
    }
    printf("fwupgrade: verifying %s\n", package.path);
    const int verified = fw_verify_package(package.path, request.expected_project, 1);
    fputc('\n', stderr);
    if (verified != 0) {
        fprintf(stderr, "fwupgrade: %s does not verify: nothing was written\n", package.path);
        return 1;
    }
    if (fw_get_info(package.path, &package.header, package.table, &package.count) != 0) {
        fprintf(stderr, "fwupgrade: %s cannot be read\n", package.path);
        return 1;
    }
    if (fw_init_proc_plugin() != 0) {
        fprintf(stderr, "fwupgrade: this camera's storage has no upgrade plug-in\n");
        return 1;
    }
    part_table parts;
    if (parts.read() != 0) {
        fprintf(stderr, "fwupgrade: /etc/parttab cannot be read\n");
        return 1;
    }
    upgrade_descriptor descriptor = descriptor_of(package.header);
    // The NAND procedure keeps some of what it rewrites only in RAM: copies beside the package
    // carry it across a power cut.
    const part_info* platform = parts.find("platform");
    const carry_over carry = carry_over_beside(package.path);
    const carry_over* nand_carry = platform != nullptr && platform->fs_type == FW_FS_UBIFS ? &carry : nullptr;
    if (nand_carry != nullptr && !carry_over_restore(*nand_carry)) {
        fprintf(stderr, "fwupgrade: the carried bootloader table cannot be put back: nothing was written\n");
        return 1;
    }
    bool all_good = true;
    if (fw_call_flash_preproc() < 0) {
        fprintf(stderr, "fwupgrade: the flash pre-process failed; going on without what it prepares\n");
        all_good = false;
    } else if (nand_carry != nullptr) {
        carry_over_keep_table(*nand_carry);
    }
    for (int i = 0; i < parts.count(); ++i)
        if (!upgrade_partition(parts.records()[i], package, descriptor, nand_carry, all_good))
            return 1;
    if (fw_call_flash_postproc() < 0) {
        fprintf(stderr, "fwupgrade: the flash post-process failed\n");
        all_good = false;
    }
    if (all_good && nand_carry != nullptr)
        carry_over_clear(*nand_carry);
    printf("fwupgrade: %s\n", all_good ? "done" : "done, with failures");
    return all_good ? 0 : 1;
}
