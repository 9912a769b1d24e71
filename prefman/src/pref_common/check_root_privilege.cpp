/*
 * Succeeds at once when the real user id is 0; otherwise looks up that user's passwd entry only to
 * name the user in the failure message.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "check_root_privilege.h"

extern "C" int check_root_privilege(void)
{
    const char* op = "check_root_privilege";
    if (getuid() == 0)
        return 0;

    // sysconf returns -1 when there is no fixed limit; 16384 bytes is then used as the lookup
    // buffer.
    long buffer_size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (buffer_size == -1)
        buffer_size = 16384;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(buffer_size)]);
    if (!buffer) {
        fprintf(stderr, "%s: malloc error! \n", op);
        return -1;
    }

    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.get(), static_cast<size_t>(buffer_size), &found);
    // found is set only when an entry was read, so it is tested before the error code; null with
    // no error means no such user.
    if (found != nullptr) {
        fprintf(stderr, "%s: super user privilege check failed (%s)\n", op, entry.pw_name);
    } else if (error != 0) {
        errno = error;
        fprintf(stderr, "%s: getpwnam_r error\n", op);
    } else {
        fprintf(stderr, "%s: Not found \n", op);
    }
    return -1;
}
