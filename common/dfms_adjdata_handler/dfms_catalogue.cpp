/*
 * Defines, at compile time, the item catalogue of each adjustment partition (ids 4 to 10) and the
 * lookups between item names, 64-bit ids and partitions. Each partition's items are listed as
 * names and sizes. catalogue() lays them end to end from offset 0, stamps every row with the
 * partition's physical address from pref_layout as its high part, and closes the table with a
 * size-0 "end" row where lookups stop. static_asserts pin key offsets and each partition's total
 * to its default buffer, so a resized item fails the build instead of shifting data.
 * adjdata_partition ties each table to its partition id and default image.
 */
#include "dfms_catalogue.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "dfms_console.h"
#include "pref_layout.h"

namespace {

// The input form of one item; catalogue() turns a list of these into rows with offsets.
struct item_size {
    const char* name;
    uint32_t size;
};

// Rows follow one another from offset 0 without gaps, so a partition's catalogue is written
// as names and sizes and its offsets follow; the "end" row closes it.
template <size_t N> constexpr std::array<adjdata_info, N + 1> catalogue(unsigned pref_id, const item_size (&items)[N])
{
    // Value-initialised rows give the copied names their terminators and leave the last row at
    // size 0, the mark where lookups stop; each name must fit adjdata_info::name with its
    // terminator, or constant evaluation fails.
    std::array<adjdata_info, N + 1> rows{};
    uint32_t offset = 0;
    for (size_t i = 0; i < N; ++i) {
        for (size_t c = 0; items[i].name[c] != '\0'; ++c)
            rows[i].name[c] = items[i].name[c];
        // In adj_sys_items, SHIPPING_COUNTRY gets offset 0, LOCAL_MARKET_AFRICA 2,
        // LOCAL_MARKET_SAUDI 3, and LANG_DEFAULT 24, after the 20-byte SYSTEM_RESERVED1.
        rows[i].low = offset;
        // Every row of a partition carries the partition's physical address as its high part,
        // which adjdata_pref_id maps back to the partition.
        rows[i].high = pref_layout[pref_id].phys_addr;
        rows[i].size = items[i].size;
        offset += items[i].size;
    }
    // The closing row keeps size 0, offset 0 and address 0; only its name is set.
    rows[N].name[0] = 'e';
    rows[N].name[1] = 'n';
    rows[N].name[2] = 'd';
    return rows;
}

template <size_t N> constexpr uint32_t total_size(const std::array<adjdata_info, N>& rows)
{
    uint32_t total = 0;
    // The closing row adds 0, so the sum is the total of the items alone.
    for (const adjdata_info& row : rows)
        total += row.size;
    return total;
}

template <size_t N> constexpr const adjdata_info* row_named(const std::array<adjdata_info, N>& rows, const char* name)
{
    for (const adjdata_info& row : rows) {
        size_t c = 0;
        // Stops at the end of the row's name or at the first differing character; the next test
        // then matches only when both names end together.
        while (row.name[c] != '\0' && row.name[c] == name[c])
            ++c;
        if (row.name[c] == name[c])
            return &row;
    }
    // A name with no row gives null, which fails a static_assert below at compile time.
    return nullptr;
}

constexpr item_size adj_sys_items[] = {
    {"SHIPPING_COUNTRY", 2},
    {"LOCAL_MARKET_AFRICA", 1},
    {"LOCAL_MARKET_SAUDI", 1},
    {"SYSTEM_RESERVED1", 20},
    {"LANG_DEFAULT", 2},
    {"LANG_SUB", 2},
    {"VOUT_DEFAULT", 2},
    {"QWERTY_TYPE", 2},
    {"QWERTY_DEFAULT", 2},
    {"TILT_INFO1", 4},
    {"TILT_INFO2", 4},
    {"TILT_INFO3", 4},
    {"TILT_INFO4", 4},
    {"TILT_INFO5", 4},
    {"GYROSCOPE_DATA_X", 4},
    {"GYROSCOPE_DATA_Y", 4},
    {"GYROSCOPE_DATA_Z", 4},
    {"GYROSCOPE_THERM", 4},
    {"GYROSCOPE_THERM_DSP", 4},
    {"PRODUCT_NUMBER", 16},
    {"SYSTEM_RESERVED3", 4},
    {"WIFI_MAC_ADDR", 12},
    {"WIFI_SERIAL_NUM", 16},
    {"WIFI_TESSARIUM_CERT", 1},
    {"WIFI_SNS_GATEWAY", 2},
    {"WIFI_COUNTRY_CODE", 2},
    {"WIFI_COUNTRY_CODE_5G", 2},
    {"WIFI_COUNTRY_CH", 2},
    {"WIFI_COUNTRY_CH_DUMMY", 2},
    {"BT_MAC_ADDR", 12},
    {"SYSTEM_RESERVED4", 8},
};

constexpr item_size adj_cap_items[] = {
    {"CIS_SN", 4},
    {"CIS_CHIP_VERSION", 2},
    {"CIS_CLAMP_LEVEL", 2},
    {"CIS_PIXEL_NUM_B", 2},
    {"CIS_PIXEL_NUM_X", 2},
    {"CIS_PIXEL_NUM_T", 2},
    {"CIS_PIXEL_NUM_L", 2},
    {"CIS_PIXEL_NUM_S", 2},
    {"CIS_PIXEL_NUM_P", 2},
    {"CIS_LOT_NUMBER", 32},
    {"LENS_MOUNT_PIN_STATUS", 2},
    {"SS_OFFSET", 2},
    {"SS_AVR", 2},
    {"SS_VAR", 2},
    {"SS_MURA", 2},
    {"EFS_OFFSET", 4},
    {"EFS_COEFF1", 4},
    {"EFS_COEFF2", 4},
    {"EFS_COEFF3", 4},
    {"CIS_PIXEL_NUM_O", 2},
    {"CIS_PIXEL_NUM_W", 2},
    {"CIS_PIXEL_NUM_C", 2},
};

constexpr item_size adj_iq_items[] = {
    {"LIVE_ISO_GAIN_X1", 4},
    {"LIVE_ISO_GAIN_X2", 4},
    {"LIVE_ISO_GAIN_X4", 4},
    {"LIVE_ISO_GAIN_X8", 4},
    {"LIVE_ISO_GAIN_X16", 4},
    {"LIVE_ISO_GAIN_X32", 4},
    {"CAPT_ISO_GAIN_X1", 4},
    {"CAPT_ISO_GAIN_X2", 4},
    {"CAPT_ISO_GAIN_X4", 4},
    {"CAPT_ISO_GAIN_X8", 4},
    {"CAPT_ISO_GAIN_X16", 4},
    {"CAPT_ISO_GAIN_X32", 4},
    {"ISO_FLAG", 4},
    {"ISO_VERSION", 4},
    {"AWB_LOW_GAIN_R", 2},
    {"AWB_LOW_GAIN_G", 2},
    {"AWB_LOW_GAIN_B", 2},
    {"AWB_HIGH_GAIN_R", 2},
    {"AWB_HIGH_GAIN_G", 2},
    {"AWB_HIGH_GAIN_B", 2},
    {"AWB_STROBE_GAIN_R", 2},
    {"AWB_STROBE_GAIN_G", 2},
    {"AWB_STROBE_GAIN_B", 2},
    {"AWB_FLAG", 4},
    {"AWB_VERSION", 4},
    {"AF_FOCUS_FLAG", 4},
    {"AF_PUNT_FOCUS_POSITION", 4},
    {"PAF_MISALIGN", 50},
    {"AF_VERSION", 4},
    {"PAF_OFFSET_H", 4},
    {"PAF_OFFSET_V", 4},
};

constexpr item_size adj_vfpn_items[] = {
    {"VFPN_LIVE_HD_TABLE_SIZE", 2},
    {"VFPN_LIVE_HD_TABLE_MIN", 4},
    {"VFPN_LIVE_HD_TABLE_MAX", 4},
    {"VFPN_LIVE_HD_TABLE_AVG", 4},
    {"VFPN_LIVE_FULLHD_TABLE_SIZE", 2},
    {"VFPN_LIVE_FULLHD_TABLE_MIN", 4},
    {"VFPN_LIVE_FULLHD_TABLE_MAX", 4},
    {"VFPN_LIVE_FULLHD_TABLE_AVG", 4},
    {"VFPN_LIVE_UD_TABLE_SIZE", 2},
    {"VFPN_LIVE_UD_TABLE_MIN", 4},
    {"VFPN_LIVE_UD_TABLE_MAX", 4},
    {"VFPN_LIVE_UD_TABLE_AVG", 4},
    {"VFPN_CAPT_TABLE_DATA", 13400},
    {"VFPN_CAPT_TABLE_SIZE", 2},
    {"VFPN_CAPT_TABLE_MIN", 4},
    {"VFPN_CAPT_TABLE_MAX", 4},
    {"VFPN_CAPT_TABLE_AVG", 4},
    {"VFPN_CAPT_HTABLE_DATA", 9000},
    {"VFPN_CAPT_HTABLE_SIZE", 2},
    {"VFPN_CAPT_HTABLE_MIN", 4},
    {"VFPN_CAPT_HTABLE_MAX", 4},
    {"VFPN_CAPT_HTABLE_AVG", 4},
};

constexpr item_size adj_cs_items[] = {
    {"CS_ADDR", 56320},
    {"CS_TABLE_COUNT", 64},
    {"CS_FLAG", 4},
    {"CS_VERSION", 4},
};

constexpr item_size adj_dpc_items[] = {
    {"DPC_HEADER_DATA", 492},
    {"DPC_HEADER_NUM", 4},
    {"DPC_PRESET_DATA", 8412},
    {"DPC_PRESET_NUM", 4},
    {"DPC_LV1_DATA", 59996},
    {"DPC_LV1_NUM", 4},
    {"DPC_LV2_DATA", 549996},
    {"DPC_LV2_NUM", 4},
    {"DPC_LV3_DATA", 1799996},
    {"DPC_LV3_NUM", 4},
    {"DPC_UD_DATA", 499996},
    {"DPC_UD_NUM", 4},
    {"DPC_FHD_DATA", 129996},
    {"DPC_FHD_NUM", 4},
    {"DPC_LIVE_DATA", 49992},
    {"DPC_LIVE30_NUM", 4},
    {"DPC_LIVE60_NUM", 4},
    {"DPC_FAF_DATA", 199996},
    {"DPC_FAF_NUM", 4},
    {"DPC_VFAF_DATA", 99996},
    {"DPC_VFAF_NUM", 4},
    {"DPC_DMF_DATA", 609996},
    {"DPC_DMF_NUM", 4},
    {"DPC_LIVEFULL_DATA", 399996},
    {"DPC_LIVEFULL_NUM", 4},
    {"DPC_NEW_LIVEVIEW_DATA", 129996},
    {"DPC_NEW_LIVEVIEW_NUM", 4},
    {"DPC_LV4_DATA", 460000},
    {"DPC_LV4_NUM", 4},
};

constexpr item_size adj_dpc2_items[] = {
    {"DPC2_HEADER_DATA", 1048572},
    {"DPC2_HEADER_NUM", 4},
};

// Partition ids 4 to 10 select each table's physical address from pref_layout at compile time.
constexpr auto adj_sys_rows = catalogue(4, adj_sys_items);
constexpr auto adj_cap_rows = catalogue(5, adj_cap_items);
constexpr auto adj_iq_rows = catalogue(6, adj_iq_items);
constexpr auto adj_vfpn_rows = catalogue(7, adj_vfpn_items);
constexpr auto adj_cs_rows = catalogue(8, adj_cs_items);
constexpr auto adj_dpc_rows = catalogue(9, adj_dpc_items);
constexpr auto adj_dpc2_rows = catalogue(10, adj_dpc2_items);

// The offsets the defect-pixel tools and the MV4 generator rely on.
static_assert(row_named(adj_dpc_rows, "DPC_DMF_DATA")->low == 0x33DD00);
// DPC_LIVE_DATA starts at 3048912 and holds 49992 bytes, so DPC_LIVE30_NUM lands at 3098904, which
// is 0x2F4918.
static_assert(row_named(adj_dpc_rows, "DPC_LIVE30_NUM")->low == 0x2F4918);
static_assert(row_named(adj_dpc_rows, "DPC_LV4_NUM")->low == 0x4C4700);
// DPC2_HEADER_DATA's 1048572 bytes put DPC2_HEADER_NUM at 0xFFFFC, the last four bytes of the
// 1048576-byte partition.
static_assert(row_named(adj_dpc2_rows, "DPC2_HEADER_NUM")->low == 0x0FFFFC);

// Every adjustment item reads as zero until calibration writes it.
constexpr uint32_t adj_sys_default_size = 153;
constexpr uint32_t adj_cap_default_size = 84;
constexpr uint32_t adj_iq_default_size = 152;
constexpr uint32_t adj_vfpn_default_size = 22470;
constexpr uint32_t adj_cs_default_size = 56392;
constexpr uint32_t adj_dpc_default_size = 4998916;
constexpr uint32_t adj_dpc2_default_size = 1048576;

// Each partition's item total must equal the size of its default buffer; for adj_cs, 56320 + 64 +
// 4 + 4 gives 56392.
static_assert(total_size(adj_sys_rows) == adj_sys_default_size && total_size(adj_cap_rows) == adj_cap_default_size &&
    total_size(adj_iq_rows) == adj_iq_default_size && total_size(adj_vfpn_rows) == adj_vfpn_default_size &&
    total_size(adj_cs_rows) == adj_cs_default_size && total_size(adj_dpc_rows) == adj_dpc_default_size &&
    total_size(adj_dpc2_rows) == adj_dpc2_default_size);

// Static storage starts these at zero; dfms_save_default_files passes them to
// pref_save_default_to_file.
unsigned char adj_sys_default[adj_sys_default_size];
unsigned char adj_cap_default[adj_cap_default_size];
unsigned char adj_iq_default[adj_iq_default_size];
unsigned char adj_vfpn_default[adj_vfpn_default_size];
unsigned char adj_cs_default[adj_cs_default_size];
unsigned char adj_dpc_default[adj_dpc_default_size];
unsigned char adj_dpc2_default[adj_dpc2_default_size];

}  // namespace

