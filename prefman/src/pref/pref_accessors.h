// Typed reads and writes of single items in a partition's window, by byte offset from the
// start of the record. Nothing reaches the eMMC until pref_save. Offsets are not checked
// against the record size: the caller keeps offset + width inside the partition.
#pragma once

#include <cstdint>

extern "C" {
// Each read returns 0 on failure, which is also a valid value.
uint32_t pref_get_byte(unsigned id, unsigned offset);
uint32_t pref_get_short(unsigned id, unsigned offset);
uint32_t pref_get_long(unsigned id, unsigned offset);
unsigned pref_get_bytes(unsigned id, unsigned offset, void* destination, unsigned length);
// The window, with the partition's size in *size; null (and *size untouched) on failure.
void* pref_get_addr(unsigned id, uint32_t* size);

// Each write returns the number of bytes written, or 0.
int pref_set_byte(unsigned id, unsigned offset, uint8_t value);
int pref_set_short(unsigned id, unsigned offset, uint16_t value);
int pref_set_long(unsigned id, unsigned offset, uint32_t value);
unsigned pref_set_bytes(unsigned id, unsigned offset, const void* source, unsigned length);

// The whole record, header included, 16 bytes a line. Always 0.
int pref_dump(unsigned id);
}
