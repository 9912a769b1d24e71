/*
 * The package checksum table, and an update that hands the bytes to crc32_engine and ignores null
 * or empty input.
 */
#include "fw_crc32.h"

#include "crc32_engine.h"

extern "C" const uint32_t fw_crc32_table[256] = CRC32_BYTE_TABLE_INITIALIZER;

extern "C" uint32_t fw_crc32_update(uint32_t crc, const unsigned char* buf, int len)
{
    if (len <= 0 || buf == nullptr)
        return crc;
    return crc32_engine::advance(crc, buf, static_cast<size_t>(len));
}
