/*
 * Creates and removes a partition's shared window and moves its record between that window and the
 * device copies. Loading the main copy probes its header size, reads it into the window and checks
 * it; any failure goes to repair_main_copy. For adjustment partitions that repair first tries the
 * mirror through load_other_copy, and otherwise writes stamped defaults to the main copy. Backup
 * and mirror copies are read into a separate buffer and copied in only when they pass. pref_save
 * stamps the window and writes the main copy, then the mirror for adjustment partitions.
 */
#include "pref_manager.h"

#include <cstdio>
#include <cstring>

#include "heap_buffer.h"
#include "nvd.h"
#include "pref_catalogue.h"
#include "pref_log.h"
#include "pref_record.h"
#include "pref_record_check.h"
#include "pref_shm.h"
#include "pref_window_access.h"
#include "umask_guard.h"

namespace {

constexpr char load_operation[] = "pref_load";
constexpr char save_operation[] = "pref_save";

// Logs why the header size probe rules the copy out; true when its size is the partition's.
bool probed_size_matches(unsigned id, int probed)
{
    const uint32_t size = pref_partition_table[id].size;
    if (probed == 0) {
        pref_log(load_operation, __LINE__, "pref[%02d] : not exist!  \n", id);
        return false;
    }
    if (probed != int(size)) {
        pref_log(
            load_operation, __LINE__, "pref[%02d] : size mismatch! (file=%d, struct=%d) \n", id, probed, int(size));
        return false;
    }
    return true;
}

// Rewrites the main copy with stamped defaults and reloads the window from it. Whatever
// fails on the way, the window ends up holding the default image.
int repair_from_defaults(unsigned id, unsigned char* window)
{
    const pref_partition& p = pref_partition_table[id];
    auto fresh = allocate_buffer(p.size);
    if (!fresh) {
        pref_log(load_operation, __LINE__, "pref[%02d] : memory allocation fail!\n", id);
        return -1;
    }
    memcpy(fresh.get(), p.default_data, p.size);
    stamp_record(id, fresh.get());
    pref_log(load_operation, __LINE__, "pref[%02d] : save default preference \n", id);

    if (nvd_write(p.nvd_id, fresh.get(), p.size, NVD_COPY_MAIN) >= 0) {
        pref_log(load_operation, __LINE__, "pref[%02d] : reload default preference \n", id);
        // Reading back from the main copy fills the window with what the device now holds.
        if (nvd_read(p.nvd_id, window, p.size, NVD_COPY_MAIN) == 0)
            return 1;
        printf("%s: pref data (%d) loading failed! \n", load_operation, id);
        pref_log(load_operation, __LINE__, "pref[%02d] : reload default preference failed \n", id);
    } else {
        printf("%s: pref data (%d) saving failed! \n", load_operation, id);
        pref_log(load_operation, __LINE__, "pref[%02d] : save default preference failed \n", id);
    }
    pref_log(load_operation, __LINE__, "pref[%02d] : memcpy with default preference \n", id);
    // Reached when the write or the reload fails; the window gets the unstamped default image.
    memcpy(window, p.default_data, p.size);
    return 1;
}

// Declared ahead because repair_main_copy, just below, calls it.
int load_other_copy(unsigned id, unsigned copy, unsigned char* window);

// An adjustment partition's main copy that cannot be used (a save cut short, a worn sector)
// is taken from its mirror when that copy is whole, and rewritten from it; defaults replace
// calibration data only when neither copy survives.
int repair_main_copy(unsigned id, unsigned char* window)
{
    const pref_partition& p = pref_partition_table[id];
    if (pref_is_adjustment_id(id)) {
        pref_log(load_operation, __LINE__, "pref[%02d] : load mirror copy \n", id);
        // 0 means the mirror passed its checks and is now in the window. The outcome of rewriting
        // the main copy does not change the return value.
        if (load_other_copy(id, NVD_COPY_MIRROR, window) == 0) {
            if (nvd_write(p.nvd_id, window, p.size, NVD_COPY_MAIN) >= 0)
                pref_log(load_operation, __LINE__, "pref[%02d] : main copy rewritten from the mirror \n", id);
            return 0;
        }
    }
    return repair_from_defaults(id, window);
}

int load_main_copy(unsigned id, unsigned char* window)
{
    const pref_partition& p = pref_partition_table[id];
    // The probe, the read and the checks each send the load to repair; the main copy is read
    // straight into the window, unlike the other copies.
    if (!probed_size_matches(id, nvd_read_size(p.nvd_id, NVD_COPY_MAIN)))
        return repair_main_copy(id, window);
    if (nvd_read(p.nvd_id, window, p.size, NVD_COPY_MAIN) != 0) {
        pref_log(load_operation, __LINE__, "pref[%02d] : loading failed! \n", id);
        return repair_main_copy(id, window);
    }
    if (!record_passes_checks(load_operation, id, window, false))
        return repair_main_copy(id, window);
    pref_log(load_operation, __LINE__, "pref load done! (id=%d, %s) \n", id, p.name);
    return 0;
}

// A backup or mirror copy is restored only when it is whole: it is read and checked aside,
// so a damaged or blank copy can never overwrite the window or the main copy.
int load_other_copy(unsigned id, unsigned copy, unsigned char* window)
{
    const pref_partition& p = pref_partition_table[id];
    // A blank or wrongly sized copy returns -1 before anything is read, with the window untouched.
    if (!probed_size_matches(id, nvd_read_size(p.nvd_id, copy)))
        return -1;
    auto record = allocate_buffer(p.size);
    if (!record) {
        pref_log(load_operation, __LINE__, "pref[%02d] : memory allocation fail!\n", id);
        return -1;
    }
    if (nvd_read(p.nvd_id, record.get(), p.size, copy) != 0) {
        pref_log(load_operation, __LINE__, "pref[%02d] : loading failed! \n", id);
        return -1;
    }
    if (!record_passes_checks(load_operation, id, record.get(), false))
        return -1;
    memcpy(window, record.get(), p.size);
    pref_log(load_operation, __LINE__, "pref load done! (id=%d, %s) \n", id, p.name);
    return 0;
}

// Writes the window to one copy with the save's two log lines.
int save_copy(unsigned id, const unsigned char* window, unsigned copy)
{
    const pref_partition& p = pref_partition_table[id];
    // The byte position from nvd_write is passed on to the caller.
    const int position = nvd_write(p.nvd_id, window, p.size, copy);
    if (position < 0) {
        pref_log(save_operation, __LINE__, "pref data (%d) doesn't exist! \n", id);
        return -1;
    }
    pref_log(save_operation, __LINE__, "pref save done! (id=%d, %s) \n", id, p.name);
    return position;
}

}  // namespace

