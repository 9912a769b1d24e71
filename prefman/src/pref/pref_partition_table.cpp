/*
 * The store's catalogue: one row per partition, indexed by partition id, pairing each name and id
 * with its default record, item list and record size.
 */
#include "pref_catalogue.h"

constexpr pref_partition pref_partition_table[PREF_PARTITION_COUNT] = {
    {"app", 0, pref_default_app, 29832, pref_items_app},
    {"app_restore", 1, pref_default_app_restore, 43876, pref_items_app_restore},
    {"line", 2, pref_default_line, 2560, pref_items_line},
    {"sysrw", 3, pref_default_sysrw, 1620, pref_items_sysrw},
    {"adj_sys", 4, pref_default_adj_sys, 3584, pref_items_adj_sys},
    {"adj_cap", 5, pref_default_adj_cap, 3584, pref_items_adj_cap},
    {"adj_iq", 6, pref_default_adj_iq, 3584, pref_items_adj_iq},
    {"adj_vfpn", 7, pref_default_adj_vfpn, 24064, pref_items_adj_vfpn},
    {"adj_cs", 8, pref_default_adj_cs, 64000, pref_items_adj_cs},
    {"adj_dpc", 9, pref_default_adj_dpc, 5246976, pref_items_adj_dpc},
    {"adj_dpc2", 10, pref_default_adj_dpc2, 1049600, pref_items_adj_dpc2},
};

// The lambda runs at compile time, so a record size changed in only one of the two tables stops
// the build instead of making the store and the window mapping disagree.
static_assert([] {
    for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id)
        if (pref_layout[id].size != pref_partition_table[id].size)
            return false;
    return true;
}());
