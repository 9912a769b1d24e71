/*
 * Builds the upgrade plan. make_plan reads the package header and image table, /etc/parttab and
 * /etc/imagetab, and takes the storage kind from the platform partition's file system. It then
 * gives each partition an image number and a step, and print_plan describes the result one line
 * per partition. An image's position in /etc/imagetab links a partition to its package entry, and
 * the partition rules decide whether it is written, kept or formatted. The planned entries point
 * into plan.parts, so they hold only while that table is unchanged.
 */
#include "upgrade_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The image names of /etc/imagetab, in package order, released on every path out.
class image_names {
public:
    image_names() = default;
    image_names(const image_names&) = delete;
    image_names& operator=(const image_names&) = delete;
    ~image_names()
    {
        for (int i = 0; i < count_; ++i)
            free(names_[i]);  // the reader's heap copies
    }

    // count_ goes in as the capacity and comes back as the number of names read. On failure it is
    // set to 0, so number_of finds nothing and the destructor frees nothing.
    bool read()
    {
        count_ = static_cast<int>(fw_max_images);
        if (fw_get_image_info(names_, &count_) == 0)
            return true;
        count_ = 0;
        return false;
    }

    // The package number of `name`, or -1.
    int number_of(const char* name) const
    {
        // A null name, as for a partition with no image, never matches, and neither does a null
        // slot.
        for (int i = 0; name != nullptr && i < count_; ++i)
            if (names_[i] != nullptr && strcmp(names_[i], name) == 0)
                return i;
        return -1;
    }

private:
    char* names_[fw_max_images] = {};
    int count_ = 0;
};

bool card_mark_present()
{
    return access(card_mark_path, R_OK) == 0;
}

// With no rule, or with a kept_with_card_mark rule and no card mark, the image alone decides:
// write when there is one, format when not. Only kept_when_same_version can give write_or_keep.
plan_step step_of(storage_kind kind, const part_info& part, bool has_image)
{
    const partition_rule* rule = partition_rule_of(kind, part.name);
    const partition_fate fate = rule != nullptr ? rule->fate : partition_fate::boot;
    if (rule != nullptr && fate == partition_fate::kept)
        return plan_step::keep;
    if (rule != nullptr && fate == partition_fate::kept_with_card_mark && card_mark_present())
        return plan_step::keep;
    if (rule != nullptr && fate == partition_fate::kept_when_same_version)
        return has_image ? plan_step::write_or_keep : plan_step::format;
    return has_image ? plan_step::write : plan_step::format;
}

const char* kind_name(storage_kind kind)
{
    return kind == storage_kind::nand ? "NAND" : "eMMC";
}

}  // namespace

bool format_permission::allows(const char* name) const
{
    for (int i = 0; name != nullptr && i < count; ++i)
        if (strcmp(names[i], name) == 0)
            return true;
    return false;
}

bool make_plan(upgrade_plan& plan)
{
    package_contents& package = plan.package;
    struct stat st;
    if (stat(package.path, &st) != 0 ||
        fw_get_info(package.path, &package.header, package.table, &package.count) != 0 || package.count == 0 ||
        package.count > fw_max_images) {
        fprintf(stderr, "fwupgrade: %s cannot be read: nothing was written\n", package.path);
        return false;
    }
    package.size = static_cast<uint64_t>(st.st_size);
    // The last byte is set to the terminator, so a reserved field without one still gives a string
    // of at most 15 characters.
    memcpy(package.bootloader_version, package.header.reserved, sizeof package.bootloader_version - 1);
    package.bootloader_version[sizeof package.bootloader_version - 1] = '\0';

    if (plan.parts.read() != 0) {
        fprintf(stderr, "fwupgrade: /etc/parttab cannot be read: nothing was written\n");
        return false;
    }
    const part_info* platform = plan.parts.find("platform");
    if (platform == nullptr || (platform->fs_type != FW_FS_EXT4 && platform->fs_type != FW_FS_UBIFS)) {
        fprintf(stderr,
            "fwupgrade: /etc/parttab has no platform partition of ext4 (eMMC) or UBIFS (NAND): this camera's "
            "storage has no upgrade procedure; nothing was written\n");
        return false;
    }
    plan.kind = platform->fs_type == FW_FS_UBIFS ? storage_kind::nand : storage_kind::emmc;

    image_names names;
    // A failed read of /etc/imagetab does not stop the plan: every partition then finds no image
    // number and is planned as kept or formatted.
    plan.image_table_read = names.read();
    plan.count = plan.parts.count();
    for (int i = 0; i < plan.count; ++i) {
        planned_partition& entry = plan.partitions[i];
        entry.part = &plan.parts.records()[i];
        entry.image_number = names.number_of(entry.part->img_name);
        // A position in /etc/imagetab past the package's own count means the package lacks that
        // image. For example, position 5 in a package of 5 images gives -1.
        if (entry.image_number >= static_cast<int>(package.count))
            entry.image_number = -1;
        entry.image = entry.image_number >= 0 ? package.table[entry.image_number] : image_entry{};
        entry.rule = partition_rule_of(plan.kind, entry.part->name);
        // An image entry of size 0 counts as no image, so that partition is planned like one the
        // package lacks.
        entry.step = step_of(plan.kind, *entry.part, entry.image_number >= 0 && entry.image.size != 0);
    }
    return true;
}

void print_plan(const upgrade_plan& plan, const format_permission& permission)
{
    printf("fwupgrade: the plan for %s on this %s camera:\n", plan.package.path, kind_name(plan.kind));
    for (int i = 0; i < plan.count; ++i) {
        const planned_partition& entry = plan.partitions[i];
        const char* image = entry.part->img_name != nullptr ? entry.part->img_name : "-";
        printf("  %-14s %-20s ", entry.part->name, entry.part->dev != nullptr ? entry.part->dev : "-");
        switch (entry.step) {
        case plan_step::write:
            printf("write %s (image %d, %u bytes)\n", image, entry.image_number, entry.image.size);
            break;
        case plan_step::write_or_keep:
            printf("write %s (image %d, %u bytes, version %s), or keep the installed one if it is the same "
                   "official version with the same watchdog setting\n",
                image, entry.image_number, entry.image.size,
                plan.package.bootloader_version[0] != '\0' ? plan.package.bootloader_version : "none");
            break;
        case plan_step::keep:
            printf("keep: %s\n", entry.rule != nullptr ? entry.rule->why : "kept by the procedure");
            break;
        case plan_step::format:
            // The same format step is worded by the rule's fate. Boot and kept_when_same_version
            // partitions are left unwritten, a rebuilt partition gives its rule's reason, and any
            // other partition says whether --allow-format named it.
            if (entry.rule != nullptr &&
                (entry.rule->fate == partition_fate::boot ||
                    entry.rule->fate == partition_fate::kept_when_same_version))
                printf("nothing to write: no image %s in the package\n", image);
            else if (entry.rule != nullptr && entry.rule->fate == partition_fate::rebuilt_without_image)
                printf("format: %s\n", entry.rule->why);
            else if (permission.allows(entry.part->name))
                printf("format: no image %s in the package (allowed by --allow-format)\n", image);
            else
                printf("format: no image %s in the package\n", image);
            break;
        }
    }
}
