/*
 * Converts the sensor's defect list into the packed MV4 table in place. MakeMV4DpcTable hands the
 * table item to DpcRemapMV4ForFwUpdate, which tests once per process whether the item already
 * holds a converted table and otherwise calls DpcRemapMV4Core. The core first runs plan_table over
 * the whole list to check every row's index range and the stream's size. Only then does it write
 * the header, the codes through DpcPutBits and a closing trailer. DpcPutBits keeps its position in
 * the shared bit_writer.
 */
#include "mv4_dpc_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dfms_adjdata.h"

// Console lines of the generator carry "IPC [function():line] ".
#define IPC_PRINT(...) ipc_print(__func__, __LINE__, __VA_ARGS__)

namespace {

void ipc_print(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

void ipc_print(const char* function, int line, const char* format, ...)
{
    printf("IPC [%s():%d] ", function, line);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// The defect list: a word the generator skips, then the row index table ROW[k] (int32 at byte
// 4 + 4k), then the columns COL[i] (uint16 at byte 4 + 2i, indices counted from the same byte).
constexpr uint32_t input_size = 609996;
constexpr int first_row = 368;
constexpr int end_row = 4032;  // rows 368 .. 4031
// Column indices count 2-byte items from byte 4 to the end of the list: (609996 - 4) / 2 = 304996
// of them, so valid indices run 0..304995.
constexpr int32_t column_count = (input_size - 4) / 2;
constexpr uint32_t first_column = 88;
constexpr uint32_t last_column = 6423;
constexpr uint32_t column_code_offset = 28;

constexpr uint32_t output_size = 1048572;
constexpr uint32_t output_words = output_size / 4;
constexpr uint32_t header_words = 20;
constexpr uint32_t code_bits = 13;
constexpr uint32_t magic_word = 0x10654321;
constexpr uint32_t format_word = 0x02000D0D;

struct bit_writer_state {
    uint64_t accumulator;
    uint32_t pending;
    uint32_t index;
};

bit_writer_state bit_writer;
bool table_tested = false;
bool table_converted = false;

int32_t row_start(const unsigned char* list, int row)
{
    int32_t value;
    memcpy(&value, list + 4 + 4 * row, sizeof value);
    return value;
}

uint32_t column_at(const unsigned char* list, int32_t index)
{
    uint16_t value;
    memcpy(&value, list + 4 + 2 * size_t(index), sizeof value);
    return value;
}

constexpr bool row_accepted(int y)
{
    // Rows are taken in pairs: 368 and 369 are kept, 370 and 371 skipped, 372 and 373 kept, and so
    // on.
    return (y & 2) == 0;
}

constexpr uint32_t row_code(int y)
{
    // The kept rows get consecutive codes: 368 gives 16, 369 gives 16 + 0 + 1 = 17, 372 gives 16 +
    // 2 + 0 = 18, and 373 gives 19.
    return uint32_t(16 + ((y - first_row) >> 1) + ((y - first_row) & 1));
}

constexpr bool column_accepted(uint32_t c)
{
    return c >= first_column && c <= last_column;
}

// What a list makes of the table, worked out without writing it: the stream's length, or the
// first row whose index range lies outside the list's own item.
struct table_plan {
    uint64_t stream_bits = 0;
    int bad_row = -1;
    int32_t bad_begin = 0;
    int32_t bad_end = 0;
};

table_plan plan_table(const unsigned char* list)
{
    table_plan plan;
    for (int y = first_row; y < end_row; ++y) {
        if (!row_accepted(y))
            continue;
        const int32_t begin = row_start(list, y);
        const int32_t end = row_start(list, y + 1);
        if (begin >= end)
            continue;
        if (begin < 0 || end > column_count) {
            plan.bad_row = y;
            plan.bad_begin = begin;
            plan.bad_end = end;
            return plan;
        }
        bool first = true;
        for (int32_t i = begin; i < end; ++i) {
            if (!column_accepted(column_at(list, i)))
                continue;
            // A row's first kept defect costs a flag bit, its row code and its column code, 27
            // bits. Each further defect costs a flag and a column code, 14 bits. Three kept
            // columns add 27 + 14 + 14 = 55 bits.
            plan.stream_bits += first ? 1 + 2 * code_bits : 1 + code_bits;
            first = false;
        }
    }
    return plan;
}

// Stream words once the fill codes have closed the stream: at least eight 16-bit codes,
// then more until the words come in groups of eight.
uint64_t stream_words_after_fill(uint64_t stream_bits)
{
    // For 55 stream bits: 55 + 128 = 183 bits is 5 words. Adding 16 at a time reaches 263 bits, 8
    // words, which is the count the writer reaches with its fill codes.
    uint64_t bits = stream_bits + 8 * 16;
    while ((bits / 32) % 8 != 0)
        bits += 16;
    return bits / 32;
}

}  // namespace

extern "C" void DpcPutBits(int n, uint32_t value, uint32_t* words)
{
    // Only the low pending bits of the accumulator remain to be written. With pending at most 31
    // before the call and n at most 16, each call completes at most one word.
    bit_writer.accumulator = (bit_writer.accumulator << n) | (value & 0xFFFF);
    bit_writer.pending += uint32_t(n);
    if (bit_writer.pending > 31) {
        bit_writer.pending -= 32;
        words[bit_writer.index] = uint32_t(bit_writer.accumulator >> bit_writer.pending);
        ++bit_writer.index;
    }
}

extern "C" void DpcRemapMV4Core(uint32_t* piMv4, uint32_t* out_size, uint32_t* out_count)
{
    IPC_PRINT("DpcCropForMV4 core \n");
    const uintptr_t item = reinterpret_cast<uintptr_t>(piMv4);
    // The table starts at the item's next 16-byte boundary. An item at an address ending in 8
    // starts two words later and loses those two words of room.
    const uintptr_t misalignment = (16 - item % 16) % 16;
    uint32_t* block = piMv4 == nullptr ? nullptr : reinterpret_cast<uint32_t*>(item + misalignment);
    if (block == nullptr) {
        IPC_PRINT("DpcCropForMV4 core fail\n");
        return;
    }

    // The whole list is checked before the first byte of the table changes, so a list that
    // cannot be converted leaves the previous table intact.
    const unsigned char* list = dfms_get_adjdata(DPC_DMF_DATA_ID);
    if (list == nullptr) {
        IPC_PRINT("no defect list (DPC_DMF_DATA), table left as it was\n");
        return;
    }
    const table_plan plan = plan_table(list);
    if (plan.bad_row >= 0) {
        IPC_PRINT("defect list row %d indexes columns %d..%d outside DPC_DMF_DATA (0..%d); table left as it was\n",
            plan.bad_row, plan.bad_begin, plan.bad_end - 1, column_count - 1);
        return;
    }
    const uint64_t words_needed = header_words + stream_words_after_fill(plan.stream_bits) + 1;
    const uint32_t room = output_words - uint32_t(misalignment / 4);
    if (words_needed > room) {
        IPC_PRINT("defect list needs %llu table words, DPC2_HEADER_DATA holds %u; table left as it was\n",
            static_cast<unsigned long long>(words_needed), room);
        return;
    }

    memset(block, 0, header_words * 4);
    uint32_t* stream = block + header_words;
    // DpcPutBits keeps its position across calls, so without this reset a second build in the same
    // process would continue past the first stream.
    bit_writer = {};
    IPC_PRINT("1111\n");

    uint32_t count = 0;
    for (int y = first_row; y < end_row; ++y) {
        if (!row_accepted(y))
            continue;
        bool first = true;
        for (int32_t i = row_start(list, y); i < row_start(list, y + 1); ++i) {
            const uint32_t c = column_at(list, i);
            if (!column_accepted(c))
                continue;
            ++count;
            if (first) {
                DpcPutBits(1, 0, stream);
                DpcPutBits(code_bits, row_code(y), stream);
                first = false;
            } else {
                DpcPutBits(1, 1, stream);
            }
            DpcPutBits(code_bits, c + column_code_offset, stream);
        }
        IPC_PRINT("y=%d\n", y);
    }

    for (int fill = 0; fill < 8; ++fill)
        DpcPutBits(16, 0xFFFF, stream);
    while (bit_writer.index % 8 != 0)
        DpcPutBits(16, 0xFFFF, stream);
    IPC_PRINT("1111\n");

    const uint32_t n = bit_writer.index;
    // The stream length is a multiple of eight words, so n >> 2 loses nothing: 8 stream words give
    // word 0 the value 2.
    block[0] = n >> 2;
    block[5] = count;
    block[1] = magic_word;
    block[6] = count;
    block[2] = format_word;
    IPC_PRINT("1111\n");

    // With word 0 equal to n / 4, this index is 4 * (n / 4) + 20 = n + 20. That is the word right
    // after the header and stream, which is where DpcRemapMV4ForFwUpdate looks for word 0 plus
    // word 5.
    block[(block[0] + 5) * 4] = block[0] + block[5];
    IPC_PRINT("1111\n");

    *out_size = (n + header_words) * 4;
    *out_count = count;
    IPC_PRINT("DpcCropForMV4 core end.\n");
}

extern "C" void DpcRemapMV4ForFwUpdate(uint32_t* piMv4)
{
    IPC_PRINT("DpcCropForMV4 For FW Update \n");
    if (!table_tested) {
        uint32_t a = 0;
        uint32_t b = 0;
        uint32_t trailer = 0;
        if (piMv4 != nullptr) {
            a = piMv4[0];
            b = piMv4[5];
            // A word 0 too large for the item is no converted table: its trailer is not read.
            const uint64_t trailer_index = 4 * uint64_t(a) + header_words;
            if (trailer_index < output_words) {
                trailer = piMv4[trailer_index];
                // The item counts as converted only with a nonzero word 0, a nonzero word 5 and a
                // trailer equal to their sum. The answer stays in table_converted for the rest of
                // the process.
                table_converted = a != 0 && b != 0 && trailer == a + b;
            }
        }
        table_tested = true;
        IPC_PRINT(
            "piMv4[0] = %d, piMv4[5] = %d, plus = %d, checksum = %d \n", int(a), int(b), int(a + b), int(trailer));
    }
    if (table_converted)
        return;
    uint32_t size = 0;
    uint32_t count = 0;
    DpcRemapMV4Core(piMv4, &size, &count);
}

extern "C" void MakeMV4DpcTable(void)
{
    IPC_PRINT("remap \n");
    DpcRemapMV4ForFwUpdate(reinterpret_cast<uint32_t*>(dfms_get_adjdata(DPC2_HEADER_DATA_ID)));
}
