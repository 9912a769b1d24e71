/*
 * Keeps one table of windows for the process, each starting unmapped with its physical address and
 * size taken from pref_layout. pref_get_shm maps a window through /dev/mem on first use and
 * afterwards returns the cached address. pref_delete_shm unmaps it and clears the address, so the
 * next pref_get_shm maps it again.
 */
#include "pref_shm.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>

#include "pref_layout.h"
#include "unique_fd.h"

namespace {

constexpr uint32_t page_size = 4096;

constexpr pref_window unmapped(unsigned id)
{
    return {pref_layout[id].phys_addr, pref_layout[id].size, nullptr};
}

constexpr size_t mapping_length(uint32_t size)
{
    // mmap works in whole pages, so the size is rounded up: 3584 becomes 4096, while 4096 stays
    // 4096.
    return (size_t(size) + page_size - 1) / page_size * page_size;
}

static_assert(mapping_length(29832) == 32768 && mapping_length(5246976) == 5246976);

}  // namespace

pref_window pref_window_table[PREF_PARTITION_COUNT] = {
    unmapped(0),
    unmapped(1),
    unmapped(2),
    unmapped(3),
    unmapped(4),
    unmapped(5),
    unmapped(6),
    unmapped(7),
    unmapped(8),
    unmapped(9),
    unmapped(10),
};

extern "C" int pref_create_shm(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    pref_window& w = pref_window_table[id];
    // A window that is already mapped reports success without being mapped a second time.
    if (w.vaddr != nullptr)
        return 1;

    // The mapping stays valid after the descriptor is closed, so mem need not outlive this call.
    UniqueFd mem(open("/dev/mem", O_RDWR));
    if (!mem)
        return -1;
    // The physical address is used as the offset into /dev/mem and must be page aligned, as every
    // address in pref_layout is.
    void* addr = mmap(nullptr, mapping_length(w.size), PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(),
        static_cast<off_t>(w.phys_addr));
    if (addr == MAP_FAILED)
        return -1;
    w.vaddr = addr;
    return 1;
}

extern "C" int pref_get_shm(unsigned id, void** out)
{
    if (id > PREF_MAX_ID || out == nullptr)
        return -1;
    pref_window& w = pref_window_table[id];
    // A failed mapping is only printed; the caller still gets 0 and finds the null address in
    // *out.
    if (w.vaddr == nullptr && pref_create_shm(id) < 0)
        printf("mmap fail. %d\n", id);
    *out = w.vaddr;
    return 0;
}

extern "C" int pref_delete_shm(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    pref_window& w = pref_window_table[id];
    if (w.vaddr != nullptr) {
        munmap(w.vaddr, w.size);
        w.vaddr = nullptr;
    }
    return 1;
}
