// The console furniture of the upgrade procedures.
#pragma once

// Three lines through the upgrade log: 64 "=", the title (which carries its line end), 64 "=".
void fw_banner(const char* title);
// 64 "-" and a line end, on standard error only.
void fw_rule();
// Whether `path` can be read: the procedures' test for optional files and markers.
bool fw_readable(const char* path);
