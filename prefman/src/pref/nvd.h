// The NVD backend: whole records between memory and their eMMC copies or record files. It
// knows nothing of headers or CRCs; its callers stamp and verify.
#pragma once

#include <cstdint>

extern "C" {
int nvd_init(int id);
int nvd_deinit(int id);

// 0, or -1 with the reason on standard output; a failed read leaves buf partly filled.
int nvd_read(int id, void* buf, uint32_t size, unsigned copy);
// The byte position of the copy, or -1. The data is on the device when this returns.
int nvd_write(int id, const void* buf, uint32_t size, unsigned copy);
// The size field of the given copy's header (0 on a blank device), or -1.
int nvd_read_size(int id, unsigned copy);

// 0, or a negative value; the file must be exactly `size` bytes.
int nvd_load_from_file(void* buf, uint32_t size, const char* path);
// The result of the final data sync (0), or a negative value.
int nvd_save_to_file(const void* buf, uint32_t size, const char* path);
}
