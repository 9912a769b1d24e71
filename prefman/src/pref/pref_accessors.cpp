/*
 * Reads and writes single items in place inside a partition's shared window. Every call first
 * resolves the window through accessor_window, then works at the caller's byte offset with no
 * check against the record size. Numeric values go through load_le and store_le, so a width of 1,
 * 2 or 4 selects the item size. On failure reads yield 0 and writes yield 0, and nothing here
 * copies the window to a device.
 */
#include "pref_accessors.h"

#include <cstdio>
#include <cstring>

#include "pref_catalogue.h"
#include "pref_window_access.h"

namespace {

unsigned char* accessor_window(const char* operation, unsigned id)
{
    // Out-of-range ids are refused here, before window_or_report sees them.
    if (id > PREF_MAX_ID)
        return nullptr;
    return window_or_report(operation, id, null_window_report::pref_data);
}

// Items sit at any byte offset, so values are assembled byte by byte, little-endian.
uint32_t load_le(const unsigned char* at, unsigned width)
{
    // For example, bytes 0x34 0x12 at width 2 assemble to 0x1234.
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

void store_le(unsigned char* at, unsigned width, uint32_t value)
{
    // Only the low width bytes are kept: a short write of 0x1234 at offset 600 puts 0x34 at 600
    // and 0x12 at 601.
    for (unsigned i = 0; i < width; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get_value(const char* operation, unsigned id, unsigned offset, unsigned width)
{
    const unsigned char* window = accessor_window(operation, id);
    // A missing window reads as 0, which cannot be told apart from a stored 0.
    return window == nullptr ? 0 : load_le(window + offset, width);
}

int set_value(const char* operation, unsigned id, unsigned offset, unsigned width, uint32_t value)
{
    unsigned char* window = accessor_window(operation, id);
    if (window == nullptr)
        return 0;
    store_le(window + offset, width, value);
    return int(width);
}

}  // namespace

extern "C" uint32_t pref_get_byte(unsigned id, unsigned offset)
{
    return get_value("pref_get_byte", id, offset, 1);
}

extern "C" uint32_t pref_get_short(unsigned id, unsigned offset)
{
    return get_value("pref_get_short", id, offset, 2);
}

extern "C" uint32_t pref_get_long(unsigned id, unsigned offset)
{
    return get_value("pref_get_long", id, offset, 4);
}

extern "C" unsigned pref_get_bytes(unsigned id, unsigned offset, void* destination, unsigned length)
{
    const unsigned char* window = accessor_window("pref_get_bytes", id);
    if (window == nullptr)
        return 0;
    // length is copied as given; the caller keeps offset + length inside the record.
    memcpy(destination, window + offset, length);
    return length;
}

extern "C" void* pref_get_addr(unsigned id, uint32_t* size)
{
    unsigned char* window = accessor_window("pref_get_addr", id);
    if (window != nullptr && size != nullptr)
        *size = pref_partition_table[id].size;
    return window;
}

extern "C" int pref_set_byte(unsigned id, unsigned offset, uint8_t value)
{
    return set_value("pref_set_byte", id, offset, 1, value);
}

extern "C" int pref_set_short(unsigned id, unsigned offset, uint16_t value)
{
    return set_value("pref_set_short", id, offset, 2, value);
}

extern "C" int pref_set_long(unsigned id, unsigned offset, uint32_t value)
{
    return set_value("pref_set_long", id, offset, 4, value);
}

extern "C" unsigned pref_set_bytes(unsigned id, unsigned offset, const void* source, unsigned length)
{
    unsigned char* window = accessor_window("pref_set_bytes", id);
    if (window == nullptr)
        return 0;
    memcpy(window + offset, source, length);
    return length;
}

extern "C" int pref_dump(unsigned id)
{
    const unsigned char* window = accessor_window("pref_dump", id);
    if (window == nullptr)
        return 0;
    const uint32_t size = pref_partition_table[id].size;
    // Each line covers 16 bytes and the last line may be short. For sysrw (1620 bytes) this gives
    // 102 lines, the last starting at 0x654 with 4 bytes.
    for (uint32_t start = 0; start < size; start += 16) {
        char line[128];
        // At most 12 characters of prefix plus 16 × 3 for the bytes, well inside the 128-byte
        // line.
        int used = snprintf(line, sizeof line, "[%08x]  ", start);
        for (uint32_t i = start; i < size && i < start + 16; ++i)
            used += snprintf(line + used, sizeof line - size_t(used), "%02x ", window[i]);
        printf("%s \n", line);
    }
    return 0;
}
