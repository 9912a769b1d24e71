#include "partition_rules.h"

#include <cstring>

namespace {

using enum storage_kind;
using enum partition_fate;

// The keep rules are the mkfs pre-processes' (ss_upgrade stays 0, so the eMMC snapshot is kept
// with its first MiB cleared); the boot partitions are those the boot reads its images from:
// img_info's four entries and the root filesystem on eMMC, the IPL, panel bootloader, kernel and
// root filesystem on NAND.
constexpr partition_rule rules[] = {
    {emmc, "bootloader", kept_when_same_version, "the bootloader"},
    {emmc, "uImage", boot, "the kernel"},
    {emmc, "devicem4", boot, "the M4 core's firmware"},
    {emmc, "rtos", boot, "the RTOS image"},
    {emmc, "platform", boot, "the root filesystem"},
    {emmc, "adj", kept, "factory adjustment data"},
    {emmc, "pref", kept, "rebuilt from the preference backups"},
    {emmc, "pref_default", kept, "takes the new default preferences"},
    {emmc, "pref_recovery", kept, "recovery preferences"},
    {emmc, "snapshot", kept, "first MiB cleared, the camera boots afresh"},
    {emmc, "pcache", kept_with_card_mark, "while /mnt/mmc/soft.pl is on the card"},
    {nand, "ipl", boot, "the initial program loader"},
    {nand, "pnlbl", boot, "the panel bootloader"},
    {nand, "uImage", boot, "the kernel"},
    {nand, "platform", boot, "the root filesystem"},
    {nand, "adjust", kept, "factory adjustment data"},
    {nand, "snapshot", rebuilt_without_image, "cleared, the camera boots afresh"},
    {nand, "pcache", rebuilt_with_card_mark, "formatted by the procedure while /mnt/mmc/soft.pl is on the card"},
};

}  // namespace

const partition_rule* partition_rule_of(storage_kind kind, const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const partition_rule& rule : rules)
        if (rule.kind == kind && strcmp(rule.name, name) == 0)
            return &rule;
    return nullptr;
}

bool is_nand_table_partition(const char* name)
{
    return name != nullptr && (strcmp(name, "ipl") == 0 || strcmp(name, "pnlbl") == 0 || strcmp(name, "uImage") == 0);
}
