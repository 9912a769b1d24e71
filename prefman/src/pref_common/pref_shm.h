// Per-process mappings of the preference partitions' physical RAM windows.
#pragma once

#include <cstdint>

struct pref_window {
    uint32_t phys_addr;
    uint32_t size;  // the partition's record size; the mapping is rounded up to whole pages
    void* vaddr;    // null while unmapped
};

extern pref_window pref_window_table[];

extern "C" {
// 1 when the window is mapped (now or before), -1 on failure or for an id above 10.
int pref_create_shm(unsigned id);
// Maps on first use. 0 with the address stored (null when the mapping failed), -1 for an id
// above 10 or a null out pointer.
int pref_get_shm(unsigned id, void** out);
// Unmaps if mapped. 1, or -1 for an id above 10.
int pref_delete_shm(unsigned id);
}
