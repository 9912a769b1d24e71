// The service side of the adjustment data: text displays of items, setting an item by name
// (from a number or from hexadecimal bytes typed on standard input), whole adjustment
// partitions to and from the SD card as "/sdcard/adj_NAME.bin", and saving, reloading or
// writing the default records of every adjustment partition.
#pragma once

#include <cstdint>

extern "C" {

// Every item of every adjustment partition, one table per partition. Items of 1, 2 and 4
// bytes show their signed value in decimal and hexadecimal; other items show "--". Always 1.
int dfms_show_adjdata_all(void);

// One item by name: 1 shown, 0 for an unknown name.
int dfms_show_adjdata(const char* name);

// The item's bytes as text (always terminated, even when the item is full): 1 printed, 0 for
// an unknown name, an empty text or an item that cannot be read.
int dfms_show_adjdata_string(const char* name);

// Sets the item of that name and saves its partition. `size` must be the item's own size.
// Items of 1, 2 and 4 bytes take the low byte, the low 16 bits or all 32 bits of `value`;
// any other item is read from standard input as bytes in hexadecimal ("0a 1b ..."), end of
// input leaving the remaining bytes 0, and `value` only appears in the failure log. 1, or 0.
int dfms_store_adjdata(const char* name, int size, int value);

// The stamped window of the adjustment partition of that name to /sdcard/adj_NAME.bin: 1, or 0.
int dfms_backup_adjdata(const char* partition);

// /sdcard/adj_NAME.bin into the partition's window when the file's record is whole: 1, or 0
// with the window unchanged. The eMMC copies are written only by the next save.
int dfms_restore_adjdata(const char* partition);

// The all-zero default record of every adjustment partition to /opt/pref/pref_NAME.bin.
// Always 1; the results of the single writes are not reported.
int dfms_save_default_files(void);

// Every adjustment window to its main and mirror copies. Always 1.
int dfms_save_all_adjdata(void);

// Every adjustment partition from its backup copy, then saved to its main and mirror copies
// (a partition whose backup is missing or damaged keeps its window and is saved as it is).
// Always 1.
int dfms_reload_all_adjdata(void);

// One adjustment partition from its backup copy into its window: 1, or 0 with the window
// unchanged.
int dfms_reload_adj_sys(void);
int dfms_reload_adj_cap(void);
int dfms_reload_adj_iq(void);
int dfms_reload_adj_vfpn(void);
int dfms_reload_adj_cs(void);
int dfms_reload_adj_dpc(void);
}

// Items of these sizes are signed integers; all others are opaque byte blocks.
inline bool dfms_item_is_integer(uint32_t size)
{
    return size == 1 || size == 2 || size == 4;
}

// The name as printf may show it: callers of the service operations may pass null.
inline const char* dfms_printable_name(const char* name)
{
    return name != nullptr ? name : "(null)";
}
