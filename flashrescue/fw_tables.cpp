// Readers of /etc/parttab, /etc/imagetab and /etc/fw_gui.info.
#include "fw_tables.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fw_report.h"
#include "unique_file.h"

namespace {

constexpr char parttab_path[] = "/etc/parttab";
constexpr char imagetab_path[] = "/etc/imagetab";
constexpr char gui_info_path[] = "/etc/fw_gui.info";

// A partition line needs seven fields: name, device, size, image name, number, compression and
// file system type. Fields 7 and 8 are the options and the mount point, and a tenth field is split
// off but not used.
constexpr int parttab_line_size = 1024;
constexpr int parttab_max_fields = 10;
constexpr int parttab_min_fields = 7;
constexpr int imagetab_line_size = 512;
// Only the first field of an image line is kept. The limit of two stops the split after the second
// word.
constexpr int imagetab_max_fields = 2;
constexpr int image_capacity = 15;
constexpr int gui_line_size = 128;
constexpr int gui_max_fields = 3;
constexpr int gui_max_lines = 10;

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct keyword {
    const char* word;
    uint32_t value;
};

constexpr keyword compression_keywords[] = {{"None", FW_COMP_NONE}, {"GZIP", FW_COMP_GZIP}, {"LZO", FW_COMP_LZO}};
constexpr keyword filesystem_keywords[] = {
    {"ubifs", FW_FS_UBIFS}, {"mtd", FW_FS_MTD}, {"ext4", FW_FS_EXT4}, {"raw", FW_FS_RAW}};

// The match is exact and case-sensitive, and value is written only when a keyword matches.
template <size_t N> bool match_keyword(const keyword (&keywords)[N], const char* word, uint32_t& value)
{
    for (const keyword& k : keywords) {
        if (strcmp(k.word, word) == 0) {
            value = k.value;
            return true;
        }
    }
    return false;
}

// A copy of an optional field; null stays null. False when memory ran out.
bool copy_field(const char* field, char*& copy)
{
    copy = nullptr;
    if (field == nullptr)
        return true;
    copy = strdup(field);
    return copy != nullptr;
}

// Fills `part` from the fields of one line. Unknown keywords end the line's work early: the
// record keeps what it has, with no compression, type raw and no options or mount point.
bool fill_part(part_info& part, char* const* fields, int field_count)
{
    // The record is reset first so that every pointer not filled below is null, which free_part
    // relies on after a partial failure.
    part = part_info{};
    if (!copy_field(fields[0], part.name) || !copy_field(fields[1], part.dev) || !copy_field(fields[3], part.img_name))
        return false;
    // strtoul and strtol read base 10, so a field that is not a number gives 0.
    part.size = static_cast<uint32_t>(strtoul(fields[2], nullptr, 10));
    part.num = static_cast<int32_t>(strtol(fields[4], nullptr, 10));
    if (!match_keyword(compression_keywords, fields[5], part.comp)) {
        part.comp = FW_COMP_NONE;
        return true;
    }
    if (!match_keyword(filesystem_keywords, fields[6], part.fs_type)) {
        part.fs_type = FW_FS_RAW;
        return true;
    }
    // For a line ending in "LZO ext4 rw /data", the record gets FW_COMP_LZO, FW_FS_EXT4, options
    // "rw" and mount point "/data".
    return copy_field(field_count > 7 ? fields[7] : nullptr, part.fs_opt) &&
        copy_field(field_count > 8 ? fields[8] : nullptr, part.mount_point);
}

void free_part(part_info& part)
{
    // Each string is freed and then nulled, so a second call on the same record frees nothing
    // twice.
    for (char** text : {&part.name, &part.dev, &part.img_name, &part.fs_opt, &part.mount_point}) {
        free(*text);
        *text = nullptr;
    }
}

}  // namespace

extern "C" int fw_split_line(FILE* stream, char* buf, int len, char** fields, int max_fields)
{
    // A buffer of one byte holds no character: fgets would hand back an empty line for ever.
    if (buf == nullptr || len < 2 || fields == nullptr)
        return -1;
    // buf and fields are cleared before the read, so at end of file the caller sees no fields.
    memset(buf, 0, static_cast<size_t>(len));
    for (int i = 0; i < max_fields; ++i)
        fields[i] = nullptr;
    if (stream == nullptr || fgets(buf, len, stream) == nullptr)
        return -1;
    buf[len - 1] = '\0';

    // "uImage /dev/mmcblk0p1 8192 # note" gives three fields, because a field starting with '#'
    // ends the line. A line longer than len - 1 characters is cut by fgets, and the rest comes
    // back as the next line.
    int taken = 0;
    char* at = buf;
    while (taken < max_fields) {
        while (*at != '\0' && is_separator(*at))
            ++at;
        if (*at == '\0')
            break;
        char* field = at;
        while (*at != '\0' && !is_separator(*at))
            ++at;
        if (*at != '\0')
            *at++ = '\0';
        if (field[0] == '#')
            break;
        fields[taken++] = field;
    }
    // The result is 0 for a blank or comment line, which callers skip, and -1 only when nothing
    // could be read.
    return taken;
}

