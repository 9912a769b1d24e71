#include "upgrade_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "full_io.h"

namespace {

// The process that holds the lock wrote its id into the file; 0 when it cannot be read.
long holder_of(int fd)
{
    char text[24] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? strtol(text, nullptr, 10) : 0;
}

}  // namespace

bool take_upgrade_lock()
{
    // Kept open (and so locked) until the process ends; the programs it starts do not inherit it.
    const int fd = open(upgrade_lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "fwupgrade: %s: %s: nothing was done\n", upgrade_lock_path, strerror(errno));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            fprintf(stderr, "fwupgrade: another fwupgrade (process %ld) is running: this one stops, nothing was done\n",
                holder_of(fd));
        else
            fprintf(stderr, "fwupgrade: %s: %s: nothing was done\n", upgrade_lock_path, strerror(error));
        close(fd);
        return false;
    }
    char text[24];
    const int length = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || !write_full(fd, text, static_cast<size_t>(length)))
        fprintf(stderr, "fwupgrade: %s: %s (the lock is held all the same)\n", upgrade_lock_path, strerror(errno));
    return true;
}
