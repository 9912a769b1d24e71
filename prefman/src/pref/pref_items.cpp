/*
 * Defines the item catalogues for the line, sysrw and adjustment partitions. Each is a list of
 * name, byte offset and size, closed by an "end" row with offset 0, which is where pref_dump_items
 * and pref_find_item stop.
 */
#include "pref_catalogue.h"

// Catalogues of the partitions whose items the store fixes; "app" and "app_restore" have
// files of their own.

constexpr pref_item pref_items_line[] = {{"LINEPREF_DATA", 512, 1024}, {"end", 0, 0}};

// The sysrw items sit back to back from 512, each at the previous offset plus its size: the
// 40-byte buffer at 528 is followed by its size field at 568, and the last item ends at 596.
constexpr pref_item pref_items_sysrw[] = {
    {"SYSRWPREF_DCF_SEED", 512, 4},
    {"SYSRWPREF_DU_SHUTTER_COUNT", 516, 4},
    {"SYSRWPREF_SHUTTER_COUNT", 520, 4},
    {"SYSRWPREF_SHUTTER_COMPENSATION_TIME", 524, 4},
    {"SYSRWPREF_SHUTTER_COMPENSATION_BUFFER", 528, 40},
    {"SYSRWPREF_SHUTTER_COMPENSATION_BUFFER_SIZE", 568, 4},
    {"SYSRWPREF_SHUTTER_ERR81_COUNT", 572, 4},
    {"SYSRWPREF_SHUTTER_ERR91_COUNT", 576, 4},
    {"SYSRWPREF_POWER_ON_COUNT", 580, 4},
    {"SYSRWPREF_FLASH_INT_COUNT", 584, 4},
    {"SYSRWPREF_FLASH_EXT_COUNT", 588, 4},
    {"SYSRWPREF_SDCARD_COUNT", 592, 4},
    {"end", 0, 0},
};

// Each adjustment partition has a single item starting at 512, right after the header.
constexpr pref_item pref_items_adj_sys[] = {{"SYSPREF_DATA", 512, 2048}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_cap[] = {{"CAPPREF_DATA", 512, 2048}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_iq[] = {{"IQPREF_DATA", 512, 2048}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_vfpn[] = {{"VFPNPREF_DATA", 512, 22528}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_cs[] = {{"CSPREF_DATA", 512, 62464}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_dpc[] = {{"DPCPREF_DATA", 512, 5242880}, {"end", 0, 0}};
constexpr pref_item pref_items_adj_dpc2[] = {{"DPC2PREF_DATA", 512, 1048576}, {"end", 0, 0}};
