// One JSON object on a stream, written as it goes: members of objects by key, list items
// without. Texts are escaped as JSON requires; bytes that are not UTF-8 become \u00XX escapes of
// their byte values, so that a version text of any bytes comes through.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    explicit JsonWriter(FILE* to)
        : to_(to)
    {
    }

    void begin_object(const char* key = nullptr) { open(key, '{'); }
    void end_object() { close('}'); }
    void begin_list(const char* key) { open(key, '['); }
    void end_list() { close(']'); }

    void text(const char* key, std::string_view value)
    {
        member(key);
        put_text(value);
    }
    void number(const char* key, unsigned long long value)
    {
        member(key);
        fprintf(to_, "%llu", value);
    }
    void boolean(const char* key, bool value)
    {
        member(key);
        fputs(value ? "true" : "false", to_);
    }
    void null(const char* key)
    {
        member(key);
        fputs("null", to_);
    }
    // After the outermost object: the line end.
    void finish() { fputc('\n', to_); }

private:
    void member(const char* key)
    {
        if (!first_.empty()) {
            if (!first_.back())
                fputc(',', to_);
            first_.back() = false;
        }
        if (key != nullptr) {
            put_text(key);
            fputc(':', to_);
        }
    }
    void open(const char* key, char bracket)
    {
        member(key);
        fputc(bracket, to_);
        first_.push_back(true);
    }
    void close(char bracket)
    {
        fputc(bracket, to_);
        first_.pop_back();
    }

    // The length of the UTF-8 sequence at `at`, or 0 when it is not one.
    static size_t utf8_sequence(std::string_view text, size_t at)
    {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
        const unsigned char lead = byte(at);
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0 || at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
            return 0;
        for (size_t i = 2; i < length; ++i)
            if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
                return 0;
        return length;
    }

    void put_text(std::string_view text)
    {
        fputc('"', to_);
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\') {
                fputc('\\', to_);
                fputc(c, to_);
            } else if (c == '\n') {
                fputs("\\n", to_);
            } else if (c == '\t') {
                fputs("\\t", to_);
            } else if (c < 0x20 || c == 0x7F) {
                fprintf(to_, "\\u%04x", c);
            } else if (c >= 0x80) {
                const size_t length = utf8_sequence(text, i);
                if (length == 0) {
                    fprintf(to_, "\\u%04x", c);
                } else {
                    fwrite(text.data() + i, 1, length, to_);
                    i += length;
                    continue;
                }
            } else {
                fputc(c, to_);
            }
            ++i;
        }
        fputc('"', to_);
    }

    FILE* to_;
    std::vector<bool> first_;
};
