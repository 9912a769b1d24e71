// Helpers for tests that run inside a camera root: device bytes and console text.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "pref_catalogue.h"

inline std::vector<unsigned char> read_file_at(const std::string& path, uint64_t offset, size_t length)
{
    std::vector<unsigned char> bytes(length);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    const ssize_t n = pread(fd, bytes.data(), length, off_t(offset));
    close(fd);
    bytes.resize(n < 0 ? 0 : size_t(n));
    return bytes;
}

inline bool write_file_at(const std::string& path, uint64_t offset, const void* data, size_t length)
{
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const ssize_t n = pwrite(fd, data, length, off_t(offset));
    close(fd);
    return n == ssize_t(length);
}

inline const nvd_copy& copy_of(unsigned id, unsigned copy)
{
    return nvd_device_table[id].copies[copy];
}

// The record of partition `id` as it stands in one of its device copies.
inline std::vector<unsigned char> device_record(unsigned id, unsigned copy)
{
    const nvd_copy& c = copy_of(id, copy);
    return read_file_at(c.path, uint64_t(c.start) * NVD_SECTOR_SIZE, pref_partition_table[id].size);
}

inline bool put_device_record(unsigned id, unsigned copy, const std::vector<unsigned char>& record)
{
    const nvd_copy& c = copy_of(id, copy);
    return write_file_at(c.path, uint64_t(c.start) * NVD_SECTOR_SIZE, record.data(), record.size());
}

// A copy of the partition's default image with an arbitrary recognisable body, unstamped.
inline std::vector<unsigned char> patterned_record(unsigned id, unsigned seed)
{
    const uint32_t size = pref_partition_table[id].size;
    std::vector<unsigned char> record(size, 0);
    for (uint32_t i = PREF_HEADER_SIZE; i < size; ++i)
        record[i] = static_cast<unsigned char>((i * 31 + seed) >> 3);
    return record;
}

// Source lines in console text ("function(12) > " and "IPC [function():12] ") are replaced
// by "N", so expectations do not move with the code.
inline std::string without_line_numbers(const std::string& text)
{
    static const std::regex report_line(R"(\(([0-9]+)\) > )");
    static const std::regex ipc_line(R"(\(\):[1-9][0-9]*\] )");
    return std::regex_replace(std::regex_replace(text, report_line, "(N) > "), ipc_line, "():N] ");
}

// Console text cut after every newline; a last line without one is a line too.
inline std::vector<std::string> console_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// A console line with its control characters spelt out, for a failure message.
inline std::string visible(const std::string& line)
{
    std::string shown;
    for (const char c : line) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\x1b')
            shown += "\\x1b";
        else
            shown += c;
    }
    return shown;
}

// Compares printed console text with the expected lines one by one, after the printed source
// lines have been replaced by "N". Empty when every line agrees; otherwise names the first line
// that differs, so a run of thousands of lines fails with the one line that matters.
inline std::string first_line_difference(const std::string& printed, const std::string& expected)
{
    const std::vector<std::string> got = console_lines(without_line_numbers(printed));
    const std::vector<std::string> want = console_lines(expected);
    for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
        const std::string g = i < got.size() ? visible(got[i]) : "(nothing)";
        const std::string w = i < want.size() ? visible(want[i]) : "(nothing)";
        if (g != w)
            return "line " + std::to_string(i + 1) + " (" + std::to_string(got.size()) + " printed, " +
                std::to_string(want.size()) + " expected)\n  printed:  " + g + "\n  expected: " + w;
    }
    return {};
}

// The adjustment layer's information line for a message, as the console shows it.
inline std::string dfms_info_line(const std::string& function, const std::string& message)
{
    std::string text = message;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return "SYS_DFMS: dfms_adjdata_handler: " + function + "(N) > \x1b[m" + text + "\x1b[m\n \n";
}

// The adjustment layer's error line for a message, as standard output shows it.
inline std::string dfms_error_line(const std::string& function, const std::string& message)
{
    std::string text = message;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return "SYS_DFMS: dfms_adjdata_handler: " + function + "(N) > \x1b[31m" + text + "\x1b[m\n \n";
}

// A console line of the MV4 table generator, with its source line as "N".
inline std::string ipc_line(const std::string& function, const std::string& text)
{
    return "IPC [" + function + "():N] " + text;
}

// The "y=" lines of an MV4 conversion: one for every sensor row it accepts.
inline std::string mv4_row_lines()
{
    std::string lines;
    for (int y = 368; y <= 4031; ++y)
        if ((y & 2) == 0)
            lines += ipc_line("DpcRemapMV4Core", "y=" + std::to_string(y) + "\n");
    return lines;
}

// Everything a conversion that writes the table prints, from its first line to its last.
inline std::string mv4_core_lines()
{
    const std::string marker = ipc_line("DpcRemapMV4Core", "1111\n");
    return ipc_line("DpcRemapMV4Core", "DpcCropForMV4 core \n") +
        dfms_info_line("dfms_get_adjdata", "id=DPC_DMF_DATA \n") + marker + mv4_row_lines() + marker + marker + marker +
        ipc_line("DpcRemapMV4Core", "DpcCropForMV4 core end.\n");
}

// The store's log line for a message, as the console shows it.
inline std::string pref_log_line(const std::string& operation, const std::string& message)
{
    std::string text = message;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return "PREF: pref: " + operation + "(N) > \x1b[33m" + text + "\x1b[m\n \n";
}

// The adjustment-data log with its time stamps replaced by "T : ".
inline std::string dfms_log_without_stamps()
{
    std::ifstream in("/opt/share/dfms//dfms.log", std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    static const std::regex stamp(R"([0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} : )");
    return std::regex_replace(text, stamp, "T : ");
}
