// A full upgrade worked out as data before anything is written: for every partition of
// /etc/parttab, its image in the package (or none) and what the procedure will do with it. The
// plan is printed, checked, and only then applied.
#pragma once

#include <cstdint>

#include "fw_package.h"
#include "fw_tables.h"
#include "partition_rules.h"

enum class plan_step : uint8_t {
    write,          // the image is written
    write_or_keep,  // the image is written unless the bootloader rule keeps the installed one
    keep,           // the procedure keeps the contents
    format,         // no image: the writer clears or formats the partition
};

struct planned_partition {
    part_info* part;
    int image_number;  // in the package, or -1
    image_entry image;
    plan_step step;
    const partition_rule* rule;  // or null
};

struct package_contents {
    char path[fw_path_size];
    uint64_t size;
    meta header;
    image_entry table[fw_max_images];
    uint32_t count;
    char bootloader_version[16];  // from the header's reserved bytes (fwpack --bootloader)
};

struct upgrade_plan {
    package_contents package;
    storage_kind kind;
    bool image_table_read;  // /etc/imagetab
    part_table parts;
    planned_partition partitions[fw_part_capacity];
    int count;
};

// Partitions a person named on the command line as allowed to be formatted.
struct format_permission {
    const char* names[fw_part_capacity];
    int count;
    bool allows(const char* name) const;
};

// Reads the package header and table, /etc/parttab, /etc/imagetab and the storage kind into
// `plan` (package.path already set). False, reported, when the package or /etc/parttab cannot
// be read or the camera's storage has no procedure.
[[nodiscard]] bool make_plan(upgrade_plan& plan);

// One line per partition on standard output.
void print_plan(const upgrade_plan& plan, const format_permission& permission);

// Every reason the plan would leave the camera unable to boot, or would format a partition no
// one asked to be formatted, one line each on standard error. True when there is none.
[[nodiscard]] bool check_plan(const upgrade_plan& plan, const format_permission& permission);
