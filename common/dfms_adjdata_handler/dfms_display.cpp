// Text displays of adjustment items on standard output.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dfms_adjdata.h"
#include "dfms_catalogue.h"
#include "dfms_console.h"
#include "dfms_service.h"
#include "pref_catalogue.h"

namespace {

void print_rule()
{
    printf("------------------------------------------------------------------------------\n");
}

void print_closing_rule()
{
    printf("------------------------------------------------------------------------------\n\n");
}

// The heading's field widths of 8, 30, 8 and 8 match those of the item lines printed under it.
void print_heading()
{
    print_rule();
    printf(" %8s  %30s  %8s   %8s \n", "PREF", "NAME", "SIZE", "VALUE");
    print_rule();
}

// Items of 1, 2 and 4 bytes are signed integers of that width, stored little-endian as the
// camera's processor keeps them; items need not be aligned.
int signed_value(const unsigned char* item, uint32_t size)
{
    // Any size other than 1 or 2 is read as 4 bytes, and callers reach this only after
    // dfms_item_is_integer, so only 4 gets here.
    if (size == 1) {
        int8_t value;
        memcpy(&value, item, sizeof value);
        return value;
    }
    if (size == 2) {
        int16_t value;
        memcpy(&value, item, sizeof value);
        return value;
    }
    int32_t value;
    memcpy(&value, item, sizeof value);
    return value;
}

// The item's value when it is an integer that can be read; the read prints the get's
// console line.
bool read_integer_item(uint64_t id, uint32_t size, int* value)
{
    // Opaque blocks are never fetched, so showing them prints no console line from the get.
    if (!dfms_item_is_integer(size))
        return false;
    const unsigned char* item = dfms_get_adjdata(id);
    if (item == nullptr)
        return false;
    *value = signed_value(item, size);
    return true;
}

const char* partition_name_of(uint64_t id)
{
    // adjdata_pref_id gives -1 for an unknown partition base, which reaches pid_get_name as a
    // large unsigned value; a null name from it is shown as "(null)".
    return dfms_printable_name(pid_get_name(unsigned(adjdata_pref_id(id))));
}

void print_catalogue_line(const char* partition, const adjdata_info& row)
{
    const int size = int(row.size);
    int value = 0;
    // The row's high and low words rebuild the id the item is fetched by; a failed read or a
    // non-integer item shows "--" in the value column.
    if (!read_integer_item(adjdata_id(row.high, row.low), row.size, &value)) {
        printf(" %8s  %30s  %8d   %8s \n", partition, row.name, size, "--");
        return;
    }
    // The hexadecimal width follows the item's size: a 2-byte item holding 10 shows "10 (0x000a)".
    if (size == 1)
        printf(" %8s  %30s  %8d   %8d (0x%02x)\n", partition, row.name, size, value, value);
    else if (size == 2)
        printf(" %8s  %30s  %8d   %8d (0x%04x)\n", partition, row.name, size, value, value);
    else
        printf(" %8s  %30s  %8d   %8d (0x%08x)\n", partition, row.name, size, value, value);
}

void print_item_line(const char* partition, const char* name, uint64_t id, uint32_t item_size)
{
    const int size = int(item_size);
    int value = 0;
    // An item that cannot be shown as a number gets a line with no value and a rule under it, and
    // the caller's closing rule then follows as well.
    if (!read_integer_item(id, item_size, &value)) {
        printf(" %8s  %30s  %8d   \n", partition, name, size);
        print_rule();
        return;
    }
    // The final branch serves size 1, the only other size a successful read allows.
    if (size == 2)
        printf(" %8s  %30s  %8d   %8d (0x%04x) \n", partition, name, size, value, value);
    else if (size == 4)
        printf(" %8s  %30s  %8d   %8d (0x%08x) \n", partition, name, size, value, value);
    else
        printf(" %8s  %30s  %8d   %8d (0x%02x) \n", partition, name, size, value, value);
}

}  // namespace

extern "C" int dfms_show_adjdata_all(void)
{
    print_heading();
    for (const adjdata_partition_row& partition : adjdata_partition) {
        const char* partition_name = dfms_printable_name(pid_get_name(unsigned(partition.pref_id)));
        // Each item table ends at its row of size 0, which is not printed.
        for (const adjdata_info* row = partition.items; row->size != 0; ++row)
            print_catalogue_line(partition_name, *row);
        print_closing_rule();
    }
    // The result is 1 even when some items could not be read.
    return 1;
}

extern "C" int dfms_show_adjdata(const char* name)
{
    uint32_t size = 0;
    const uint64_t id = dfms_get_adjdata_id(name, &size);
    // An unknown name, including a null one, comes back as id 0.
    if (id == 0) {
        printf("Unknown id (%s) \n", dfms_printable_name(name));
        return 0;
    }
    print_heading();
    print_item_line(partition_name_of(id), name, id, size);
    print_closing_rule();
    return 1;
}

extern "C" int dfms_show_adjdata_string(const char* name)
{
    uint32_t size = 0;
    const uint64_t id = dfms_get_adjdata_id(name, &size);
    if (id == 0) {
        printf("Unknown id (%s) \n", dfms_printable_name(name));
        return 0;
    }
    // One byte more than the item, so a text that fills the item is still terminated.
    std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]());
    if (!text) {
        printf("memory is not enough ! (size=%d) \n", int(size));
        return 0;
    }
    const unsigned char* item = dfms_get_adjdata(id);
    // A failed read returns 0 here without a message of its own.
    if (item == nullptr)
        return 0;
    memcpy(text.get(), item, size);
    // Only the first byte decides emptiness: an item that starts with a zero byte counts as empty,
    // whatever follows it.
    if (text[0] != '\0') {
        printf("%s\n", text.get());
        return 1;
    }
    DFMS_INFO("empty string data \n");
    return 0;
}
