#include "fw_upgrade_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "fs_ops.h"
#include "full_io.h"
#include "unique_fd.h"

namespace {

constexpr char ram_log_path[] = "/upgrade.txt";
constexpr char storage_root[] = "/mnt/root";
constexpr char storage_log_directory[] = "/mnt/root/fw/log/";
constexpr char storage_log_path[] = "/mnt/root/fw/log/upgrade.txt";
constexpr size_t prefix_size = 128;
constexpr size_t message_size = 2048;

constexpr const char* month_names[12] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int log_to_storage = 0;

// While a line prepares its destination on storage (mounting the partition, creating the log
// directory), the mount helpers and the command runner log lines of their own. Those wait here
// and are written ahead of the line that is being prepared, instead of preparing the
// destination again from inside itself.
bool preparing_destination = false;
// Room for the few lines a preparation logs (a mount, a mkdir command); a static buffer, so
// that the program holds no object to destroy at exit.
constexpr size_t waiting_room = 4 * (prefix_size + message_size);
char waiting_lines[waiting_room];
size_t waiting_length = 0;

void keep_waiting(const char* text)
{
    const size_t length = strnlen(text, waiting_room);
    const size_t room = waiting_room - waiting_length;
    const size_t taken = length < room ? length : room;
    memcpy(waiting_lines + waiting_length, text, taken);
    waiting_length += taken;
}

bool time_prefix(char (&prefix)[prefix_size])
{
    const time_t now = time(nullptr);
    tm local;
    if (localtime_r(&now, &local) == nullptr)
        return false;
    snprintf(prefix, sizeof prefix, "%s %02d %02d:%02d:%02d : ", month_names[local.tm_mon % 12], local.tm_mday,
        local.tm_hour, local.tm_min, local.tm_sec);
    return true;
}

// The log file to write to, or null when the persistent root partition cannot be mounted
// (then `result` holds the mount result).
const char* destination(int& result)
{
    if (log_to_storage == 0)
        return ram_log_path;
    preparing_destination = true;
    result = fw_mount_by_path(storage_root, 0);
    if (result >= 0 && access(storage_log_directory, R_OK) != 0)
        run_cmd("mkdir -p %s --mode=0755", storage_log_directory);
    preparing_destination = false;
    return result < 0 ? nullptr : storage_log_path;
}

int append_line(const char* path, const std::string& text)
{
    UniqueFd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0755));
    if (!fd) {
        perror("write_log");
        return 0;
    }
    if (!write_full(fd.get(), text.data(), text.size()))
        perror("write_log");
    fdatasync(fd.get());
    return fd.close();
}

int log_line(bool on_console, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

int log_line(bool on_console, const char* format, va_list args)
{
    char prefix[prefix_size];
    if (!time_prefix(prefix))
        return 0;
    char message[message_size];
    vsnprintf(message, sizeof message, format, args);
    if (on_console)
        fputs(message, stderr);

    if (preparing_destination) {
        keep_waiting(prefix);
        keep_waiting(message);
        return 0;
    }
    int result = 0;
    const char* path = destination(result);
    std::string text(waiting_lines, waiting_length);
    waiting_length = 0;
    if (path == nullptr)
        return result;
    text.append(prefix).append(message);
    return append_line(path, text);
}

}  // namespace

extern "C" int write_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = log_line(false, format, args);
    va_end(args);
    return result;
}

extern "C" int print_log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = log_line(true, format, args);
    va_end(args);
    return result;
}

extern "C" void* fw_log_to_storage(void* value)
{
    log_to_storage = 1;
    return value;
}

extern "C" void fw_log_to_ram(void)
{
    log_to_storage = 0;
}
