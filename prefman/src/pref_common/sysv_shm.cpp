/*
 * Wraps System V shared-memory segments whose key is derived by ftok from a descriptor's path and
 * project id. Each entry point first validates the descriptor and prints why it is unusable, then
 * derives the key the same way, so calls given an equal path and key reach the same segment.
 * create_shm creates the segment exclusively and falls back to one that already exists. get_shm
 * attaches and returns the address, and remove_shm marks the segment for removal.
 */
#include "sysv_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reports a bad descriptor the way every segment operation does; true when it is usable.
[[nodiscard]] bool check_desc(const char* op, const shm_desc* desc)
{
    if (desc == nullptr) {
        fprintf(stderr, "%s: param is null! \n", op);
        return false;
    }
    // ftok derives the key from the file itself, so the path must exist and be readable; a size of
    // zero or less is refused before shmget sees it.
    if (desc->size <= 0 || desc->path == nullptr || access(desc->path, R_OK) != 0) {
        fprintf(stderr, "%s: invalid param! \n", op);
        return false;
    }
    return true;
}

void report_shmget_failure(const char* op, int error)
{
    switch (error) {
    case EACCES:
        fprintf(stderr, "%s: require ROOT permission \n", op);
        break;
    case ENOMEM:
        fprintf(stderr, "%s: system memory is empty \n", op);
        break;
    case ENOSPC:
        fprintf(stderr, "%s: resource is empty \n", op);
        break;
    default:
        break;
    }
}

// shmat signals failure with (void*)-1, not null, so that value is compared; *address is written
// only on success.
bool attach(int shmid, void** address)
{
    void* a = shmat(shmid, nullptr, 0);
    if (a == reinterpret_cast<void*>(-1))
        return false;
    *address = a;
    return true;
}

}  // namespace

extern "C" int create_shm(shm_desc* desc)
{
    const char* op = "create_shm";
    if (!check_desc(op, desc))
        return -1;

    const key_t key = ftok(desc->path, desc->key);
    // IPC_EXCL makes shmget fail with EEXIST when the key is already in use, which tells the first
    // creator apart from later callers; 0666 lets every user attach.
    const int shmid = shmget(key, static_cast<size_t>(desc->size), IPC_CREAT | IPC_EXCL | 0666);
    void* address = nullptr;
    if (shmid >= 0) {
        // SHM_LOCK keeps the segment's pages from being swapped out.
        shmctl(shmid, SHM_LOCK, nullptr);
        if (!attach(shmid, &address))
            return -1;
        // Only the creator zeroes the segment, so a later create_shm does not wipe contents
        // another process has already written.
        memset(address, 0, static_cast<size_t>(desc->size));
        return 0;
    }
    if (errno != EEXIST) {
        report_shmget_failure(op, errno);
        return shmid;
    }

    fprintf(stderr, "%s: already initialized (shmid=%d, size=%d, key=0x%x) \n", op, shmid, desc->size,
        static_cast<unsigned>(desc->key));
    // Without IPC_CREAT this only opens the existing segment, and it fails when that segment is
    // smaller than the size requested.
    const int existing = shmget(key, static_cast<size_t>(desc->size), 0);
    if (existing < 0) {
        fprintf(stderr, "%s: initialization fail! \n", op);
        return -1;
    }
    return attach(existing, &address) ? 0 : -1;
}

extern "C" int remove_shm(shm_desc* desc)
{
    const char* op = "remove_shm";
    if (!check_desc(op, desc))
        return -1;

    const key_t key = ftok(desc->path, desc->key);
    const int shmid = shmget(key, static_cast<size_t>(desc->size), 0);
    if (shmid < 0) {
        report_shmget_failure(op, errno);
        return shmid;
    }
    // IPC_RMID marks the segment for destruction; it disappears once the last attached process
    // detaches.
    return shmctl(shmid, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

extern "C" void* get_shm(shm_desc* desc)
{
    const char* op = "get_shm";
    if (!check_desc(op, desc))
        return nullptr;

    const key_t key = ftok(desc->path, desc->key);
    const int shmid = shmget(key, static_cast<size_t>(desc->size), 0);
    if (shmid < 0) {
        report_shmget_failure(op, errno);
        return nullptr;
    }
    void* address = shmat(shmid, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1))
        return address;

    switch (errno) {
    case ENOMEM:
        fprintf(stderr, "%s: cannot allocate memory \n", op);
        break;
    case EACCES:
        fprintf(stderr, "%s: no permission \n", op);
        break;
    case EINVAL:
        fprintf(stderr, "%s: invalid shmid \n", op);
        break;
    default:
        fprintf(stderr, "%s: shmat() failed %d\n", op, errno);
        break;
    }
    return nullptr;
}
