// The adjustment-data log, "/opt/share/dfms//dfms.log": every change and save of adjustment data
// with its time and result. Each call opens, appends, syncs the data to storage and closes, so
// records of several processes interleave but survive a power cut once the call has returned.
// When the log reaches 256 KiB it becomes "dfms.log.old" (replacing the previous one) and a new
// log is started. No call reports failure: a text that cannot be stored is dropped.
#pragma once

extern "C" {

// Opens a record: the local time as "YYYYMMDD hh:mm:ss : " followed by the text (cut at 2047
// characters). Creates the log directory when it is missing.
void dfms_log_begin(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends the text alone: the result that closes a record (", OK \n"), or a line of its own.
// Dropped when the log directory is missing and cannot be created.
void dfms_log_append(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends count bytes as lines of "[offset]  " and up to 16 "xx " bytes, the offsets counted
// from base. A count of 0 writes a line holding only " \n".
void dfms_log_hexdump(const unsigned char* data, unsigned base, unsigned count);

// Turns the log off (0) or on (any other value) for the whole process; returns the value.
// The console reports are not affected.
int dfms_set_log_enable(int value);
}
