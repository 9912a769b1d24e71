/*
 * Formats a message into a bounded console_message with a colour prefix, then passes it to
 * sys_console_log with the module and level constants, the "PREF" tag, the function name and the
 * line.
 */
#include "pref_log.h"

#include <cstdarg>

#include "console_message.h"
#include "sys_console_log.h"

namespace {

constexpr int module_pref = 3;
constexpr int level_info = 4;
constexpr size_t text_limit = 245;

}  // namespace

void pref_log(const char* function, int line, const char* format, ...)
{
    console_message message;
    va_list args;
    va_start(args, format);
    compose_console_message(message, "\x1b[33m", text_limit, format, args);
    va_end(args);
    sys_console_log(module_pref, level_info, "PREF", "%s: %s(%d) > %s", "pref", function, line, message.data());
}
