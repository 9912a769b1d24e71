// The defect list DPC_DMF_DATA, as it comes from the eMMC, through the MV4 conversion. Both
// items are heap blocks of exactly their size, so any access outside them is reported.
//
// Input: a mode byte, then the list.
//   mode bit 0 clear: the rest is the item's leading bytes (the remainder zero).
//   mode bit 0 set: the rest describes a list, one operation after the other:
//     op & 3 == 0: row (u16, mod 4032), then op >> 2 columns (u16 each) of that row
//     op & 3 == 1: row index table entry (u16, mod 4033) overwritten with an int32
//     op & 3 == 2: column slots from u32 (mod 304996), u16 of them, set to a u16
//     op & 3 == 3: row (u16, mod 4032), count (u16, mod 8192: more than a sensor row), first
//                  column (u16): consecutive columns
//     Counts are kept small so that most inputs convert in a fraction of a millisecond; long
//     and overlapping lists take several operations (see the corpus).
//     The defects are laid out row by row in input order behind the row index table, as the
//     factory writes the list; the overwrites come afterwards.
//   mode bits 1-2: the table item starts 0, 4, 8 or 12 bytes past a 16-byte boundary.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dfms_catalogue.h"
#include "fuzz_camera.h"
#include "mv4_dpc_table.h"

