// CRC-32/ISO-HDLC (the CRC of IEEE 802.3 and zlib) over a preference record body.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Entry n is the CRC of the single byte n under the reflected polynomial 0xEDB88320.
extern const uint32_t crc32_tab[256];

// Standard CRC-32 (initial value and final XOR 0xFFFFFFFF); 0 for an empty range.
uint32_t pref_crc32(const void* data, size_t length);
}
