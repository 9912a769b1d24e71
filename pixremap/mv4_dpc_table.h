// The MV4 defect-pixel table: the sensor's defect list (DPC_DMF_DATA) re-numbered into the MV4
// readout window and packed as 13-bit codes behind an 80-byte header (DPC2_HEADER_DATA).
#pragma once

#include <cstdint>

inline constexpr uint64_t DPC_DMF_DATA_ID = 0x856190000033DD00ull;
inline constexpr uint64_t DPC2_HEADER_DATA_ID = 0x85B1A00000000000ull;

extern "C" {
// Converts the defect list into the table in place, unless the table is already converted.
void MakeMV4DpcTable(void);
// Runs the already-converted test once per process and converts when it fails.
void DpcRemapMV4ForFwUpdate(uint32_t* piMv4);
// Builds the table: *out_size receives the bytes of header and stream, *out_count the number
// of defects written. A list that does not fit leaves the table as it was.
void DpcRemapMV4Core(uint32_t* piMv4, uint32_t* out_size, uint32_t* out_count);
// Appends the n low bits of value to the stream, most significant bit first.
void DpcPutBits(int n, uint32_t value, uint32_t* words);
}
