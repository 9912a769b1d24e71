// Small file-system helpers of camsim.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

[[nodiscard]] bool make_directories(const std::string& path, unsigned mode = 0755);
[[nodiscard]] bool write_text_file(const std::string& path, const std::string& text, unsigned mode = 0644);
// A file of `size` bytes that reads as zeros and takes no disk space until written.
[[nodiscard]] bool make_sparse_file(const std::string& path, uint64_t size);
[[nodiscard]] bool copy_file(const std::string& from, const std::string& to, unsigned mode);
[[nodiscard]] bool remove_tree(const std::string& path);
bool is_empty_directory(const std::string& path);
bool path_exists(const std::string& path);

// Calls `visit` with the name of every entry of `directory` except the hidden ones; false when
// the directory cannot be read or a visit returns false (the others are still visited).
[[nodiscard]] bool for_each_entry(const std::string& directory, const std::function<bool(const std::string&)>& visit);
