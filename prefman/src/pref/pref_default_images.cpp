#include <cstring>

#include "pref_catalogue.h"

// The images live in zero-filled storage, so the binary does not carry 6 MB of zeros;
// only the magic bytes and the factory values of "app" are written before main runs.
alignas(8) unsigned char pref_default_app[29832];
alignas(8) unsigned char pref_default_app_restore[43876];
alignas(8) unsigned char pref_default_line[2560];
alignas(8) unsigned char pref_default_sysrw[1620];
alignas(8) unsigned char pref_default_adj_sys[3584];
alignas(8) unsigned char pref_default_adj_cap[3584];
alignas(8) unsigned char pref_default_adj_iq[3584];
alignas(8) unsigned char pref_default_adj_vfpn[24064];
alignas(8) unsigned char pref_default_adj_cs[64000];
alignas(8) unsigned char pref_default_adj_dpc[5246976];
alignas(8) unsigned char pref_default_adj_dpc2[1049600];

namespace {

void put_le(unsigned char* at, uint32_t size, uint32_t value)
{
    for (uint32_t i = 0; i < size; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

__attribute__((constructor)) void prepare_default_images()
{
    static constexpr unsigned char magic[4] = {0x33, 0x00, 0x33, 0x00};
    for (const pref_partition& p : pref_partition_table)
        std::memcpy(const_cast<unsigned char*>(p.default_data), magic, sizeof magic);
    for (size_t i = 0; i < pref_app_factory_value_count; ++i) {
        const pref_factory_value& f = pref_app_factory_values[i];
        put_le(pref_default_app + f.offset, f.size, f.value);
    }
}

}  // namespace
