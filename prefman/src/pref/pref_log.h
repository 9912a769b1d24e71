// The preference store's log: coloured lines through the console logger, tagged "PREF" and
// carrying the operation name and source line.
#pragma once

void pref_log(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define PREF_LOG(...) pref_log(__func__, __LINE__, __VA_ARGS__)
