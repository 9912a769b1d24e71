// Setting an adjustment item by name, from a number or from bytes typed in hexadecimal.
#include "dfms_service.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "dfms_adjdata.h"
#include "dfms_catalogue.h"
#include "dfms_log.h"

namespace {

constexpr unsigned char save_partition = 1;

// The low byte, the low 16 bits or all 32 bits of the value, in the item's little-endian
// layout.
void integer_bytes(int value, int size, unsigned char* bytes)
{
    if (size == 1) {
        const uint8_t narrow = uint8_t(value);
        memcpy(bytes, &narrow, sizeof narrow);
    } else if (size == 2) {
        const uint16_t narrow = uint16_t(value);
        memcpy(bytes, &narrow, sizeof narrow);
    } else {
        const uint32_t whole = uint32_t(value);
        memcpy(bytes, &whole, sizeof whole);
    }
}

int store_integer(const char* name, uint64_t id, int size, int value)
{
    unsigned char bytes[4] = {};
    integer_bytes(value, size, bytes);
    if (dfms_set_adjdata(id, bytes, size, save_partition) == 1) {
        dfms_show_adjdata(name);
        return 1;
    }
    printf("set failed (id=%s, value=%d) \n", name, value);
    dfms_log_append(", set failed (val=%d), NG \n", value);
    return 0;
}

// Fills the bytes in order from standard input, one "%02x" value each, until end of input; a
// value that does not convert leaves its byte 0. A failed conversion consumes nothing, so from
// a character that cannot start a value on, every later byte stays 0. The conversion looks
// one character past its last digit, so the last value typed before the end of input arrives
// together with the end-of-file mark and is kept all the same.
void read_hex_bytes(std::span<unsigned char> bytes)
{
    for (unsigned char& byte : bytes) {
        unsigned int word = 0;
        const int converted = scanf("%02x", &word);
        if (converted == 1)
            byte = static_cast<unsigned char>(word);
        if (converted == EOF || feof(stdin))
            return;
    }
}

int store_hex_entry(const char* name, uint64_t id, int size, int value)
{
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size_t(size)]());
    if (!bytes) {
        printf("not enough memory (size = %d) \n", size);
        dfms_log_append(", not enough memory, NG \n");
        return 0;
    }
    printf("Enter value in hex format without '0x'. (e.g. 00 0a 1a 2b) \n");
    // Whoever types the bytes, a person or a driving program on a pipe, must see the prompt
    // before the read blocks.
    fflush(stdout);
    read_hex_bytes(std::span(bytes.get(), size_t(size)));
    if (dfms_set_adjdata(id, bytes.get(), size, save_partition) == 1) {
        bytes.reset();
        dfms_show_adjdata(name);
        return 1;
    }
    printf("set failed (id=%s, size=%d) \n", name, size);
    dfms_log_append(", set failed (val=%d), NG \n", value);
    return 0;
}

}  // namespace

// The store's log text has no newline: the set opens its own record behind it, so a
// successful store is one log line with both stamps and the set's result.
extern "C" int dfms_store_adjdata(const char* name, int size, int value)
{
    dfms_log_begin("store_adjdata: %s, size=%d", dfms_printable_name(name), size);
    uint32_t item_size = 0;
    const uint64_t id = dfms_get_adjdata_id(name, &item_size);
    if (id == 0) {
        printf("Unknown id (%s) \n", dfms_printable_name(name));
        dfms_log_append(", Unknown id, NG \n");
        return 0;
    }
    if (int(item_size) != size) {
        printf("Invalid size [%s, %d] size=%d \n", name, int(item_size), size);
        dfms_log_append(", invalid size (%d), NG \n", int(item_size));
        return 0;
    }
    if (dfms_item_is_integer(item_size))
        return store_integer(name, id, size, value);
    return store_hex_entry(name, id, size, value);
}
