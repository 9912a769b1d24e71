/*
 * Maps /dev/mem pages around a physical address and reads single words from them. read_phys32
 * opens, maps and unmaps on every call, so nothing is kept between reads.
 */
#include "fw_physical_memory.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>

#include "mapped_region.h"
#include "unique_fd.h"

extern "C" int map_phys(int fd, uint32_t address, uint32_t length, void** pointer, void** base)
{
    // For example, 0x1000E3FC maps from page 0x1000E000, and pointer lands 0x3FC bytes in.
    const off_t page = static_cast<off_t>(address & ~uint32_t(fw_page_size - 1));
    void* mapping =
        mmap(nullptr, fw_phys_mapping_length(address, length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, page);
    if (mapping == MAP_FAILED || mapping == nullptr)
        return -1;
    *pointer = static_cast<unsigned char*>(mapping) + (address & (fw_page_size - 1));
    *base = mapping;
    return 0;
}

extern "C" uint32_t read_phys32(uint32_t address)
{
    const UniqueFd memory(open("/dev/mem", O_RDWR | O_CLOEXEC));
    if (!memory)
        return 0;
    void* pointer = nullptr;
    void* base = nullptr;
    if (map_phys(memory.get(), address, 1, &pointer, &base) != 0)
        return 0;
    // The region is unmapped when this scope ends, after the word has been read. A result of 0
    // cannot be told apart from a failure.
    const MappedRegion mapping(base, fw_phys_mapping_length(address, 1));
    const auto word_address = reinterpret_cast<uintptr_t>(pointer) & ~uintptr_t(3);
    return *reinterpret_cast<volatile const uint32_t*>(word_address);
}
