// Runs a program as another user of the camera, with that user's id as its group and no
// supplementary groups (busybox has no setuidgid, and its setpriv cannot change users).
//   runas UID PROGRAM [ARGS...]
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: runas UID PROGRAM [ARGS...]\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = strtoul(argv[1], &end, 10);
    if (*end != '\0' || id > 65534) {
        fprintf(stderr, "runas: bad user id %s\n", argv[1]);
        return 2;
    }
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(static_cast<uid_t>(id)) != 0) {
        perror("runas");
        return 1;
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
