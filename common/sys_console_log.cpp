/*
 * Formats the text into a fixed buffer, which cuts it at 1023 characters, and prints it after the
 * tag on standard output.
 */
#include "sys_console_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" int sys_console_log(int /*module*/, int /*level*/, const char* tag, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("%s: %s \n", tag, text);
    return 0;
}
