// The files of the NAND camera's read-write partition that its procedure keeps in the RAM root
// while the partition is formatted: copied there by the "rw" pre-process and back by the
// post-process, each with a "cp ...; sync" command line whose status is that of sync, so that a
// failed copy goes unseen. fwupgrade checks both directions itself.
#pragma once

#include "fw_tables.h"

struct rw_file {
    const char* on_partition;  // with the partition mounted on /mnt/root
    const char* in_ram;        // its copy in the RAM root
    const char* name;          // its name in the carry folder
};

inline constexpr rw_file rw_files[] = {
    {"/mnt/root/goldname.txt", "/goldname.txt", "goldname.txt"},
    {"/backup/pref/pref_sysrw.backup", "/pref_sysrw.backup", "pref_sysrw.backup"},
};

// After the pre-process: every file the partition holds has its copy in the RAM root. The
// partition is mounted for the look and unmounted again; one that does not mount holds nothing
// to keep. False, reported, when a copy is missing.
[[nodiscard]] bool rw_files_reached_ram(part_info& rw);

// After the post-process, with the partition mounted: every copy of the RAM root is back.
[[nodiscard]] bool rw_files_came_back();