extern "C" int fw_get_part_info_with_pit(const char* path, part_info* parts, int* count)
{
    if (parts == nullptr || count == nullptr)
        return -1;
    // *count is the capacity on entry and the number of records read on return. All slots are
    // cleared first, so records that were not read hold nulls.
    const int capacity = *count > 0 ? *count : 0;
    for (int i = 0; i < capacity; ++i)
        parts[i] = part_info{};
    const UniqueFile table(path != nullptr ? fopen(path, "re") : nullptr);
    if (!table) {
        fprintf(stderr, "%s: fopen error \n", "fw_get_part_info_with_pit");
        return -1;
    }

    char line[parttab_line_size];
    char* fields[parttab_max_fields];
    int read = 0;
    // Reading stops at the capacity even when the file has more lines.
    while (read < capacity) {
        const int field_count = fw_split_line(table.get(), line, sizeof line, fields, parttab_max_fields);
        if (field_count < 0)
            break;
        if (field_count == 0)
            continue;
        if (field_count < parttab_min_fields) {
            fprintf(stderr, "%s: too less fields (fno=%d, num=%d) \n", "fw_get_part_info_with_pit", field_count, read);
            // The records read so far are freed and nulled, yet *count still reports how many
            // there were.
            fw_free_part_info(parts, read);
            *count = read;
            return -1;
        }
        if (!fill_part(parts[read], fields, field_count)) {
            fprintf(stderr, "%s: out of memory (num=%d) \n", "fw_get_part_info_with_pit", read);
            // The record being filled is freed too, because fill_part may have copied some of its
            // strings before it failed.
            free_part(parts[read]);
            fw_free_part_info(parts, read);
            *count = read;
            return -1;
        }
        ++read;
    }
    *count = read;
    return 0;
}

extern "C" int fw_get_part_info(part_info* parts, int* count)
{
    return fw_get_part_info_with_pit(parttab_path, parts, count);
}

extern "C" int fw_free_part_info(part_info* parts, int count)
{
    // Returns -1 for a null array or a count of 0 or less, and nothing is freed then.
    if (parts == nullptr || count <= 0)
        return -1;
    for (int i = 0; i < count; ++i)
        free_part(parts[i]);
    return 0;
}

part_info* fw_find_part(part_info* parts, int count, const char* name)
{
    // Returns the first record whose name matches exactly. Records without a name are skipped, and
    // the result is null when none matches.
    for (int i = 0; i < count; ++i)
        if (parts[i].name != nullptr && strcmp(parts[i].name, name) == 0)
            return &parts[i];
    return nullptr;
}

extern "C" int fw_get_image_info_with_fit(const char* path, char** names, int* count)
{
    if (path == nullptr || names == nullptr || count == nullptr)
        return -1;
    const UniqueFile table(fopen(path, "re"));
    if (!table) {
        fprintf(stderr, "%s fopen error (file=%s) \n", "fw_get_image_info_with_fit", path);
        return -1;
    }
    const int capacity = *count > 0 ? *count : 0;
    char line[imagetab_line_size];
    char* fields[imagetab_max_fields];
    int read = 0;
    while (read < capacity) {
        const int field_count = fw_split_line(table.get(), line, sizeof line, fields, imagetab_max_fields);
        if (field_count < 0)
            break;
        if (field_count == 0)
            continue;
        // The caller owns each copied name and frees it with free.
        names[read] = strdup(fields[0]);
        if (names[read] == nullptr) {
            fprintf(stderr, "%s out of memory (file=%s) \n", "fw_get_image_info_with_fit", path);
            // On failure every name copied so far is freed and *count is set to 0, which leaves
            // the caller nothing to free.
            for (int i = 0; i < read; ++i) {
                free(names[i]);
                names[i] = nullptr;
            }
            *count = 0;
            return -1;
        }
        ++read;
    }
    *count = read;
    return 0;
}

extern "C" int fw_get_image_info(char** names, int* count)
{
    return fw_get_image_info_with_fit(imagetab_path, names, count);
}

extern "C" int fw_get_image_num(const char* img_name, int* index)
{
    // There is room for 15 names, so imagetab lines beyond that are not read and their images get
    // no index.
    char* names[image_capacity] = {};
    int count = image_capacity;
    const int result = fw_get_image_info(names, &count);
    if (result != 0) {
        FW_REPORT("fw_get_image_num(): fw_get_image_info error! \n");
        return result;
    }
    int found = -1;
    for (int i = 0; i < count; ++i) {
        // The first matching line's index wins, and every name is freed whether it matched or not.
        if (found < 0 && img_name != nullptr && strcmp(names[i], img_name) == 0)
            found = i;
        free(names[i]);
    }
    // A null index gives -1, but only after the names have been freed. A name that is not found
    // gives index -1 with result 0.
    if (index == nullptr)
        return -1;
    *index = found;
    return 0;
}

extern "C" int fw_get_gui_info(int* wh)
{
    if (wh == nullptr)
        return -1;
    const UniqueFile table(fopen(gui_info_path, "re"));
    if (!table) {
        fprintf(stderr, "%s: fopen error \n", "fw_get_gui_info");
        return -1;
    }
    char line[gui_line_size];
    char* fields[gui_max_fields];
    // Only lines that are neither blank nor comments count toward the ten read. Keys other than
    // width and height are ignored, and a missing key leaves its slot of wh unchanged.
    for (int lines = 0; lines < gui_max_lines;) {
        const int field_count = fw_split_line(table.get(), line, sizeof line, fields, gui_max_fields);
        if (field_count < 0)
            break;
        if (field_count == 0)
            continue;
        ++lines;
        // A key without a value fails the whole read, although values read before it stay in wh.
        if (field_count == 1) {
            fprintf(stderr, "%s: too less fields (fno=%d) \n", "fw_get_gui_info", field_count);
            return -1;
        }
        const std::string_view key = fields[0];
        if (key == "width")
            wh[0] = static_cast<int>(strtol(fields[1], nullptr, 10));
        else if (key == "height")
            wh[1] = static_cast<int>(strtol(fields[1], nullptr, 10));
    }
    return 0;
}
