// Getting, setting and saving adjustment items in their partitions' shared windows.
#pragma once

#include <cstdint>

extern "C" {
// The item's first byte in its partition's window, or null. Ids whose offset lies outside
// the partition's data are refused.
unsigned char* dfms_get_adjdata(uint64_t id);
// Copies `size` bytes (the item's exact size) into the item and saves its partition when
// `save` is non-zero: 1, or 0.
int dfms_set_adjdata(uint64_t id, const void* src, int size, unsigned char save);
// Saves the whole partition that holds the id: 1, or 0.
int dfms_save_adjdata(uint64_t id);
}
