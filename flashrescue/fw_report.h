// The "[function():line] " prefix that the package readers and the storage plug-ins put in
// front of their reports on standard error.
#pragma once

// Prints "[function():line] " with the line as five digits, then the formatted message.
void fw_report(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A report that names the function and source line it comes from.
#define FW_REPORT(...) fw_report(__func__, __LINE__, __VA_ARGS__)
