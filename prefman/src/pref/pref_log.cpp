#include "pref_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sys_console_log.h"

namespace {

constexpr int module_pref = 3;
constexpr int level_info = 4;
constexpr char colour_on[] = "\x1b[33m";
constexpr char colour_off[] = "\x1b[m\n";
constexpr size_t message_size = 256;
constexpr size_t text_limit = 245;

}  // namespace

void pref_log(const char* function, int line, const char* format, ...)
{
    char message[message_size];
    memcpy(message, colour_on, sizeof colour_on);
    const size_t prefix = sizeof colour_on - 1;

    va_list args;
    va_start(args, format);
    vsnprintf(message + prefix, text_limit + 1, format, args);
    va_end(args);

    size_t length = strlen(message);
    if (length > prefix && message[length - 1] == '\n')
        message[--length] = '\0';
    memcpy(message + length, colour_off, sizeof colour_off);

    sys_console_log(module_pref, level_info, "PREF", "%s: %s(%d) > %s", "pref", function, line, message);
}
