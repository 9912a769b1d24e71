#include "pref_sync.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "umask_guard.h"

extern "C" const pref_sync_row pref_sync[PREF_SYNC_COUNT] = {
    {"pref_sys_lock", '4'},
    {"pref_app_lock", '0'},
    {"pref_line_lock", '2'},
    {"pref_sysrw_lock", '3'},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
};

namespace {

constexpr int LOCK_WAIT_SECONDS = 6;

// Move-only owner of a named-semaphore handle: closed on every path out of its scope. Closing
// never changes the semaphore's value, so a lock taken through it stays held.
class UniqueSemaphore {
public:
    explicit UniqueSemaphore(sem_t* sem)
        : sem_(sem)
    {
    }
    UniqueSemaphore(const UniqueSemaphore&) = delete;
    UniqueSemaphore& operator=(const UniqueSemaphore&) = delete;
    UniqueSemaphore(UniqueSemaphore&& other) noexcept
        : sem_(std::exchange(other.sem_, SEM_FAILED))
    {
    }
    UniqueSemaphore& operator=(UniqueSemaphore&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.sem_, SEM_FAILED));
        return *this;
    }
    ~UniqueSemaphore() { reset(); }

    sem_t* get() const { return sem_; }
    bool valid() const { return sem_ != SEM_FAILED; }
    explicit operator bool() const { return valid(); }

    void reset(sem_t* sem = SEM_FAILED)
    {
        if (valid())
            sem_close(sem_);
        sem_ = sem;
    }

private:
    sem_t* sem_ = SEM_FAILED;
};

bool has_name(const pref_sync_row* row)
{
    return row != nullptr && row->name != nullptr;
}

// Opens the lock, creating it free. The umask is cleared for the call so that the lock is
// created 0666 whoever comes first: every process of the camera, under any user, must be able
// to open it read-write. errno is left as sem_open set it.
UniqueSemaphore open_lock(const char* name)
{
    UmaskGuard every_user_may_open(0);
    return UniqueSemaphore(sem_open(name, O_CREAT, 0666, 1));
}

// The lock for lock, unlock and dump, with the open failure reported in the operation's name.
UniqueSemaphore open_lock_or_report(const char* op, const char* name)
{
    UniqueSemaphore sem = open_lock(name);
    if (!sem)
        fprintf(stderr, "%s: Semaphore open Fail! (name:%s, errno %d)\n", op, name, errno);
    return sem;
}

const pref_sync_row* named_row(unsigned id)
{
    if (id >= PREF_SYNC_COUNT || pref_sync[id].name == nullptr)
        return nullptr;
    return &pref_sync[id];
}

enum class WaitOutcome { acquired, wait_again, failed };

timespec lock_deadline()
{
    // A whole-second absolute deadline: the wait lasts between five and six seconds.
    timespec deadline{};
    deadline.tv_sec = time(nullptr) + LOCK_WAIT_SECONDS;
    deadline.tv_nsec = 0;
    return deadline;
}

// A wait that ran out while the value reads 0 means the holder is taken to be gone (it died
// holding the lock, or has held it for too long): one post frees the lock for the next wait.
[[nodiscard]] WaitOutcome recover_after_timeout(const char* op, const char* name, sem_t* sem)
{
    fprintf(stderr, "%s: sem_wait leached %d seconds timeout.\n", op, LOCK_WAIT_SECONDS);
    int value = 0;
    if (sem_getvalue(sem, &value) != 0) {
        fprintf(stderr, "%s: sem_getvalue failed : %s\n", op, name);
        return WaitOutcome::failed;
    }
    fprintf(stderr, "%s: %s sem value is %d\n", op, name, value);
    if (value != 0) {
        // Freed between the timeout and the read: someone else may be about to take it.
        fprintf(stderr, "%s: sem value is not 0. but failed sem_timedwait so retry.. : %s\n", op, name);
        usleep(5);
        return WaitOutcome::wait_again;
    }
    if (sem_post(sem) != 0) {
        fprintf(stderr, "%s: sem_post error %s : %d\n", op, name, value);
        return WaitOutcome::failed;
    }
    fprintf(stderr, "%s: lock recovery success...try lock again\n", op);
    return WaitOutcome::wait_again;
}