extern "C" int pref_init(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    // The guard stays in scope while pref_create_shm runs.
    UmaskGuard open_permissions(0);
    if (pref_create_shm(id) < 0) {
        PREF_LOG("pref_create_shm(%d) failed! \n", id);
        return -1;
    }
    const int nvd_id = pref_partition_table[id].nvd_id;
    // A failed nvd_init returns -1 without removing the shared memory created above.
    if (nvd_init(nvd_id) < 0) {
        PREF_LOG("nvd_init(%d) failed! \n", nvd_id);
        return -1;
    }
    return 0;
}

extern "C" int pref_deinit(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    // The unmap result is held so that nvd_deinit is still attempted; either failure gives -1.
    const int unmapped = pref_delete_shm(id);
    const int nvd_id = pref_partition_table[id].nvd_id;
    if (nvd_deinit(nvd_id) < 0) {
        PREF_LOG("nvd_deinit(%d) failed! \n", nvd_id);
        return -1;
    }
    return unmapped < 0 ? -1 : 0;
}

extern "C" int pref_load(unsigned id, unsigned copy)
{
    if (id > PREF_MAX_ID)
        return -1;
    // Only adjustment partitions have a mirror; the backup copy is allowed for every partition.
    if (!pref_is_adjustment_id(id) && copy == NVD_COPY_MIRROR)
        return -1;
    unsigned char* window = window_or_report("pref_load", id, null_window_report::pref_index);
    if (window == nullptr)
        return -1;
    // Only the main copy goes through repair; the other copies return -1 on failure and leave the
    // window unchanged.
    if (copy == NVD_COPY_MAIN)
        return load_main_copy(id, window);
    return load_other_copy(id, copy, window);
}

extern "C" int pref_save(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    unsigned char* window = window_or_report("pref_save", id, null_window_report::pref_data);
    if (window == nullptr)
        return -1;
    // The window is stamped once, so the main copy and the mirror receive identical bytes.
    stamp_record(id, window);
    const int main_position = save_copy(id, window, NVD_COPY_MAIN);
    // A failed main write returns without touching the mirror, which keeps its previous record.
    // Otherwise the result is the mirror's position for adjustment partitions and the main copy's
    // position for the rest.
    if (main_position < 0 || !pref_is_adjustment_id(id))
        return main_position;
    return save_copy(id, window, NVD_COPY_MIRROR);
}

extern "C" int pref_reset(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    unsigned char* window = window_or_report("pref_reset", id, null_window_report::pref_index);
    if (window == nullptr)
        return -1;
    const pref_partition& p = pref_partition_table[id];
    if (p.default_data == nullptr) {
        printf("%s: prefman->default_data[%02d] is null \n", "pref_reset", id);
        return -1;
    }
    // The window takes the defaults before the write, so it holds them even if nvd_write fails.
    // Only the main copy is rewritten.
    memcpy(window, p.default_data, p.size);
    stamp_record(id, window);
    const int position = nvd_write(p.nvd_id, window, p.size, NVD_COPY_MAIN);
    if (position < 0) {
        printf("%s: pref data (%d) loading failed! \n", "pref_reset", id);
        return position;
    }
    PREF_LOG("pref reset done! (id=%d, %s) \n", id, p.name);
    return position;
}
