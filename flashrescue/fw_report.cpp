#include "fw_report.h"

#include <cstdarg>
#include <cstdio>

void fw_report(const char* function, int line, const char* format, ...)
{
    // One write, so that the report is not split by another thread's output.
    char text[1024];
    const int prefix = snprintf(text, sizeof text, "[%s():%05d] ", function, line);
    if (prefix > 0 && static_cast<size_t>(prefix) < sizeof text) {
        va_list args;
        va_start(args, format);
        vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix), format, args);
        va_end(args);
    }
    fputs(text, stderr);
}
