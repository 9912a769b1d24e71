/*
 * Formats a printf-style message into one newline-ended string and appends it to the journal with
 * a single write, leaving errno as the caller had it; result_name supplies the errno names those
 * lines use.
 */
#include "journal.h"

#include <stdarg.h>
#include <string.h>

#include <string>

#include "real_calls.h"

namespace {

constexpr const char journal_path[] = "/var/log/camsim/journal";

std::string formatted(const char* format, va_list args)
{
    va_list measuring;
    // vsnprintf uses up a va_list, so the measuring pass works on a copy and args stays usable for
    // the real pass.
    va_copy(measuring, args);
    const int length = vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    // The slot that held vsnprintf's terminating NUL becomes the newline: a 3-character message
    // yields 4 bytes.
    text.back() = '\n';
    return text;
}

}  // namespace

void journal_line(const char* format, ...)
{
    errno_keeper keep_errno;
    va_list args;
    va_start(args, format);
    const std::string line = formatted(format, args);
    va_end(args);

    owned_fd journal(real::open(journal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (journal && !line.empty())
        (void)!real::write(journal.get(), line.data(), line.size());
}

const char* result_name(int error)
{
    if (error == 0)
        return "0";
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : "EUNKNOWN";
}
