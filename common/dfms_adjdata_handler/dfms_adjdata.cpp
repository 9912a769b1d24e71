/*
 * Reads, writes and saves adjustment items addressed by 64-bit ids inside their partitions' shared
 * windows. Each entry point refuses id 0 and maps the id's high part to a partition with
 * adjdata_pref_id. Reads and writes then take the window with place_of and check the id's low part
 * as an offset with offset_inside before touching memory. Failures after the id-0 check also go
 * into the dfms log record.
 */
#include "dfms_adjdata.h"

#include <cstring>

#include "dfms_catalogue.h"
#include "dfms_console.h"
#include "dfms_log.h"
#include "pref_accessors.h"
#include "pref_catalogue.h"
#include "pref_manager.h"

namespace {

using hex64 = unsigned long long;

// The window of the partition, and whether the id's offset lies inside its data.
struct item_place {
    unsigned char* window = nullptr;
    // Window size less the header; it stays 0 when there is no window, so offset_inside then
    // refuses every offset.
    uint32_t data_size = 0;
};

item_place place_of(int pref_id)
{
    item_place place;
    uint32_t size = 0;
    place.window = static_cast<unsigned char*>(pref_get_addr(unsigned(pref_id), &size));
    if (place.window != nullptr)
        place.data_size = size - PREF_HEADER_SIZE;
    return place;
}

bool offset_inside(const item_place& place, uint64_t id, uint32_t length)
{
    const uint64_t offset = adjdata_id_low(id);
    // With data_size 153, offset 151 passes for length 2 (151 + 2 = 153) and fails for length 4.
    return offset < place.data_size && offset + length <= place.data_size;
}

unsigned char* item_address(const item_place& place, uint64_t id)
{
    // The window starts with the partition header, so item offsets count from just past it.
    return place.window + PREF_HEADER_SIZE + adjdata_id_low(id);
}

}  // namespace

extern "C" unsigned char* dfms_get_adjdata(uint64_t id)
{
    if (id == 0) {
        DFMS_INFO("Invalid id (id=0x%llx) \n", hex64(id));
        return nullptr;
    }
    const int pref_id = adjdata_pref_id(id);
    if (pref_id < 0) {
        DFMS_ERROR("pref_id is invalid (id=0x%llx) \n", hex64(id));
        dfms_log_begin("get_adjdata: pref_id is invalid (id=0x%llx) \n", hex64(id));
        return nullptr;
    }
    const item_place place = place_of(pref_id);
    if (place.window == nullptr) {
        DFMS_ERROR("pref_addr is NULL (id=0x%llx) \n", hex64(id));
        dfms_log_begin("pref_addr is NULL (id=0x%llx) \n", hex64(id));
        return nullptr;
    }
    // An offset past the partition's data would hand out an address beyond the window.
    if (!offset_inside(place, id, 1)) {
        DFMS_ERROR("offset is out of range (id=0x%llx) \n", hex64(id));
        dfms_log_begin("get_adjdata: offset is out of range (id=0x%llx) \n", hex64(id));
        return nullptr;
    }
    // The catalogue row serves only the console line; an id without a row still gets its address.
    const adjdata_info* info = dfms_get_adjdata_info(id);
    DFMS_INFO("id=%s \n", info != nullptr ? info->name : "(null)");
    return item_address(place, id);
}

extern "C" int dfms_set_adjdata(uint64_t id, const void* src, int size, unsigned char save)
{
    if (id == 0) {
        DFMS_INFO("Invalid id (id=0x%llx)\n", hex64(id));
        return 0;
    }
    // The log record opens before any check, so each failure below can append its reason and close
    // the record with NG.
    dfms_log_begin("set_adjdata: 0x%llx, size=%d, save=%d", hex64(id), size, save);
    const int pref_id = adjdata_pref_id(id);
    if (pref_id < 0) {
        DFMS_ERROR("pref_id is invalid (id=0x%llx) \n", hex64(id));
        dfms_log_append(", pref_id is invalid, NG \n");
        return 0;
    }
    const item_place place = place_of(pref_id);
    if (place.window == nullptr) {
        DFMS_ERROR("pref_addr is NULL (id=0x%llx) \n", hex64(id));
        dfms_log_append(", pref_addr is NULL, NG \n");
        return 0;
    }
    const adjdata_info* info = dfms_get_adjdata_info(id);
    if (info == nullptr) {
        DFMS_ERROR("adjdata_info is NULL (id=0x%llx) \n", hex64(id));
        dfms_log_append(", adjdata_info is NULL, NG \n");
        return 0;
    }
    // Only a copy of exactly the catalogued size is accepted; nothing is written partially.
    if (int(info->size) != size) {
        DFMS_ERROR("size is different (id=0x%llx, adj_size=%d, size=%d) \n", hex64(id), int(info->size), size);
        dfms_log_append(", size is different (%s, %d), NG \n", info->name, int(info->size));
        return 0;
    }
    if (!offset_inside(place, id, info->size)) {
        DFMS_ERROR("offset is out of range (id=0x%llx) \n", hex64(id));
        dfms_log_append(", offset is out of range, NG \n");
        return 0;
    }
    // The window changes before the save, so a failed save returns 0 with the new bytes already in
    // memory; with save 0 the bytes stay only in memory until the partition is saved.
    memcpy(item_address(place, id), src, size_t(size));
    if (save != 0 && pref_save(unsigned(pref_id)) < 0) {
        DFMS_ERROR("pref_save()failed (pref_id=%d) \n", pref_id);
        dfms_log_append(", %s, pref_save(%d) failed, NG \n", info->name, pref_id);
        return 0;
    }
    DFMS_INFO("set_adjdata done \n");
    dfms_log_append(", %s, OK \n", info->name);
    return 1;
}

extern "C" int dfms_save_adjdata(uint64_t id)
{
    if (id == 0) {
        DFMS_INFO("Invalid id (id=0x%llx)\n", hex64(id));
        return 0;
    }
    dfms_log_begin("save_adjdata: 0x%llx", hex64(id));
    const int pref_id = adjdata_pref_id(id);
    if (pref_id < 0) {
        DFMS_ERROR("pref_id is invalid (id=0x%llx) \n", hex64(id));
        dfms_log_append(", pref_id is invalid, NG \n");
        return 0;
    }
    // Saves the whole partition named by the id's high part; the low part is not checked against
    // the catalogue.
    if (pref_save(unsigned(pref_id)) >= 0) {
        dfms_log_append(", OK \n");
        return 1;
    }
    DFMS_ERROR("pref_save() failed (pref_id=%d) \n", pref_id);
    dfms_log_append(", pref_save(%d) failed, NG \n", pref_id);
    return 0;
}