// Lookups scan the partitions in this order, so the order decides which row a repeated name would
// resolve to.
constexpr adjdata_partition_row adjdata_partition[ADJDATA_PARTITION_COUNT] = {
    {4, adj_sys_rows.data(), adj_sys_default, adj_sys_default_size},
    {5, adj_cap_rows.data(), adj_cap_default, adj_cap_default_size},
    {6, adj_iq_rows.data(), adj_iq_default, adj_iq_default_size},
    {7, adj_vfpn_rows.data(), adj_vfpn_default, adj_vfpn_default_size},
    {8, adj_cs_rows.data(), adj_cs_default, adj_cs_default_size},
    {9, adj_dpc_rows.data(), adj_dpc_default, adj_dpc_default_size},
    {10, adj_dpc2_rows.data(), adj_dpc2_default, adj_dpc2_default_size},
};

// Scans every layout entry, not only the adjustment partitions, and returns the first whose
// physical address equals the id's high part, or -1 if none does.
int adjdata_pref_id(uint64_t id)
{
    const uint32_t base = adjdata_id_high(id);
    for (unsigned pref_id = 0; pref_id < PREF_PARTITION_COUNT; ++pref_id)
        if (pref_layout[pref_id].phys_addr == base)
            return int(pref_id);
    return -1;
}

