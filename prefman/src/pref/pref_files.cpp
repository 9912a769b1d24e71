/*
 * Moves whole partition records between the shared windows, record files and device copies.
 * Anything read from a file goes through read_checked_record_file, which loads it into a private
 * heap buffer and runs record_passes_checks, so its bytes reach the window or a device copy only
 * after they pass. Anything written is stamped with stamp_record first, then handed to
 * nvd_save_to_file or nvd_write. Default record files are named /opt/pref/pref_NAME.bin, and the
 * image functions serve only ids 0 to 3.
 */
#include "pref_files.h"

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

namespace {

// Ids 0 to 3 are app, app_restore, line and sysrw, the group kept on p2 with backups on p3 and no
// mirror.
constexpr unsigned last_application_id = 3;

// A record file read and checked in a buffer of its own; null after the log line of what is
// wrong with it.
HeapBuffer read_checked_record_file(const char* operation, unsigned id, const char* path, bool check_header_size)
{
    // The buffer has the partition's record size, which the file must match exactly;
    // check_header_size is passed straight on to record_passes_checks.
    const pref_partition& p = pref_partition_table[id];
    HeapBuffer record = allocate_buffer(p.size);
    if (!record) {
        pref_log(operation, __LINE__, "cannot alloc memory (prefman->size=%d) \n", int(p.size));
        return nullptr;
    }
    if (nvd_load_from_file(record.get(), p.size, path) != 0) {
        pref_log(operation, __LINE__, "pref load from file failed! (id=%d/%s, %s) \n", id, p.name, path);
        return nullptr;
    }
    if (!record_passes_checks(operation, id, record.get(), check_header_size))
        return nullptr;
    return record;
}

void default_file_path(char (&path)[64], unsigned id)
{
    // For "app" this gives "/opt/pref/pref_app.bin"; snprintf cuts longer paths at 63 characters.
    snprintf(path, sizeof path, "/opt/pref/pref_%s.bin", pref_partition_table[id].name);
}

}  // namespace

// The file is read and checked in a buffer of its own: a damaged backup must never replace
// the live record that every process of the camera shares.
extern "C" int pref_load_from_file(unsigned id, const char* path)
{
    if (id > PREF_MAX_ID)
        return -1;
    void* address = nullptr;
    const int got = pref_get_shm(id, &address);
    // A negative result from pref_get_shm is returned as it is; a success that yields no address
    // still fails with -1.
    if (got < 0) {
        printf("%s: pref_get_shm(%d) failed! \n", "pref_load_from_file", id);
        return got;
    }
    if (address == nullptr) {
        printf("%s: pref[%02d] is null \n", "pref_load_from_file", id);
        return -1;
    }
    const pref_partition& p = pref_partition_table[id];
    // File loads skip the header size check, while pref_store_img turns it on.
    const HeapBuffer record = read_checked_record_file("pref_load_from_file", id, path, false);
    if (!record)
        return -1;
    // This copy happens only after the checks pass; every earlier failure leaves the window as it
    // was.
    memcpy(address, record.get(), p.size);
    PREF_LOG("pref load from file done! (id=%d/%s, %s) \n", id, p.name, path);
    return 0;
}

extern "C" int pref_save_to_file(unsigned id, const char* path)
{
    if (id > PREF_MAX_ID)
        return -1;
    unsigned char* window = window_or_report("pref_save_to_file", id, null_window_report::pref_data);
    if (window == nullptr)
        return -1;
    const pref_partition& p = pref_partition_table[id];
    // The window itself is stamped, so the live record changes along with the file.
    stamp_record(id, window);
    const int result = nvd_save_to_file(window, p.size, path);
    if (result < 0)
        PREF_LOG("pref save to file failed! (id=%d/%s, %s) \n", id, p.name, path);
    else
        PREF_LOG("pref save to file done! (id=%d/%s, %s) \n", id, p.name, path);
    return result;
}

extern "C" int pref_save_default_to_file(unsigned id, const void* source, uint32_t length)
{
    if (id > PREF_MAX_ID || source == nullptr)
        return -1;
    const pref_partition& p = pref_partition_table[id];
    // length may fill the body at most: for sysrw that is 1620 - 512 = 1108 bytes. Body bytes past
    // length stay zero from the memset below.
    if (length > p.size - PREF_HEADER_SIZE) {
        PREF_LOG("size is too big (size=%d, prefman->size=%d) \n", int(length), int(p.size));
        return -1;
    }
    auto record = allocate_buffer(p.size);
    if (!record) {
        PREF_LOG("cannot alloc memory (prefman->size=%d) \n", int(p.size));
        return -1;
    }
    memset(record.get(), 0, p.size);
    memcpy(record.get() + PREF_HEADER_SIZE, source, length);
    stamp_record(id, record.get());
    char path[64];
    default_file_path(path, id);
    return nvd_save_to_file(record.get(), p.size, path);
}

extern "C" int pref_fetch_img(unsigned id, unsigned copy, int use_default)
{
    // The mirror copy is refused, since this group has none.
    if (id > last_application_id || copy == NVD_COPY_MIRROR)
        return -1;
    PREF_LOG("pref_fetch_img enter\n");
    const pref_partition& p = pref_partition_table[id];
    auto record = allocate_buffer(p.size);
    if (!record) {
        PREF_LOG("cannot alloc memory (prefman->size=%d) \n", int(p.size));
        return -1;
    }
    // Defaults are used only for the backup copy; copy 0 with a non-zero flag still reads the
    // device.
    if (copy == NVD_COPY_BACKUP && use_default != 0) {
        PREF_LOG("copy default data\n");
        memcpy(record.get(), p.default_data, p.size);
        stamp_record(id, record.get());
    } else {
        const int read = nvd_read(p.nvd_id, record.get(), p.size, copy);
        if (read < 0) {
            PREF_LOG("pref[%02d] : nvd load fail\n", id);
            return read;
        }
        // A device copy must pass the checks, with the header size check on, before it is
        // exported.
        if (!record_passes_checks("pref_fetch_img", id, record.get(), true))
            return -1;
    }
    char path[64];
    default_file_path(path, id);
    const int result = nvd_save_to_file(record.get(), p.size, path);
    if (result < 0)
        PREF_LOG("failed to extract image (id=%d/%s) \n", id, p.name);
    else
        PREF_LOG("Writing default data to the file is done. (id=%d/%s) \n", id, p.name);
    return result;
}

extern "C" int pref_store_img(unsigned id, const char* path, unsigned copy)
{
    if (id > last_application_id)
        return -1;
    const pref_partition& p = pref_partition_table[id];
    const HeapBuffer record = read_checked_record_file("pref_store_img", id, path, true);
    if (!record)
        return -1;
    PREF_LOG("pref load from file and save done! (id=%d/%s, %s) \n", id, p.name, path);
    // On success the byte position from nvd_write is returned.
    const int position = nvd_write(p.nvd_id, record.get(), p.size, copy);
    if (position < 0) {
        PREF_LOG("pref data (%d) doesn't exist! \n", id);
        return -1;
    }
    PREF_LOG("pref save done! (id=%d, %s) \n", id, p.name);
    return position;
}
