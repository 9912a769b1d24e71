/*
 * Builds one console line in a fixed 256-byte array: the colour sequence, the printf-formatted
 * text clipped to fit, then a reset sequence and a single newline.
 */
#include "console_message.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::string_view closing_colour = "\x1b[m\n";

}  // namespace

void compose_console_message(
    console_message& message, std::string_view colour, size_t text_limit, const char* format, va_list args)
{
    // Shrinks the limit so that all parts and the terminating null fit; with a 5-byte colour, 256
    // - 5 - 4 - 1 leaves 246 text characters.
    if (colour.size() + text_limit + closing_colour.size() >= message.size())
        text_limit = message.size() - colour.size() - closing_colour.size() - 1;
    memcpy(message.data(), colour.data(), colour.size());
    char* text = message.data() + colour.size();
    // A formatting error leaves empty text, so the line is still the colour followed by the reset.
    if (vsnprintf(text, text_limit + 1, format, args) < 0)
        text[0] = '\0';

    size_t length = colour.size() + strlen(text);
    if (length > colour.size() && message[length - 1] == '\n')
        --length;
    memcpy(message.data() + length, closing_colour.data(), closing_colour.size());
    message[length + closing_colour.size()] = '\0';
}
