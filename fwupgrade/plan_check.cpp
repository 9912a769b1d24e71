// The checks a plan passes before its first write. Each problem is one line on standard error;
// all of them are reported, so that one run tells a person everything that is wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "error_line.h"
#include "nand_capacity.h"
#include "unique_fd.h"
#include "upgrade_plan.h"

namespace {

constexpr uint64_t mebibyte = 1024 * 1024;
constexpr uint64_t bootloader_start = 512;  // the bootloader is written from block 1 on

// The ext4 superblock: 1024 bytes from byte 1024 of the filesystem.
constexpr size_t superblock_offset = 1024;
constexpr size_t superblock_size = 1024;
constexpr uint16_t ext4_magic = 0xEF53;
constexpr uint32_t ext4_feature_64bit = 0x80;

__attribute__((format(printf, 1, 2))) bool problem(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    verror_line("fwupgrade: ", "", format, arguments);
    va_end(arguments);
    return false;
}

uint32_t le32(const unsigned char* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

const char* image_name(const planned_partition& entry)
{
    return entry.part->img_name != nullptr ? entry.part->img_name : "(none)";
}

// A partition the camera cannot boot without.
bool needs_image(const partition_rule* rule)
{
    return rule != nullptr &&
        (rule->fate == partition_fate::boot || rule->fate == partition_fate::kept_when_same_version);
}

bool is_bootloader(const planned_partition& entry)
{
    return entry.rule != nullptr && entry.rule->fate == partition_fate::kept_when_same_version;
}

// What a partition the package has no image for may become without anyone asking.
bool formats_by_rule(const planned_partition& entry)
{
    if (entry.rule == nullptr)
        return false;
    if (entry.rule->fate == partition_fate::rebuilt_without_image)
        return true;
    return entry.rule->fate == partition_fate::rebuilt_with_card_mark && access(card_mark_path, R_OK) == 0;
}

uint64_t capacity_of(const planned_partition& entry)
{
    const uint64_t bytes = uint64_t(entry.part->size) * mebibyte;
    if (is_bootloader(entry) && entry.part->fs_type == FW_FS_RAW)
        return bytes > bootloader_start ? bytes - bootloader_start : 0;
    return bytes;
}

// The size of the ext4 filesystem an image holds, or 0 when it holds none.
uint64_t ext4_size(const char* package, const image_entry& image)
{
    unsigned char block[superblock_size];
    const UniqueFd fd(open(package, O_RDONLY | O_CLOEXEC));
    if (!fd || image.size < superblock_offset + superblock_size ||
        pread(fd.get(), block, sizeof block, off_t(image.offset) + off_t(superblock_offset)) != ssize_t(sizeof block))
        return 0;
    if ((block[56] | block[57] << 8) != ext4_magic)
        return 0;
    const uint32_t log_block_size = le32(block + 24);
    if (log_block_size > 6)  // blocks of 1 KiB to 64 KiB
        return 0;
    uint64_t blocks = le32(block + 4);
    if ((le32(block + 96) & ext4_feature_64bit) != 0)
        blocks |= uint64_t(le32(block + 0x150)) << 32;
    return blocks << (10 + log_block_size);
}

bool is_nand_partition(const part_info& part)
{
    return part.fs_type == FW_FS_MTD || part.fs_type == FW_FS_UBIFS;
}

// The NAND partitions' bytes as /etc/parttab lists them: the chip, where the kernel shows no
// /proc/mtd.
uint64_t listed_nand_bytes(const upgrade_plan& plan)
{
    uint64_t bytes = 0;
    for (int i = 0; i < plan.count; ++i)
        if (is_nand_partition(*plan.partitions[i].part))
            bytes += uint64_t(plan.partitions[i].part->size) * mebibyte;
    return bytes;
}

// The image against the partition's good blocks, less UBI's reserve on a UBI partition: the
// tools skip bad blocks, so the image takes that many more. A bad first block of /dev/mtd0
// leaves no place for the IPL and the table page the boot ROM and the boot loader read there.
bool check_good_blocks(const upgrade_plan& plan, const planned_partition& entry)
{
    const part_info& part = *entry.part;
    const bool ubi = part.fs_type == FW_FS_UBIFS;
    const nand_capacity capacity =
        read_nand_capacity(part.dev, uint64_t(part.size) * mebibyte, ubi, nand_chip_bytes(listed_nand_bytes(plan)));
    if (!capacity.known)
        return true;  // the write reports a device it cannot open
    if (capacity.first_block_bad && strcmp(part.dev, "/dev/mtd0") == 0)
        return problem("%s: block 0 of %s is bad: the IPL and the table page cannot be written where the camera "
                       "reads them",
            part.name, part.dev);
    if (entry.image.size <= capacity.usable_bytes())
        return true;
    if (ubi)
        return problem("%s: image %s (%u bytes) does not fit the partition's good blocks less UBI's reserve (%llu "
                       "bytes: %u of %u blocks good, %u kept for bad blocks)",
            part.name, image_name(entry), entry.image.size, static_cast<unsigned long long>(capacity.usable_bytes()),
            capacity.blocks - capacity.bad_blocks, capacity.blocks, capacity.ubi_reserve);
    return problem("%s: image %s (%u bytes) does not fit the partition's good blocks (%llu bytes: %u of %u blocks "
                   "good)",
        part.name, image_name(entry), entry.image.size, static_cast<unsigned long long>(capacity.usable_bytes()),
        capacity.blocks - capacity.bad_blocks, capacity.blocks);
}

bool check_image(const upgrade_plan& plan, const planned_partition& entry)
{
    const char* name = entry.part->name;
    if (entry.step != plan_step::write && entry.step != plan_step::write_or_keep)
        return true;
    // Compressed images are checked as they lie in the package; only the tools see their
    // unpacked size.
    if (entry.part->comp != FW_COMP_NONE)
        return true;
    bool good = true;
    if (entry.image.size > capacity_of(entry))
        good = problem("%s: image %s (%u bytes) is larger than the partition (%llu bytes)", name, image_name(entry),
            entry.image.size, static_cast<unsigned long long>(capacity_of(entry)));
    else if (plan.kind == storage_kind::nand && is_nand_partition(*entry.part))
        good = check_good_blocks(plan, entry);
    if (entry.part->fs_type == FW_FS_EXT4) {
        const uint64_t filesystem = ext4_size(plan.package.path, entry.image);
        if (filesystem == 0)
            good =
                problem("%s: image %s (%u bytes) holds no ext4 filesystem", name, image_name(entry), entry.image.size);
        else if (filesystem > capacity_of(entry))
            good = problem("%s: the ext4 filesystem of %s (%llu bytes) is larger than the partition (%llu bytes)", name,
                image_name(entry), static_cast<unsigned long long>(filesystem),
                static_cast<unsigned long long>(capacity_of(entry)));
    }
    return good;
}

bool check_partition(const upgrade_plan& plan, const planned_partition& entry, const format_permission& permission)
{
    const char* name = entry.part->name;
    if (needs_image(entry.rule) && entry.image_number < 0)
        return problem("%s: the package has no image %s, and the camera cannot boot without %s", name,
            image_name(entry), entry.rule->why);
    if (needs_image(entry.rule) && entry.image.size == 0)
        return problem(
            "%s: image %s is empty, and the camera cannot boot without %s", name, image_name(entry), entry.rule->why);
    if (entry.step == plan_step::format && !formats_by_rule(entry) && !permission.allows(name))
        return problem("%s would be formatted: the package has no image %s (to accept that: --allow-format %s)", name,
            image_name(entry), name);
    if (is_bootloader(entry) && entry.step == plan_step::write_or_keep && plan.package.bootloader_version[0] == '\0')
        return problem("%s: the package carries %s but no bootloader version, so the installed bootloader would "
                       "be kept unseen; build the package with fwpack create --bootloader VERSION",
            name, image_name(entry));
    return check_image(plan, entry);
}

bool names_a_partition(const upgrade_plan& plan, const char* name)
{
    for (int i = 0; i < plan.count; ++i)
        if (strcmp(plan.partitions[i].part->name, name) == 0)
            return true;
    return false;
}

}  // namespace

bool check_plan(const upgrade_plan& plan, const format_permission& permission)
{
    bool good = true;
    if (!plan.image_table_read)
        good = problem("/etc/imagetab cannot be read: no partition can be matched with its image");
    for (int i = 0; i < permission.count; ++i) {
        const partition_rule* rule = partition_rule_of(plan.kind, permission.names[i]);
        if (!names_a_partition(plan, permission.names[i]))
            good = problem("--allow-format %s: /etc/parttab has no such partition", permission.names[i]);
        else if (needs_image(rule))
            good = problem("--allow-format %s: the camera cannot boot without %s: it is never formatted",
                permission.names[i], rule->why);
    }
    for (int i = 0; i < plan.count; ++i)
        good = check_partition(plan, plan.partitions[i], permission) && good;
    if (!good)
        fprintf(
            stderr, "fwupgrade: the plan would leave the camera unable to boot or lose data: nothing was written\n");
    return good;
}
