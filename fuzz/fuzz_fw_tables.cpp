// The text tables of the recovery root, as a damaged or hostile root filesystem may carry
// them: /etc/parttab, /etc/imagetab, /etc/fw_gui.info, /etc/version.info and /etc/bd.conf, and
// the line splitter itself with buffers and field arrays of exactly the size it is told.
//
// Input: a selector byte (which table), a size byte, then the file's text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_camera.h"
#include "fw_boot_partitions.h"
#include "fw_tables.h"

namespace {

// `count` goes in as the room in `parts` and comes back as the number of records read. Each record
// read must have all three text columns and keywords within range.
void partitions(unsigned capacity)
{
    // Exactly `capacity` records, and at least one so that a capacity of 0 still gives a valid
    // pointer; AddressSanitizer catches any write past the block.
    auto* parts = static_cast<part_info*>(calloc(capacity > 0 ? capacity : 1, sizeof(part_info)));
    int count = int(capacity);
    const int result = fw_get_part_info_with_pit("/etc/parttab", parts, &count);
    fuzz_check(count >= 0 && count <= int(capacity), "more records than room");
    for (int i = 0; result == 0 && i < count; ++i) {
        fuzz_check(parts[i].name != nullptr && parts[i].dev != nullptr && parts[i].img_name != nullptr,
            "a record lacks a column");
        // Treats `FW_COMP_LZO` and `FW_FS_UBIFS` as the largest valid keyword values.
        fuzz_check(parts[i].comp <= FW_COMP_LZO && parts[i].fs_type <= FW_FS_UBIFS, "a keyword out of range");
    }
    // Records are freed only when some were counted; the array itself is always freed.
    if (count > 0)
        fw_free_part_info(parts, count);
    free(parts);
}

void images(unsigned capacity, const uint8_t* data, size_t size)
{
    auto** names = static_cast<char**>(calloc(capacity > 0 ? capacity : 1, sizeof(char*)));
    int count = int(capacity);
    if (fw_get_image_info_with_fit("/etc/imagetab", names, &count) == 0) {
        fuzz_check(count >= 0 && count <= int(capacity), "more names than room");
        // The reader allocates each name, and the names are freed only after a successful read.
        for (int i = 0; i < count; ++i)
            free(names[i]);
    }
    free(names);
    // A name out of the input itself, up to its first blank.
    const size_t name_length = std::min<size_t>(size, 16);
    char name[17] = {};
    memcpy(name, data, name_length);
    // Starts below the valid range, so a success that never writes `index` fails the check.
    int index = -2;
    if (fw_get_image_num(name, &index) == 0)
        fuzz_check(index >= -1 && index < 15, "an image number out of range");
}

void split_lines(unsigned size_byte, const uint8_t* data, size_t size)
{
    // Length 1 to 64 and 0 to 11 fields from one byte; for example, 70 gives a 7-byte buffer and
    // room for 10 fields.
    const int length = int(size_byte % 64) + 1;
    const int max_fields = int(size_byte % 12);
    // Nothing is split when the stream cannot be opened.
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr)
        return;
    char* buffer = static_cast<char*>(malloc(size_t(length)));
    char** fields = static_cast<char**>(malloc(sizeof(char*) * size_t(max_fields > 0 ? max_fields : 1)));
    // The loop runs until the splitter returns a negative value. Every field must point into the
    // buffer, and no field may start with '#'.
    for (int n; (n = fw_split_line(stream, buffer, length, fields, max_fields)) >= 0;) {
        fuzz_check(n <= max_fields, "more fields than asked for");
        for (int i = 0; i < n; ++i)
            fuzz_check(fields[i] >= buffer && fields[i] < buffer + length && fields[i][0] != '#', "a field outside");
    }
    free(fields);
    free(buffer);
    fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_set_up_once();
    if (size < 2)
        return 0;
    // Selectors 0 to 4 each write one table file; selector 5 goes to the line splitter.
    const uint8_t which = data[0] % 6;
    const uint8_t size_byte = data[1];
    const uint8_t* text = data + 2;
    const size_t length = size - 2;
    switch (which) {
    case 0:
        fuzz_write_file("/etc/parttab", text, length);
        partitions(size_byte % 24);
        break;
    case 1:
        fuzz_write_file("/etc/imagetab", text, length);
        images(size_byte % 18, text, length);
        break;
    case 2: {
        fuzz_write_file("/etc/fw_gui.info", text, length);
        int wh[2] = {0, 0};
        fw_get_gui_info(wh);
        break;
    }
    case 3:
        fuzz_write_file("/etc/version.info", text, length);
        // The low bit of the size byte picks the version text that is passed in.
        fw_check_bootloader_version("bootloader.bin", size_byte % 2 ? "1.00" : "");
        break;
    case 4:
        fuzz_write_file("/etc/bd.conf", text, length);
        // Only the upper bound of the result is checked.
        fuzz_check(fw_check_board_version() <= 1, "a board check beyond 0 and 1");
        break;
    default:
        split_lines(size_byte, text, length);
        break;
    }
    return 0;
}
