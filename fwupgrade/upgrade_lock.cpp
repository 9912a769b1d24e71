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

// The process that holds the lock writes its id into the file right after taking it: a file
// still empty is given a moment (half a second at most) before the id is taken as unknown, 0.
long holder_of(int fd)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        char text[24] = {};
        const long id = pread(fd, text, sizeof text - 1, 0) > 0 ? strtol(text, nullptr, 10) : 0;
        if (id > 0)
            return id;
        usleep(10000);
    }
    return 0;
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
