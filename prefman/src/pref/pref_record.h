// Stamping and verifying a preference record: the one place that knows the header rules.
#pragma once

#include <cstdint>

enum class record_check {
    valid,
    bad_magic,
    bad_crc,
};

struct record_verdict {
    record_check check;
    uint32_t stored_crc;
    uint32_t computed_crc;
    uint32_t header_size;  // the size field of the header, which some callers also compare
};

// Writes the magic bytes one by one, the CRC of the body and the partition's size into the
// header of a record of partition `id` (0 to 10). The body length comes from the partition
// table, never from the header.
void stamp_record(unsigned id, unsigned char* record);

// Checks magic and CRC of a record of partition `id` (0 to 10); the header's size field is
// reported, not judged.
record_verdict verify_record(unsigned id, const unsigned char* record);

uint32_t record_magic(const unsigned char* record);
uint32_t record_stored_crc(const unsigned char* record);
uint32_t record_header_size(const unsigned char* record);