extern "C" const adjdata_info* dfms_get_adjdata_info(uint64_t id)
{
    if (id == 0) {
        DFMS_ERROR("id is invalid (id = 0) \n");
        return nullptr;
    }
    // Both halves must match a row exactly, so an id that points inside an item rather than at its
    // start finds nothing.
    for (const adjdata_partition_row& partition : adjdata_partition)
        for (const adjdata_info* row = partition.items; row->size != 0; ++row)
            if (row->low == adjdata_id_low(id) && row->high == adjdata_id_high(id))
                return row;
    return nullptr;
}

extern "C" uint64_t dfms_get_adjdata_id(const char* name, uint32_t* size)
{
    if (name == nullptr || name[0] == '\0') {
        DFMS_ERROR("strId is invalid \n");
        return 0;
    }
    for (const adjdata_partition_row& partition : adjdata_partition) {
        for (const adjdata_info* row = partition.items; row->size != 0; ++row) {
            // The first row with this name in table order wins; its id is rebuilt from the row's
            // partition address and offset.
            if (strcmp(row->name, name) == 0) {
                if (size != nullptr)
                    *size = row->size;
                return adjdata_id(row->high, row->low);
            }
        }
    }
    // A miss reports size 0 and id 0, an id that dfms_get_adjdata_info and the dfms_adjdata entry
    // points refuse.
    if (size != nullptr)
        *size = 0;
    return 0;
}
