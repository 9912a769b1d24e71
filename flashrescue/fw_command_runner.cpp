// run_cmd: every flash command of the program goes through here.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_screen.h"
#include "fw_upgrade_log.h"

namespace {

constexpr size_t command_size = 1024;
constexpr char pipefail[] = "set -o pipefail;";
constexpr size_t pipefail_length = sizeof pipefail - 1;

[[noreturn]] void stop_with_upgrade_error()
{
    fw_show_upgrade_error();
    for (;;)
        pause();
}

void report_failure(const char* command, int error)
{
    fprintf(stderr, "Error: %s \n", command);
    fprintf(stderr, "       %s (error %d)\n", strerror(error), error);
}

}  // namespace

extern "C" int run_cmd(const char* format, ...)
{
    char command[command_size];
    memcpy(command, pipefail, pipefail_length);
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(command + pipefail_length, command_size - pipefail_length, format, args);
    va_end(args);
    // A command cut to the buffer could name another device than the one meant: it is never run.
    const bool fits = length >= 0 && static_cast<size_t>(length) < command_size - pipefail_length;

    fprintf(stderr, "\n$ %s\n", command);
    write_log("$ %s\n", command);
    if (!fits) {
        report_failure(command, E2BIG);
        stop_with_upgrade_error();
    }

    errno = 0;
    const int status = system(command);
    if (status == 0)
        return 0;
    const int error = errno;
    report_failure(command, error);
    // The shell ran, but its status could not be collected (SIGCHLD ignored): not a failure.
    if (status == -1 && error == ECHILD)
        return 0;
    stop_with_upgrade_error();
}
