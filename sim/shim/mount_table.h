// The text of the camera's mount table, in the kernel's /proc/mounts format:
//   <source> <mount point> <type> <options> 0 0
#pragma once

#include "shim_source.h"

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>

namespace mount_table {

// The camera's table as the sandbox shows it; the camera's programs read it as /proc/mounts.
constexpr const char file_path[] = "/.camsim/mounts";

// Space, tab, newline and backslash become \040 \011 \012 \134, as the kernel writes them,
// so that every field is one word and every entry one line.
std::string escaped(std::string_view field);
std::string unescaped(std::string_view field);

// "rw" or "ro", then the filesystem's own options when there are any.
std::string options(bool read_only, const char* data);

// An entry with its newline. A missing source or type reads "none", as in the kernel's table.
std::string entry(const char* source, std::string_view mount_point, const char* type, std::string_view options);

// Where an entry lies in the table: [begin, end), end just past its newline.
struct span {
    size_t begin;
    size_t end;
};

// The last entry is the one on top when mounts are stacked on one mount point.
std::optional<span> last_entry_at(std::string_view table, std::string_view mount_point);

// The entry at `where` with one field (1: mount point, 3: options) replaced by `value`,
// which is escaped here.
std::string with_field(std::string_view table, span where, int field, std::string_view value);

}  // namespace mount_table
