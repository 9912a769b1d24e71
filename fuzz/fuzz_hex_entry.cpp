// The hexadecimal entry of a byte-block item: whatever arrives on standard input, typed or
// piped, goes into exactly the item's bytes of its window.
//
// Input: a selector byte, then standard input. Selectors below 0xFF pick a byte block of at
// most 64 bytes; 0xFF takes the next byte to pick one of the larger blocks (up to 56 KiB). The
// blocks of adj_dpc and adj_dpc2 (up to 1.7 MiB) are left to the adjtool harness: they take the
// same path, and each of their saves stamps megabytes. The larger blocks are kept rare as well:
// a value that does not convert stops the entry's progress, after which it still reads once for
// every remaining byte of the item.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dfms_catalogue.h"
#include "dfms_log.h"
#include "dfms_service.h"
#include "fuzz_camera.h"

namespace {

constexpr uint8_t large_selector = 0xFF;
constexpr uint32_t largest_small_block = 64;
constexpr unsigned first_megabyte_partition = 9;
// Bytes of the header that a save stamps: magic, CRC and size.
constexpr size_t stamped_header = 12;

struct block_item {
    const adjdata_info* row;
    unsigned pref_id;
};

struct environment {
    std::vector<block_item> small;
    std::vector<block_item> large;
    unsigned char* windows[PREF_PARTITION_COUNT] = {};
    FILE* original_stdin = nullptr;
};

environment& setup()
{
    static environment env = [] {
        environment e;
        fuzz_set_up_once();
        fuzz_remove_devices({"/dev/mmcblk0p1", "/dev/mmcblk0p5"});
        dfms_set_log_enable(0);
        for (const adjdata_partition_row& partition : adjdata_partition) {
            const unsigned id = unsigned(partition.pref_id);
            if (id >= first_megabyte_partition)
                continue;
            e.windows[id] = fuzz_fake_window(id);
            for (const adjdata_info* row = partition.items; row->size != 0; ++row)
                if (!dfms_item_is_integer(row->size))
                    (row->size > largest_small_block ? e.large : e.small).push_back({row, id});
        }
        if (e.small.empty() || e.large.empty())
            fuzz_fail("no byte-block items in the catalogue");
        e.original_stdin = stdin;
        return e;
    }();
    return env;
}

// Standard input holding exactly the given bytes (an empty stream for none).
FILE* input_stream(const uint8_t* bytes, size_t length, std::vector<char>& copy)
{
    if (length == 0)
        return fopen("/dev/null", "r");
    copy.assign(bytes, bytes + length);
    return fmemopen(copy.data(), length, "r");
}

// Input typed as the prompt asks: values of one or two hexadecimal digits between runs of
// white space. For such input the item must hold the values in order, zeros behind them.
// Anything else (longer runs of digits, signs, "0x", other characters) gives false.
bool typed_as_asked(const uint8_t* text, size_t length, size_t item_size, std::vector<unsigned char>& expected)
{
    expected.assign(item_size, 0);
    size_t count = 0;
    for (size_t i = 0; i < length;) {
        if (isspace(text[i])) {
            ++i;
            continue;
        }
        size_t digits = 0;
        unsigned value = 0;
        for (; i < length && isxdigit(text[i]); ++i, ++digits) {
            const int c = tolower(text[i]);
            value = value * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0 || digits > 2 || (i < length && !isspace(text[i])))
            return false;
        if (count < item_size)
            expected[count++] = static_cast<unsigned char>(value);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    environment& env = setup();
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    size_t used = 1;
    const block_item* item = nullptr;
    if (selector < large_selector)
        item = &env.small[selector % env.small.size()];
    else if (size > 1)
        item = &env.large[data[used++] % env.large.size()];
    else
        return 0;

    static std::vector<char> typed;
    FILE* input = input_stream(data + used, size - used, typed);
    if (input == nullptr)
        fuzz_fail("cannot open standard input");
    stdin = input;
    // The device copies are gone, so the save and with it the store fail, after the bytes
    // went into the window.
    const int stored = dfms_store_adjdata(item->row->name, int(item->row->size), 0);
    stdin = env.original_stdin;
    fclose(input);
    fflush(stdout);
    fflush(stderr);
    fuzz_check(stored == 0, "store succeeded without its device copies");

    // Nothing but the item and the stamped header may have changed.
    unsigned char* window = env.windows[item->pref_id];
    const size_t record_size = pref_partition_table[item->pref_id].size;
    const size_t first = PREF_HEADER_SIZE + item->row->low;
    const size_t end = first + item->row->size;
    auto zero = [](const unsigned char* from, const unsigned char* to) {
        return std::all_of(from, to, [](unsigned char b) { return b == 0; });
    };
    fuzz_check(zero(window + stamped_header, window + first) && zero(window + end, window + record_size),
        "bytes outside the item changed");
    static std::vector<unsigned char> expected;
    if (typed_as_asked(data + used, size - used, item->row->size, expected))
        fuzz_check(memcmp(window + first, expected.data(), expected.size()) == 0, "item differs from the typed values");
    memset(window, 0, stamped_header);
    memset(window + first, 0, item->row->size);
    return 0;
}
