#include "pref_catalogue.h"

// The application group lives on p2 with its backup on p3 from sector 0; the adjustment
// group lives on p1, mirrored sector for sector on p5, backed up on p3 from sector 3072.
constexpr nvd_device nvd_device_table[PREF_PARTITION_COUNT] = {
    {"app", {{"/dev/mmcblk0p2", 0, 768}, {"/dev/mmcblk0p3", 0, 768}, {"", 0, 0}}},
    {"app_restore", {{"/dev/mmcblk0p2", 768, 256}, {"/dev/mmcblk0p3", 768, 256}, {"", 0, 0}}},
    {"line", {{"/dev/mmcblk0p2", 1024, 1024}, {"/dev/mmcblk0p3", 1024, 1024}, {"", 0, 0}}},
    {"sysrw", {{"/dev/mmcblk0p2", 2048, 1024}, {"/dev/mmcblk0p3", 2048, 1024}, {"", 0, 0}}},
    {"adj_sys", {{"/dev/mmcblk0p1", 0, 8}, {"/dev/mmcblk0p3", 3072, 8}, {"/dev/mmcblk0p5", 0, 8}}},
    {"adj_cap", {{"/dev/mmcblk0p1", 8, 8}, {"/dev/mmcblk0p3", 3080, 8}, {"/dev/mmcblk0p5", 8, 8}}},
    {"adj_iq", {{"/dev/mmcblk0p1", 16, 8}, {"/dev/mmcblk0p3", 3088, 8}, {"/dev/mmcblk0p5", 16, 8}}},
    {"adj_vfpn", {{"/dev/mmcblk0p1", 24, 48}, {"/dev/mmcblk0p3", 3096, 48}, {"/dev/mmcblk0p5", 24, 48}}},
    {"adj_cs", {{"/dev/mmcblk0p1", 72, 128}, {"/dev/mmcblk0p3", 3144, 128}, {"/dev/mmcblk0p5", 72, 128}}},
    {"adj_dpc", {{"/dev/mmcblk0p1", 200, 10248}, {"/dev/mmcblk0p3", 3272, 10248}, {"/dev/mmcblk0p5", 200, 10248}}},
    {"adj_dpc2", {{"/dev/mmcblk0p1", 10448, 2056}, {"/dev/mmcblk0p3", 13520, 2056}, {"/dev/mmcblk0p5", 10448, 2056}}},
};

// Every record fits its reserved extent, and each group's extents follow one another.
static_assert([] {
    for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id)
        for (const nvd_copy& c : nvd_device_table[id].copies)
            if (c.path[0] != '\0' && uint64_t(c.count) * NVD_SECTOR_SIZE < pref_layout[id].size)
                return false;
    for (unsigned id = 1; id < PREF_PARTITION_COUNT; ++id) {
        if (id == PREF_FIRST_ADJUSTMENT_ID)
            continue;
        for (unsigned copy = 0; copy < NVD_COPY_COUNT; ++copy) {
            const nvd_copy& prev = nvd_device_table[id - 1].copies[copy];
            const nvd_copy& cur = nvd_device_table[id].copies[copy];
            if (cur.path[0] != '\0' && cur.start != prev.start + prev.count)
                return false;
        }
    }
    return true;
}());
