// Partitions to and from record files: backups on the card, default records in /opt/pref,
// and the application group's images.
#pragma once

#include <cstdint>

extern "C" {
// Reads and checks the record file aside and copies it into the window only when its magic
// and CRC are right: 0, or a negative value with the window unchanged.
int pref_load_from_file(unsigned id, const char* path);
// Stamps the window and writes it to the file: 0, or a negative value.
int pref_save_to_file(unsigned id, const char* path);
// A record built from `length` bytes of body and stamped, written to /opt/pref/pref_NAME.bin.
int pref_save_default_to_file(unsigned id, const void* source, uint32_t length);
// Application group (0-3): exports the record of a device copy (0 or 1), or with copy 1 and
// a non-zero flag the stamped default, to /opt/pref/pref_NAME.bin.
int pref_fetch_img(unsigned id, unsigned copy, int use_default);
// Application group (0-3): imports a checked record file into one device copy. The byte
// position written, or -1.
int pref_store_img(unsigned id, const char* path, unsigned copy);
}
