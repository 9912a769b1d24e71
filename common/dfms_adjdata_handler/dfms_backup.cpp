// Whole adjustment partitions: backups on the SD card, default record files, and saving or
// reloading every partition at once.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dfms_catalogue.h"
#include "dfms_log.h"
#include "dfms_service.h"
#include "pref_accessors.h"
#include "pref_catalogue.h"
#include "pref_files.h"
#include "pref_manager.h"
#include "pref_record.h"

namespace {

using backup_path = char[512];

// The adjustment partition of that name, or -1 after closing the open log record with the
// reason.
int adjustment_partition_named(const char* partition)
{
    for (const adjdata_partition_row& row : adjdata_partition) {
        const char* name = pid_get_name(unsigned(row.pref_id));
        if (name == nullptr) {
            dfms_log_append(", pid_get_name(%d) failed, NG \n", row.pref_id);
            return -1;
        }
        if (partition != nullptr && strcmp(name, partition) == 0)
            return row.pref_id;
    }
    dfms_log_append(", not found partition, NG \n");
    return -1;
}

void make_backup_path(backup_path& path, int pref_id)
{
    snprintf(path, sizeof path, "/sdcard/adj_%s.bin", pid_get_name(unsigned(pref_id)));
}

[[nodiscard]] bool reload_from_backup_copy(int pref_id)
{
    if (pref_load(unsigned(pref_id), NVD_COPY_BACKUP) < 0) {
        fprintf(stderr, "pref_load(id=%d) was failed! \n", pref_id);
        return false;
    }
    return true;
}

int reload_partition(int pref_id)
{
    return reload_from_backup_copy(pref_id) ? 1 : 0;
}

}  // namespace

extern "C" int dfms_backup_adjdata(const char* partition)
{
    dfms_log_begin("backup_adjdata: %s", dfms_printable_name(partition));
    const int pref_id = adjustment_partition_named(partition);
    if (pref_id < 0)
        return 0;
    backup_path path;
    make_backup_path(path, pref_id);
    if (pref_save_to_file(unsigned(pref_id), path) < 0) {
        dfms_log_append(", pref_save_to_file(%d, %s) failed, NG \n", pref_id, path);
        return 0;
    }
    dfms_log_append(", %s saved, OK \n", path);
    return 1;
}

extern "C" int dfms_restore_adjdata(const char* partition)
{
    dfms_log_begin("restore_adjdata: %s", dfms_printable_name(partition));
    const int pref_id = adjustment_partition_named(partition);
    if (pref_id < 0)
        return 0;
    backup_path path;
    make_backup_path(path, pref_id);
    if (access(path, R_OK) != 0) {
        dfms_log_append(", %s not exist, NG \n", path);
        return 0;
    }
    if (pref_load_from_file(unsigned(pref_id), path) < 0) {
        dfms_log_append(", pref_load_from_file(%d, %s) failed, NG \n", pref_id, path);
        return 0;
    }
    dfms_log_append(", %s restored, OK \n", path);
    return 1;
}

extern "C" int dfms_save_default_files(void)
{
    for (const adjdata_partition_row& row : adjdata_partition)
        if (pid_get_name(unsigned(row.pref_id)) != nullptr)
            pref_save_default_to_file(unsigned(row.pref_id), row.default_data, row.default_size);
    return 1;
}

extern "C" int dfms_save_all_adjdata(void)
{
    for (unsigned id = PREF_FIRST_ADJUSTMENT_ID; id <= PREF_MAX_ID; ++id)
        pref_save(id);
    return 1;
}

namespace {

// True when the partition's window holds a whole record (the one the camera is using).
bool window_holds_record(unsigned pref_id)
{
    uint32_t size = 0;
    const auto* window = static_cast<const unsigned char*>(pref_get_addr(pref_id, &size));
    return window != nullptr && verify_record(pref_id, window).check == record_check::valid;
}

}  // namespace

// A partition whose backup cannot be loaded keeps its window, and saving it rewrites the eMMC
// copies with what the camera is already using. A window that holds no whole record (never
// loaded since power-on) is not saved: stamping it would replace good calibration data on the
// eMMC with whatever lies in that RAM.
extern "C" int dfms_reload_all_adjdata(void)
{
    for (unsigned id = PREF_FIRST_ADJUSTMENT_ID; id <= PREF_MAX_ID; ++id) {
        if (!reload_from_backup_copy(int(id)) && !window_holds_record(id)) {
            fprintf(stderr, "pref_save(id=%d) skipped: no record in memory \n", int(id));
            continue;
        }
        pref_save(id);
    }
    return 1;
}

extern "C" int dfms_reload_adj_sys(void)
{
    return reload_partition(4);
}

extern "C" int dfms_reload_adj_cap(void)
{
    return reload_partition(5);
}

extern "C" int dfms_reload_adj_iq(void)
{
    return reload_partition(6);
}

extern "C" int dfms_reload_adj_vfpn(void)
{
    return reload_partition(7);
}

extern "C" int dfms_reload_adj_cs(void)
{
    return reload_partition(8);
}

extern "C" int dfms_reload_adj_dpc(void)
{
    return reload_partition(9);
}
