// The display's show request on /dev/fb0, which is a plain file here: the request is
// recorded in the journal instead of reaching a driver. Every other ioctl is the real one.
#include "real_calls.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include "journal.h"

namespace {

constexpr unsigned long show_request = 0x4028740F;  // _IOW('t', 15, 40 bytes)
constexpr size_t show_request_words = 10;
constexpr char framebuffer_path[] = "/dev/fb0";
static_assert(show_request_words * sizeof(uint32_t) == _IOC_SIZE(show_request));

bool is_framebuffer(int fd)
{
    errno_keeper keep_errno;
    struct stat64 opened;
    struct stat64 framebuffer;
    return fstat64(fd, &opened) == 0 && stat64(framebuffer_path, &framebuffer) == 0 &&
        opened.st_dev == framebuffer.st_dev && opened.st_ino == framebuffer.st_ino;
}

// Journal: fb0: request 0x4028740f words <w1> ... <w10>, the words in decimal.
int record_show_request(const void* argument)
{
    if (argument == nullptr)
        return fail_with(EFAULT);
    uint32_t w[show_request_words];
    memcpy(w, argument, sizeof w);
    journal_line("fb0: request 0x%lx words %u %u %u %u %u %u %u %u %u %u", show_request, w[0], w[1], w[2], w[3], w[4],
        w[5], w[6], w[7], w[8], w[9]);
    return 0;
}

}  // namespace

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list more;
    va_start(more, request);
    void* argument = va_arg(more, void*);
    va_end(more);
    if (request == show_request && is_framebuffer(fd))
        return record_show_request(argument);
    return real::ioctl(fd, request, argument);
}