namespace {

constexpr unsigned dpc = 9;
constexpr unsigned dpc2 = 10;
constexpr size_t list_size = 609996;
constexpr size_t table_size = 1048572;
constexpr int rows = 4032;
constexpr uint32_t first_column_index = (rows + 1) * 2;  // the first slot behind the row table
constexpr uint32_t column_slots = (list_size - 4) / 2;
constexpr uint32_t defect_capacity = column_slots - first_column_index;
constexpr unsigned max_run = 8192;
constexpr size_t guarded_bytes = 160;  // the table's header and first stream words, and then some
constexpr unsigned char guard_byte = 0xA5;

struct defect {
    uint16_t row;
    uint16_t column;
};

struct row_overwrite {
    uint16_t row;
    int32_t index;
};

struct column_fill {
    uint32_t first;
    uint32_t count;
    uint16_t value;
};

struct environment {
    unsigned char* list = nullptr;
    // One block per start offset, each ending exactly where the table item ends.
    std::array<unsigned char*, 4> table_blocks{};
    size_t list_dirty = 0;  // bytes of the list the previous input may have set
    std::vector<defect> defects;
    std::vector<row_overwrite> overwrites;
    std::vector<column_fill> fills;
};

environment& setup()
{
    static environment env = [] {
        environment e;
        fuzz_set_up_once();
        e.list = static_cast<unsigned char*>(calloc(list_size, 1));
        if (e.list == nullptr)
            fuzz_fail("cannot allocate the defect list");
        for (unsigned k = 0; k < e.table_blocks.size(); ++k) {
            void* block = nullptr;
            if (posix_memalign(&block, 16, table_size + 4 * k) != 0)
                fuzz_fail("cannot allocate the table");
            e.table_blocks[k] = static_cast<unsigned char*>(block);
        }
        // The store finds DPC_DMF_DATA at the window plus the record header plus its offset.
        pref_window_table[dpc].vaddr = reinterpret_cast<void*>(
            reinterpret_cast<uintptr_t>(e.list) - PREF_HEADER_SIZE - adjdata_id_low(DPC_DMF_DATA_ID));
        e.defects.reserve(defect_capacity);
        return e;
    }();
    return env;
}

// The list is little-endian, as the camera's processor and the hosts of the fuzz runs are.
static_assert(std::endian::native == std::endian::little);

void put_u32(unsigned char* at, uint32_t value)
{
    memcpy(at, &value, sizeof value);
}

void put_u16(unsigned char* at, uint16_t value)
{
    memcpy(at, &value, sizeof value);
}

void add_defect(environment& env, uint16_t row, uint16_t column)
{
    if (env.defects.size() < defect_capacity)
        env.defects.push_back({row, column});
}

void read_description(environment& env, fuzz_reader& in)
{
    env.defects.clear();
    env.overwrites.clear();
    env.fills.clear();
    while (!in.empty()) {
        const uint8_t op = in.byte();
        const unsigned count = op >> 2;
        switch (op & 3) {
        case 0: {
            const uint16_t row = uint16_t(in.u16() % rows);
            for (unsigned i = 0; i < count; ++i)
                add_defect(env, row, in.u16());
            break;
        }
        case 1: {
            const uint16_t row = uint16_t(in.u16() % (rows + 1));
            env.overwrites.push_back({row, int32_t(in.u32())});
            break;
        }
        case 2: {
            const uint32_t first = in.u32() % column_slots;
            const uint32_t length = std::min<uint32_t>(in.u16(), column_slots - first);
            env.fills.push_back({first, length, in.u16()});
            break;
        }
        default: {
            const uint16_t row = uint16_t(in.u16() % rows);
            const unsigned run = in.u16() % max_run;
            const uint16_t first = in.u16();
            for (unsigned i = 0; i < run && env.defects.size() < defect_capacity; ++i)
                add_defect(env, row, uint16_t(first + i));
            break;
        }
        }
    }
}

// Lays the defects out row by row, keeping each row's input order; the bytes written end at
// the returned offset.
size_t build_list(environment& env)
{
    unsigned char* list = env.list;
    static std::array<uint32_t, rows + 1> row_start;
    row_start.fill(0);
    for (const defect& d : env.defects)
        ++row_start[d.row + 1];
    for (int y = 0; y < rows; ++y)
        row_start[y + 1] += row_start[y];
    for (int y = 0; y <= rows; ++y)
        put_u32(list + 4 + 4 * y, first_column_index + row_start[y]);
    static std::array<uint32_t, rows> next;
    std::copy(row_start.begin(), row_start.end() - 1, next.begin());
    for (const defect& d : env.defects)
        put_u16(list + 4 + 2 * size_t(first_column_index + next[d.row]++), d.column);
    size_t end = 4 + 2 * size_t(first_column_index + env.defects.size());

    for (const column_fill& f : env.fills) {
        for (uint32_t i = f.first; i < f.first + f.count; ++i)
            put_u16(list + 4 + 2 * size_t(i), f.value);
        end = std::max(end, 4 + 2 * size_t(f.first + f.count));
    }
    for (const row_overwrite& o : env.overwrites)
        put_u32(list + 4 + 4 * size_t(o.row), uint32_t(o.index));
    return end;
}

uint32_t accepted_defects(const environment& env)
{
    uint32_t count = 0;
    for (const defect& d : env.defects)
        if (d.row >= 368 && (d.row & 2) == 0 && d.column >= 88 && d.column <= 6423)
            ++count;
    return count;
}

uint32_t word_at(const unsigned char* block, size_t index)
{
    uint32_t value;
    memcpy(&value, block + 4 * index, sizeof value);
    return value;
}

void check_table(const unsigned char* item, uint32_t size, uint32_t count)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(item);
    const unsigned char* block = item + (16 - address % 16) % 16;
    const size_t room = table_size - size_t(block - item);
    fuzz_check(size >= 4 * (20 + 8) && size % 4 == 0 && size + 4 <= room, "table size out of range");
    const uint32_t stream_words = size / 4 - 20;
    fuzz_check(stream_words % 8 == 0, "stream not in groups of eight words");
    fuzz_check(word_at(block, 0) == stream_words / 4, "word 0 is not the stream length");
    fuzz_check(word_at(block, 1) == 0x10654321u && word_at(block, 2) == 0x02000D0Du, "header marks wrong");
    fuzz_check(word_at(block, 5) == count && word_at(block, 6) == count, "header count differs");
    fuzz_check(word_at(block, 20 + stream_words) == stream_words / 4 + count, "trailer wrong");
    // The stream ends in at least eight 16-bit fill codes.
    fuzz_check(word_at(block, 20 + stream_words - 1) == 0xFFFFFFFFu &&
            word_at(block, 20 + stream_words - 2) == 0xFFFFFFFFu &&
            word_at(block, 20 + stream_words - 3) == 0xFFFFFFFFu,
        "stream not closed by fill codes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    environment& env = setup();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const bool described = (mode & 1) != 0;
    unsigned char* table = env.table_blocks[(mode >> 1) & 3] + 4 * ((mode >> 1) & 3);
    pref_window_table[dpc2].vaddr = table - PREF_HEADER_SIZE;

    size_t written = 0;
    if (described) {
        memset(env.list, 0, env.list_dirty);
        fuzz_reader in(data + 1, size - 1);
        read_description(env, in);
        written = build_list(env);
    } else {
        written = std::min(size - 1, list_size);
        memcpy(env.list, data + 1, written);
        if (env.list_dirty > written)
            memset(env.list + written, 0, env.list_dirty - written);
    }
    env.list_dirty = written;

    memset(table, guard_byte, guarded_bytes);
    uint32_t out_size = 0;
    uint32_t out_count = 0;
    DpcRemapMV4Core(reinterpret_cast<uint32_t*>(table), &out_size, &out_count);
    fflush(stdout);

    if (out_size == 0) {
        // A refused list leaves the table as it was.
        for (size_t i = 0; i < guarded_bytes; ++i)
            fuzz_check(table[i] == guard_byte, "refused list changed the table");
        // A list laid out as the factory does always fits.
        fuzz_check(!described || !env.overwrites.empty() || !env.fills.empty(), "well-formed list refused");
        return 0;
    }
    check_table(table, out_size, out_count);
    if (described && env.overwrites.empty() && env.fills.empty())
        fuzz_check(out_count == accepted_defects(env), "defect count differs from the list");
    return 0;
}
