/*
 * Reads and writes the fixed header at the front of a partition's record, reaching its magic, CRC
 * and size fields through their offsets in pref_header as little-endian words. stamp_record fills
 * the header once the body is final. verify_record recomputes the body CRC, sizing the body from
 * the partition table, and compares it with the stored value.
 */
#include "pref_record.h"

#include <cstring>

#include "pref_catalogue.h"
#include "pref_crc32.h"

namespace {

uint32_t load_le32(const unsigned char* p)
{
    // The result is assembled byte by byte, so it is the same on any host byte order: the bytes 01
    // 02 03 04 give 0x04030201.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t body_crc(unsigned id, const unsigned char* record)
{
    const uint32_t size = pref_partition_table[id].size;
    // The CRC covers only what follows the header, so the header's own fields never feed into it
    // and stamp_record may write them in any order.
    return pref_crc32(record + PREF_HEADER_SIZE, size - PREF_HEADER_SIZE);
}

}  // namespace

uint32_t record_magic(const unsigned char* record)
{
    return load_le32(record + offsetof(pref_header, magic));
}
uint32_t record_stored_crc(const unsigned char* record)
{
    return load_le32(record + offsetof(pref_header, crc));
}
uint32_t record_header_size(const unsigned char* record)
{
    return load_le32(record + offsetof(pref_header, size));
}

void stamp_record(unsigned id, unsigned char* record)
{
    record[0] = 0x33;
    record[1] = 0x00;
    record[2] = 0x33;
    record[3] = 0x00;
    store_le32(record + offsetof(pref_header, crc), body_crc(id, record));
    store_le32(record + offsetof(pref_header, size), pref_partition_table[id].size);
}

record_verdict verify_record(unsigned id, const unsigned char* record)
{
    // The stored CRC and the header size are read before any check, so a caller sees them even for
    // a bad magic; computed_crc then stays 0.
    record_verdict v{record_check::valid, record_stored_crc(record), 0, record_header_size(record)};
    if (record_magic(record) != PREF_MAGIC) {
        v.check = record_check::bad_magic;
        return v;
    }
    v.computed_crc = body_crc(id, record);
    if (v.computed_crc != v.stored_crc)
        v.check = record_check::bad_crc;
    return v;
}
