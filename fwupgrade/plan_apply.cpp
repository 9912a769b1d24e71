// A checked plan, applied in the order the procedures' shared state needs: the flash
// pre-process, then every partition (pre-process, write or format, post-process), then the
// flash post-process.
#include <cstdio>
#include <cstring>

#include "carry_over.h"
#include "fs_ops.h"
#include "full_upgrade.h"
#include "partition_mounts.h"
#include "proc_plugin.h"
#include "rw_files.h"

namespace {

constexpr const char* step_names[] = {"write", "write or keep", "keep", "format"};

// The package's bootloader version is kept in its header's reserved bytes (fwpack
// --bootloader).
upgrade_descriptor descriptor_of(const package_contents& package)
{
    upgrade_descriptor descriptor;
    memset(&descriptor, 0, sizeof descriptor);
    snprintf(descriptor.tool, sizeof descriptor.tool, "fwupgrade");
    memcpy(descriptor.bootloader_version, package.bootloader_version, sizeof descriptor.bootloader_version);
    return descriptor;
}

const part_info* find(const upgrade_plan& plan, const char* name)
{
    for (int i = 0; i < plan.count; ++i)
        if (strcmp(plan.partitions[i].part->name, name) == 0)
            return plan.partitions[i].part;
    return nullptr;
}

// Whether the procedure's own decision (its pre-process sets mkfs_skip to keep a partition)
// is the plan's: a partition is never rewritten or formatted where the plan said keep.
bool as_planned(const planned_partition& entry, bool kept)
{
    if (entry.step == plan_step::write_or_keep || kept == (entry.step == plan_step::keep))
        return true;
    fprintf(stderr, "fwupgrade: %s: the procedure would %s it where the plan says %s: stopped\n", entry.part->name,
        kept ? "keep" : "rewrite", step_names[static_cast<int>(entry.step)]);
    return false;
}

struct partition_result {
    bool go_on;     // false: the upgrade stops here
    bool complete;  // the partition got what the plan said
};

partition_result upgrade_partition(
    planned_partition& entry, upgrade_plan& plan, upgrade_descriptor& descriptor, carry_over* carry)
{
    part_info* part = entry.part;
    image_entry* image = entry.image_number >= 0 ? &plan.package.table[entry.image_number] : nullptr;
    if (fw_call_mkfs_preproc(part, &descriptor) < 0) {
        fprintf(stderr, "fwupgrade: %s: the pre-process failed\n", part->name);
        return {false, false};
    }
    const bool nand_rw = plan.kind == storage_kind::nand && strcmp(part->name, "rw") == 0;
    if (nand_rw && !rw_files_reached_ram(*part))
        return {false, false};
    if (nand_rw && carry != nullptr)
        carry_over_keep_rw_files(*carry);
    const bool kept = part->mkfs_skip != 0;
    if (!as_planned(entry, kept))
        return {false, false};
    if (kept)
        printf("fwupgrade: %s: kept\n", part->name);
    else if (image != nullptr && image->size != 0)
        printf("fwupgrade: %s: %s, %u bytes\n", part->name, part->img_name, image->size);
    else
        printf("fwupgrade: %s: formatted\n", part->name);
    if (fw_part_mkfs(part, image, plan.package.path) < 0) {
        fprintf(stderr, "fwupgrade: %s: writing failed\n", part->name);
        return {false, false};
    }
    bool post_processed = fw_call_mkfs_postproc(part, image) >= 0;
    if (!post_processed)
        fprintf(stderr, "fwupgrade: %s: the post-process failed\n", part->name);
    if (nand_rw && !rw_files_came_back())
        post_processed = false;
    if (carry != nullptr && !kept && image != nullptr && image->size != 0)
        carry_over_record_image(*carry, part->name, image->size);
    return {true, post_processed};
}

// After the first write nothing the procedure held only in RAM may be lost on the way out: the
// bootloader table page goes back now; the read-write files stay carried for the next run.
bool stop_after_writes(carry_over* carry)
{
    if (carry != nullptr) {
        if (carry_over_put_back_table(*carry))
            fprintf(stderr, "fwupgrade: the bootloader table page holds the carried copy\n");
        else
            fprintf(stderr, "fwupgrade: the bootloader table could not be put back now: the next run does it\n");
        fprintf(stderr, "fwupgrade: %s keeps what the procedure held in RAM for the next run\n", carry->folder);
    }
    fprintf(stderr, "fwupgrade: the upgrade stopped part-way: run it again with the same package\n");
    return false;
}

}  // namespace

carry_over carry_over_of(const upgrade_plan& plan)
{
    const part_info* adjust = find(plan, "adjust");
    return carry_over_for(plan.package.path, adjust != nullptr ? adjust->dev : nullptr, plan.package.size,
        plan.package.table, plan.package.count);
}

bool apply_plan(upgrade_plan& plan)
{
    if (fw_init_proc_plugin() != 0) {
        fprintf(stderr, "fwupgrade: this camera's storage has no upgrade plug-in: nothing was written\n");
        return false;
    }
    if (!unmount_partitions_to_write(plan))
        return false;
    carry_over carry{};
    carry_over* nand_carry = nullptr;
    if (plan.kind == storage_kind::nand) {
        carry = carry_over_of(plan);
        if (!carry_over_resume(carry))
            return false;
        nand_carry = &carry;
    }
    if (fw_call_flash_preproc() < 0) {
        fprintf(stderr, "fwupgrade: the flash pre-process failed: no partition was touched\n");
        return false;
    }
    if (nand_carry != nullptr)
        carry_over_keep_table(*nand_carry);

    upgrade_descriptor descriptor = descriptor_of(plan.package);
    bool complete = true;
    for (int i = 0; i < plan.count; ++i) {
        const partition_result result = upgrade_partition(plan.partitions[i], plan, descriptor, nand_carry);
        if (!result.go_on)
            return stop_after_writes(nand_carry);
        complete = complete && result.complete;
    }
    if (fw_call_flash_postproc() < 0) {
        fprintf(stderr, "fwupgrade: the flash post-process failed\n");
        return stop_after_writes(nand_carry);
    }
    if (!complete) {
        fprintf(stderr, "fwupgrade: not every partition got what the plan said: run it again with the same package\n");
        return false;
    }
    if (nand_carry != nullptr)
        carry_over_clear(*nand_carry);
    printf("fwupgrade: done\n");
    return true;
}
