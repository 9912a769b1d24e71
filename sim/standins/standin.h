// The camera's stand-ins for the tools this machine lacks: one program, called by the name of
// the tool it stands in for. Each call is recorded in the camera's journal, and a test can
// tell any tool to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using standin_arguments = std::vector<std::string>;

// A tool: gets its arguments (without its name) and returns its exit status. On failure it
// has printed its message and set `reason` for the journal.
struct standin_tool {
    const char* name;
    int (*run)(const standin_arguments& arguments, std::string& reason);
};

// Prints "<tool>: error!: <text>" on standard error, sets `reason` and returns 1.
int tool_error(const char* tool, std::string& reason, const std::string& text);

// A device file's bytes, read or written whole or in part.
[[nodiscard]] bool read_bytes_at(const std::string& path, uint64_t offset, std::vector<unsigned char>& bytes);
[[nodiscard]] bool write_bytes_at(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes);
[[nodiscard]] bool file_size(const std::string& path, uint64_t& size);
[[nodiscard]] bool read_whole_file(const std::string& path, std::vector<unsigned char>& bytes);

// Decimal or 0x-prefixed number; false when `text` is not one.
[[nodiscard]] bool parse_number(const std::string& text, uint64_t& value);

// NAND geometry of the simulated devices.
constexpr uint64_t nand_page = 2048;
constexpr uint64_t nand_erase_block = 128 * 1024;

// The simulated UBI device's header page: "CAMSIM-UBI 1\n", one "volume NAME\n" line per
// volume, 0xFF to the end of the page; a volume's files follow as a tar archive.
constexpr char ubi_header_text[] = "CAMSIM-UBI 1\n";
std::vector<unsigned char> ubi_header_page(const std::string& volume);

int run_flash_erase(const standin_arguments& arguments, std::string& reason);
int run_nandwrite(const standin_arguments& arguments, std::string& reason);
int run_nanddump(const standin_arguments& arguments, std::string& reason);
int run_ubiattach(const standin_arguments& arguments, std::string& reason);
int run_ubidetach(const standin_arguments& arguments, std::string& reason);
int run_ubiformat(const standin_arguments& arguments, std::string& reason);
int run_ubimkvol(const standin_arguments& arguments, std::string& reason);
int run_mount(const standin_arguments& arguments, std::string& reason);
int run_umount(const standin_arguments& arguments, std::string& reason);
int run_mdev(const standin_arguments& arguments, std::string& reason);
int run_reboot(const standin_arguments& arguments, std::string& reason);
int run_micom_updater(const standin_arguments& arguments, std::string& reason);
int run_pv(const standin_arguments& arguments, std::string& reason);
