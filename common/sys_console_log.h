// The console logger of pixremap's layers.
#pragma once

extern "C" {
// Formats the text into a 1024-byte buffer and prints "tag: text \n" on standard output.
// module and level are carried for the callers' sake and not used. Returns 0.
int sys_console_log(int module, int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
}
