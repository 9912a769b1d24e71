// Console reports of the adjustment-data layer: one coloured line on standard output through the
// shared console logger, and for errors a copy on standard error.
#pragma once

enum class dfms_severity { information, error };

// Prints "SYS_DFMS: dfms_adjdata_handler: FUNCTION(LINE) > " and the coloured message. The message
// is cut at 247 characters (245 for an error, whose colour prefix is longer), and one newline that
// it ends in is dropped, so every report shows exactly one newline before the closing colour.
void dfms_report(dfms_severity severity, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define DFMS_INFO(format, ...)                                                                                         \
    dfms_report(dfms_severity::information, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define DFMS_ERROR(format, ...) dfms_report(dfms_severity::error, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
