// The firmware package checksum: the reflected CRC-32 table of IEEE 802.3 and zlib, started
// at 0xFFFFFFFF and never inverted at the end (the complement of the usual CRC-32).
#pragma once

#include <cstdint>

extern "C" {
extern const uint32_t fw_crc32_table[256];

// The running value after `len` more bytes; a length of 0 or less leaves it unchanged.
uint32_t fw_crc32_update(uint32_t crc, const unsigned char* buf, int len);
}

constexpr uint32_t fw_crc32_start = 0xFFFFFFFFu;
