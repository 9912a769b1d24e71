/*
 * Formats a report once into a console message, coloured and cut by its severity's form, then
 * hands it to the shared console logger with the layer tag, source name, calling function and
 * line; an error is also copied to standard error.
 */
#include "dfms_console.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "console_message.h"
#include "sys_console_log.h"

namespace {

constexpr const char* layer_tag = "SYS_DFMS";
// The base name of the layer's source, as the camera's own reports have always shown it.
constexpr const char* source_name = "dfms_adjdata_handler";
constexpr int console_module = 3;

struct report_form {
    std::string_view colour;
    size_t message_limit;
    int level;
};

// The error colour prefix is two bytes longer, so its limit is two less: 3 + 247 and 5 + 245 both
// come to 250.
constexpr report_form information_form{"\x1b[m", 247, 4};
constexpr report_form error_form{"\x1b[31m", 245, 6};

}  // namespace

void dfms_report(dfms_severity severity, const char* function, int line, const char* format, ...)
{
    const report_form& form = severity == dfms_severity::error ? error_form : information_form;

    console_message message;
    va_list args;
    va_start(args, format);
    compose_console_message(message, form.colour, form.message_limit, format, args);
    va_end(args);

    sys_console_log(
        console_module, form.level, layer_tag, "%s: %s(%d) > %s", source_name, function, line, message.data());
    if (severity == dfms_severity::error)
        fprintf(stderr, "[%-10s] %s", layer_tag, message.data());
}
