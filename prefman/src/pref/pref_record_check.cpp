/*
 * Turns verify_record's verdict into a yes or no, logging only the first failing check under the
 * caller's operation name.
 */
#include "pref_record_check.h"

#include "pref_catalogue.h"
#include "pref_log.h"
#include "pref_record.h"

bool record_passes_checks(const char* operation, unsigned id, const unsigned char* record, bool check_header_size)
{
    const record_verdict v = verify_record(id, record);
    const uint32_t size = pref_partition_table[id].size;
    if (v.check == record_check::bad_magic) {
        pref_log(operation, __LINE__, "pref[%02d] : magic code is wrong! \n", id);
        return false;
    }
    // The size check comes after the magic check and before the CRC check, so a record whose size
    // and CRC are both wrong is logged as a size mismatch only.
    if (check_header_size && v.header_size != size) {
        pref_log(operation, __LINE__, "pref[%02d] : size mismatch! (nvd=0x%x, gen=0x%x) \n", id, v.header_size, size);
        return false;
    }
    if (v.check == record_check::bad_crc) {
        pref_log(operation, __LINE__, "pref[%02d] : crc mismatch! (nvd=0x%x, gen=0x%x) \n", id, v.stored_crc,
            v.computed_crc);
        return false;
    }
    return true;
}
