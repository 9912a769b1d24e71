// The coloured message that the store's and the adjustment layer's console lines carry.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <string_view>

using console_message = std::array<char, 256>;

// Writes `colour`, then the formatted text cut at `text_limit` characters with one trailing
// newline dropped, then the closing colour sequence and a newline.
void compose_console_message(console_message& message, std::string_view colour, size_t text_limit, const char* format,
    va_list args) __attribute__((format(printf, 4, 0)));