[[nodiscard]] WaitOutcome wait_once(const char* op, const char* name, sem_t* sem)
{
    const timespec deadline = lock_deadline();
    if (sem_timedwait(sem, &deadline) == 0)
        return WaitOutcome::acquired;

    const int error = errno;
    switch (error) {
    case EINTR:
        fprintf(stderr, "%s: Lock RETRY LOCK\n", op);
        return WaitOutcome::wait_again;
    case EAGAIN:
        fprintf(stderr, "%s: EAGAIN\n", op);
        return WaitOutcome::failed;
    case EINVAL:
        fprintf(stderr, "%s: Invalid semaphore\n", op);
        return WaitOutcome::failed;
    case ETIMEDOUT:
        return recover_after_timeout(op, name, sem);
    default:
        // Nothing is known about the lock's state here, so it must not be reported as held.
        fprintf(stderr, "%s: sem_timedwait fail! (name:%s, errno %d)\n", op, name, error);
        return WaitOutcome::failed;
    }
}

}  // namespace

extern "C" int create_sync(const pref_sync_row* row)
{
    const char* op = "create_sync";
    if (!has_name(row))
        return -1;

    if (open_lock(row->name))
        return 0;
    const int error = errno;
    switch (error) {
    case ENOMEM:
        fprintf(stderr, "%s: Insufficient memory\n", op);
        break;
    case EACCES:
        fprintf(stderr, "%s: The semaphore already exist, but caller does not have permission %s\n", op, row->name);
        break;
    case ENFILE:
        fprintf(stderr, "%s: Too many open files in system\n", op);
        break;
    default:
        fprintf(stderr, "%s: Semaphore create fail! (name:%s, errno %d)\n", op, row->name, error);
        break;
    }
    return -1;
}

extern "C" int remove_sync(const pref_sync_row* row)
{
    const char* op = "remove_sync";
    if (!has_name(row))
        return -1;

    if (sem_unlink(row->name) == 0)
        return 0;
    fprintf(stderr, "%s: Semaphore destroy Fail! (name:%s, errno %d)\n", op, row->name, errno);
    return -1;
}

extern "C" int lock_sync(const pref_sync_row* row)
{
    const char* op = "lock_sync";
    if (!has_name(row))
        return -1;

    const UniqueSemaphore sem = open_lock_or_report(op, row->name);
    if (!sem)
        return -1;
    WaitOutcome outcome = WaitOutcome::wait_again;
    while (outcome == WaitOutcome::wait_again)
        outcome = wait_once(op, row->name, sem.get());
    return outcome == WaitOutcome::acquired ? 0 : -1;
}

extern "C" int unlock_sync(const pref_sync_row* row)
{
    const char* op = "unlock_sync";
    if (!has_name(row))
        return -1;

    const UniqueSemaphore sem = open_lock_or_report(op, row->name);
    if (!sem)
        return -1;
    if (sem_post(sem.get()) != 0) {
        fprintf(stderr, "%s: UNLOCK FAIL\n", op);
        return -1;
    }
    return 0;
}

extern "C" int dump_sync(const pref_sync_row* row)
{
    const char* op = "dump_sync";
    if (!has_name(row))
        return -1;

    const UniqueSemaphore sem = open_lock_or_report(op, row->name);
    if (!sem)
        return -1;
    int value = 0;
    if (sem_getvalue(sem.get(), &value) != 0)
        fprintf(stderr, "%s: sem_getvalue failed : %s\n", op, row->name);
    else
        fprintf(stdout, " * [%d] sem value for [%s] \n", value, row->name);
    return 0;
}

extern "C" int pref_create_sync(unsigned id)
{
    const pref_sync_row* row = named_row(id);
    return row != nullptr ? create_sync(row) : -1;
}

extern "C" int pref_remove_sync(unsigned id)
{
    const pref_sync_row* row = named_row(id);
    return row != nullptr ? remove_sync(row) : -1;
}

extern "C" int pref_lock_sync(unsigned id)
{
    const pref_sync_row* row = named_row(id);
    return row != nullptr ? lock_sync(row) : -1;
}

extern "C" int pref_unlock_sync(unsigned id)
{
    const pref_sync_row* row = named_row(id);
    return row != nullptr ? unlock_sync(row) : -1;
}

extern "C" int pref_dump_sync(void)
{
    fprintf(stdout, "Dump sync : Start\n");
    int result = 0;
    for (unsigned id = 0; id < PREF_SYNC_COUNT; ++id) {
        if (const pref_sync_row* row = named_row(id))
            result = dump_sync(row);
    }
    fprintf(stdout, "Dump sync : End\n");
    return result;
}
