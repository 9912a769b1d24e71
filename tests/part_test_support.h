// Partition records for tests, as /etc/parttab would give them; the strings are the test's
// own and are never freed.
#pragma once

#include "fw_tables.h"

inline part_info record(const char* name, const char* dev, uint32_t fs_type = FW_FS_RAW, uint32_t comp = FW_COMP_NONE,
    const char* fs_opt = nullptr, const char* mount_point = nullptr)
{
    part_info p{};
    p.name = const_cast<char*>(name);
    p.dev = const_cast<char*>(dev);
    p.fs_type = fs_type;
    p.comp = comp;
    p.fs_opt = const_cast<char*>(fs_opt);
    p.mount_point = const_cast<char*>(mount_point);
    return p;
}
