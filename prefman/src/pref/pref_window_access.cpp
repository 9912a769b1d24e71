/*
 * Fetches a partition's mapped window through pref_get_shm and prints any failure in the caller's
 * operation name.
 */
#include "pref_window_access.h"

#include <cstdio>

#include "pref_shm.h"

unsigned char* window_or_report(const char* operation, unsigned id, null_window_report form)
{
    void* window = nullptr;
    if (pref_get_shm(id, &window) < 0) {
        printf("%s: pref_get_shm(%d) failed! \n", operation, id);
        return nullptr;
    }
    // pref_get_shm returns 0 with a null address when mapping fails, so null is tested on its own;
    // it is printed, then returned.
    if (window == nullptr) {
        if (form == null_window_report::pref_index)
            printf("%s: pref[%02d] is null \n", operation, id);
        else
            printf("%s: pref_data(%d) is null \n", operation, id);
    }
    return static_cast<unsigned char*>(window);
}
