// One line on standard error: a prefix, the formatted text, a suffix and the line end. The
// programs' own message helpers are built on it.
#pragma once

#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 3, 0))) inline void verror_line(
    const char* prefix, const char* suffix, const char* format, va_list arguments)
{
    fputs(prefix, stderr);
    vfprintf(stderr, format, arguments);
    fputs(suffix, stderr);
    fputc('\n', stderr);
}
