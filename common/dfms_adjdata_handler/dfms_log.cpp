/*
 * Keeps the adjustment-data log file. Every public call first checks the process-wide enable flag
 * and the log directory. It then formats its text into a fixed buffer, moves the file to the old
 * name once it has reached the size limit, and opens, fully writes, syncs and closes the file.
 * dfms_log_begin opens a record with a time stamp, and dfms_log_append adds to it.
 * dfms_log_hexdump builds one line of up to 16 bytes at a time in a dump_line and sends each line
 * through dfms_log_append.
 */
#include "dfms_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "unique_fd.h"

namespace {

constexpr const char* log_directory = "/opt/share/dfms/";
constexpr const char* log_path = "/opt/share/dfms//dfms.log";
constexpr const char* previous_log_path = "/opt/share/dfms//dfms.log.old";
constexpr off_t rotation_limit = 0x40000;
constexpr mode_t log_file_mode = 0755;
constexpr unsigned bytes_per_dump_line = 16;

// Zero turns every log call into an immediate return; only dfms_set_log_enable changes it.
int log_enabled = 1;

using log_text = std::array<char, 2048>;
using stamp_text = std::array<char, 128>;

enum class directory_state { present, created, not_created };

directory_state ensure_log_directory()
{
    // A readable directory counts as present; otherwise it is created through the shell, and only
    // a zero status from system counts as created.
    if (access(log_directory, R_OK) == 0)
        return directory_state::present;
    std::array<char, 128> command;
    snprintf(command.data(), command.size(), "mkdir -p %s --mode=0755", log_directory);
    return system(command.data()) == 0 ? directory_state::created : directory_state::not_created;
}

[[nodiscard]] bool format_stamp(stamp_text& stamp)
{
    const time_t now = time(nullptr);
    tm local{};
    // When the time cannot be had, the whole record, text included, is dropped.
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return false;
    snprintf(stamp.data(), stamp.size(), "%04ld%02d%02d %02d:%02d:%02d : ", local.tm_year + 1900L, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return true;
}

__attribute__((format(printf, 2, 0))) void format_text(log_text& text, const char* format, va_list args)
{
    // The text is cut at 2047 characters plus the terminator; an encoding error leaves it empty,
    // so nothing of it is written.
    if (vsnprintf(text.data(), text.size(), format, args) < 0)
        text[0] = '\0';
}

void rotate_full_log()
{
    struct stat status;
    // Rotation is checked before each write, so the file can grow past the limit by one record
    // before it moves.
    if (stat(log_path, &status) != 0 || status.st_size < rotation_limit)
        return;
    // When the rename fails, the log keeps growing and each later call reports the error again.
    if (rename(log_path, previous_log_path) != 0)
        fprintf(stderr, "dfms_log: %s\n", strerror(errno));
}

// A short write (a signal, a nearly full filesystem) would otherwise leave half a record, and
// the next record would run on behind it.
void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A zero count or any error other than EINTR stops the write, and the rest of the bytes
        // are lost.
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void append_to_log(std::string_view stamp, std::string_view text)
{
    // O_APPEND puts every write at the current end of the file, even while other processes append
    // too.
    const UniqueFd log(open(log_path, O_WRONLY | O_CREAT | O_APPEND, log_file_mode));
    if (!log)
        return;
    write_all(log.get(), stamp);
    write_all(log.get(), text);
    fdatasync(log.get());
}

// Builds one dump line. A full line is 10 + 2 bytes of offset and 16 × 3 bytes of values, 60 in
// all, well inside the 128-byte buffer.
class dump_line {
public:
    void start(unsigned offset)
    {
        length_ = 0;
        add("[%08x]  ", offset);
    }

    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int added = vsnprintf(buffer_.data() + length_, buffer_.size() - length_, format, args);
        va_end(args);
        // The length is capped at the last byte, so a cut add still leaves the text terminated,
        // and later adds only rewrite the terminator.
        if (added > 0)
            length_ = std::min(length_ + static_cast<size_t>(added), buffer_.size() - 1);
    }

    const char* text() const { return buffer_.data(); }

private:
    std::array<char, 128> buffer_{};
    size_t length_ = 0;
};

}  // namespace

extern "C" void dfms_log_begin(const char* format, ...)
{
    if (!log_enabled)
        return;
    // Without the directory the open below fails and the record is dropped there.
    static_cast<void>(ensure_log_directory());

    stamp_text stamp;
    if (!format_stamp(stamp))
        return;
    log_text text;
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);

    rotate_full_log();
    append_to_log(stamp.data(), text.data());
}

extern "C" void dfms_log_append(const char* format, ...)
{
    if (!log_enabled)
        return;
    // Unlike dfms_log_begin, which goes on regardless, an append is dropped here when the
    // directory could not be created.
    if (ensure_log_directory() == directory_state::not_created)
        return;

    log_text text;
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);

    rotate_full_log();
    // The empty stamp makes write_all write nothing before the text.
    append_to_log({}, text.data());
}

extern "C" void dfms_log_hexdump(const unsigned char* data, unsigned base, unsigned count)
{
    if (!log_enabled)
        return;
    // No bytes to read behind a null pointer: dump nothing rather than fault.
    if (data == nullptr && count != 0)
        return;

    dump_line line;
    for (unsigned i = 0; i < count; ++i) {
        // With base 0x100 and 20 bytes, the line "[00000100]" takes bytes 0 to 15 and is written
        // at i = 16; "[00000110]" then takes the last 4 bytes and is written after the loop.
        if (i % bytes_per_dump_line == 0) {
            if (i != 0)
                dfms_log_append("%s \n", line.text());
            line.start(base + i);
        }
        line.add("%02x ", data[i]);
    }
    dfms_log_append("%s \n", line.text());
}

extern "C" int dfms_set_log_enable(int value)
{
    // Any nonzero value turns the log on.
    log_enabled = value;
    return value;
}
