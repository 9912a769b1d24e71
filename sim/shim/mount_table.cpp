/*
 * Builds and edits the text of the camera's mount table, one entry per line with fields separated
 * by single spaces. escaped and unescaped turn field values into octal escape codes and back, so a
 * field never holds a separator. entry assembles a line from raw values. last_entry_at finds the
 * line for a mount point by comparing its unescaped second field, and with_field rebuilds that
 * line with one field swapped. A span holds byte offsets into one table string, so a span from
 * last_entry_at only means something for the table it was taken from.
 */
#include "mount_table.h"

#include <stdio.h>

#include <vector>

namespace mount_table {
namespace {

// These are the only characters escaped writes as codes, but unescaped turns any backslash
// followed by three octal digits back into a byte.
constexpr std::string_view needs_escape = " \t\n\\";

bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    // Splits on spaces only, and runs of spaces give no empty fields: "a  b" yields "a" and "b". A
    // tab stays inside its field.
    while (at < line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > at)
            fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::string_view without_newline(std::string_view line)
{
    // Removes at most one trailing '\n'.
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

std::string escaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (const char c : field) {
        if (needs_escape.find(c) == std::string_view::npos) {
            text += c;
            continue;
        }
        char code[5];
        // A space, 32, prints as "\040": a backslash and three octal digits, four characters plus
        // the terminator that code[5] holds.
        snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
        text += code;
    }
    return text;
}

std::string unescaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Without three octal digits after it, a backslash is copied as it stands, as in "\04" or
        // a trailing backslash.
        const bool is_code = field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
            is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3]);
        if (!is_code) {
            text += field[i];
            continue;
        }
        // "\040" gives 0*64 + 4*8 + 0 = 32, a space; i += 3 plus the loop's ++i moves past all
        // four characters.
        text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
        i += 3;
    }
    return text;
}

std::string options(bool read_only, const char* data)
{
    std::string text = read_only ? "ro" : "rw";
    // "noatime" gives "ro,noatime"; a null or empty data gives just "ro".
    if (data != nullptr && data[0] != '\0')
        text.append(",").append(data);
    return text;
}

std::string entry(const char* source, std::string_view mount_point, const char* type, std::string_view options)
{
    // entry("/dev/sda1", "/mnt/sd card", "vfat", "rw") gives "/dev/sda1 /mnt/sd\040card vfat rw 0
    // 0\n".
    return escaped(source != nullptr ? source : "none") + ' ' + escaped(mount_point) + ' ' +
        escaped(type != nullptr ? type : "none") + ' ' + escaped(options) + " 0 0\n";
}

std::optional<span> last_entry_at(std::string_view table, std::string_view mount_point)
{
    std::optional<span> found;
    size_t begin = 0;
    while (begin < table.size()) {
        const size_t newline = table.find('\n', begin);
        // A last line without a newline ends at table.size().
        const size_t end = newline == std::string_view::npos ? table.size() : newline + 1;
        const std::vector<std::string_view> fields = fields_of(without_newline(table.substr(begin, end - begin)));
        // Lines with fewer than two fields, such as blank lines, never match; each later match
        // overwrites found, so the last one wins.
        if (fields.size() >= 2 && unescaped(fields[1]) == mount_point)
            found = span{begin, end};
        begin = end;
    }
    return found;
}

std::string with_field(std::string_view table, span where, int field, std::string_view value)
{
    const std::string_view line = without_newline(table.substr(where.begin, where.end - where.begin));
    std::vector<std::string_view> fields = fields_of(line);
    const std::string replacement = escaped(value);
    // An out-of-range field changes nothing, but the line is still rebuilt.
    if (field >= 0 && static_cast<size_t>(field) < fields.size())
        fields[static_cast<size_t>(field)] = replacement;
    std::string text;
    // Only this one entry is returned, its fields rejoined with single spaces and ended with a
    // newline; the rest of the table is not included.
    for (const std::string_view f : fields)
        text.append(text.empty() ? "" : " ").append(f);
    return text + '\n';
}

}  // namespace mount_table
