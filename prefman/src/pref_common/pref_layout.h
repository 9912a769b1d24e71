// Where each preference partition lives in physical RAM and how large its record is.
// Both the store's catalogue and the window mapping are built from this one table.
#pragma once

#include <cstdint>

inline constexpr unsigned PREF_PARTITION_COUNT = 11;
inline constexpr unsigned PREF_MAX_ID = 10;
inline constexpr unsigned PREF_FIRST_ADJUSTMENT_ID = 4;

struct pref_layout_row {
    const char* name;
    uint32_t size;       // whole record, header included
    uint32_t phys_addr;  // start of the reserved RAM window
};

inline constexpr pref_layout_row pref_layout[PREF_PARTITION_COUNT] = {
    {"app", 29832, 0x85480000},
    {"app_restore", 43876, 0x854E0000},
    {"line", 2560, 0x85500000},
    {"sysrw", 1620, 0x85580000},
    {"adj_sys", 3584, 0x85600000},
    {"adj_cap", 3584, 0x85601000},
    {"adj_iq", 3584, 0x85602000},
    {"adj_vfpn", 24064, 0x85603000},
    {"adj_cs", 64000, 0x85609000},
    {"adj_dpc", 5246976, 0x85619000},
    {"adj_dpc2", 1049600, 0x85B1A000},
};

constexpr bool pref_is_adjustment_id(unsigned id)
{
    return id >= PREF_FIRST_ADJUSTMENT_ID && id <= PREF_MAX_ID;
}
