// What the eMMC and NAND procedures do with each partition of /etc/parttab, written down in one
// place so that a plan can be made from it before anything is written: the partitions a
// procedure keeps (whatever the package holds for them), the ones it keeps, clears or rebuilds
// when the package has no image for them, and the ones the camera cannot boot without.
#pragma once

#include <cstdint>

enum class storage_kind : uint8_t { emmc, nand };

enum class partition_fate : uint8_t {
    kept,                    // the procedure keeps the contents, image or not
    kept_with_card_mark,     // kept while /mnt/mmc/soft.pl is on the card, else written
    rebuilt_without_image,   // with no image the procedure clears or rebuilds it itself
    rebuilt_with_card_mark,  // formatted by the procedure while /mnt/mmc/soft.pl is on the card
    boot,                    // the camera cannot boot without its image: never formatted
    kept_when_same_version,  // the eMMC bootloader rule: kept on an official release of the same version
};

struct partition_rule {
    storage_kind kind;
    const char* name;
    partition_fate fate;
    const char* why;  // for the plan's line
};

// The card's marker file of both procedures' "pcache" rules.
constexpr char card_mark_path[] = "/mnt/mmc/soft.pl";

// The rule of the partition `name` on storage `kind`, or null: an ordinary partition, written
// from its image or formatted without one.
const partition_rule* partition_rule_of(storage_kind kind, const char* name);

// Partitions of the bootloader image table on NAND: their sizes are recorded in it.
bool is_nand_table_partition(const char* name);
