// The upgrade log: time-stamped lines in "/upgrade.txt" on the RAM root filesystem, or, once
// the persistent root partition is in use, in "/mnt/root/fw/log/upgrade.txt". Each line is
// opened, appended, synced and closed on its own, so the file is whole after every line.
#pragma once

extern "C" {
// Appends one line (the message carries its own line end). 0, the close result, or the
// negative result of mounting the persistent root partition (the line is then dropped).
int write_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, and the message (without the time prefix) on standard error first.
int print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on the log is kept on the persistent root partition. Returns `value` unchanged, so
// that it can wrap the command that copies the RAM log there.
void* fw_log_to_storage(void* value);
void fw_log_to_ram(void);

// Runs one shell command with "set -o pipefail;" in front of it, echoing and logging it. A
// command that fails (or does not fit its buffer) shows the upgrade-error picture and stops
// the program for good: this returns only 0.
int run_cmd(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
