/*
 * Provides the shared CRC byte table and a standard CRC-32 computed with crc32_engine::advance.
 */
#include "pref_crc32.h"

#include "crc32_engine.h"

extern "C" const uint32_t crc32_tab[256] = CRC32_BYTE_TABLE_INITIALIZER;

extern "C" uint32_t pref_crc32(const void* data, size_t length)
{
    if (length == 0)
        return 0;
    return crc32_engine::advance(0xFFFFFFFFu, static_cast<const unsigned char*>(data), length) ^ 0xFFFFFFFFu;
}
