// Verifying a record read from a device copy or a file, with the store's log line for the
// first check it fails.
#pragma once

// True when magic and CRC are right (and, with check_header_size, the header's size field is
// the partition's); otherwise logs why under `operation` and returns false.
bool record_passes_checks(const char* operation, unsigned id, const unsigned char* record, bool check_header_size);
