// Runs inside a camera root, whose sandbox has a /dev/shm of its own.
#include "pref_sync.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "umask_guard.h"

namespace {

// Rows 0, 1 and 3 are the sys, app and sysrw locks. Row 2 is the line lock, and row 4 has no name.
const pref_sync_row* sys_lock = &pref_sync[0];
const pref_sync_row* app_lock = &pref_sync[1];
const pref_sync_row* sysrw_lock = &pref_sync[3];

// A POSIX named semaphore lives in /dev/shm as "sem." followed by its name.
std::string semaphore_path(const pref_sync_row* row)
{
    return std::string("/dev/shm/sem.") + row->name;
}

// Returns dump_sync's output for one row and expects it to succeed.
std::string dumped(const pref_sync_row* row)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(dump_sync(row), 0);
    return testing::internal::GetCapturedStdout();
}

class PrefSync : public testing::Test {
protected:
    void SetUp() override { unlink_every_lock(); }
    void TearDown() override { unlink_every_lock(); }

    // Removes each named semaphore and any directory left at its path, so every test starts with
    // no lock existing.
    static void unlink_every_lock()
    {
        for (const pref_sync_row& row : pref_sync) {
            if (row.name == nullptr)
                continue;
            sem_unlink(row.name);
            rmdir(semaphore_path(&row).c_str());
        }
    }
};

TEST_F(PrefSync, LockHoldsAndUnlockFreesTheSemaphore)
{
    testing::internal::CaptureStderr();
    // The first dump opens the semaphore, which creates it with a count of 1.
    EXPECT_EQ(dumped(sys_lock), " * [1] sem value for [pref_sys_lock] \n") << "the first opener creates it free";
    EXPECT_EQ(lock_sync(sys_lock), 0);
    // The count stays 0 after lock_sync returns and closes its handle, because a named semaphore
    // outlives the handle.
    EXPECT_EQ(dumped(sys_lock), " * [0] sem value for [pref_sys_lock] \n") << "held after its handle is closed";
    EXPECT_EQ(unlock_sync(sys_lock), 0);
    EXPECT_EQ(dumped(sys_lock), " * [1] sem value for [pref_sys_lock] \n");
    EXPECT_EQ(unlock_sync(sys_lock), 0);
    // The count is not capped: unlocking a free lock raises it from 1 to 2.
    EXPECT_EQ(dumped(sys_lock), " * [2] sem value for [pref_sys_lock] \n") << "unlocking a free lock counts up";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PrefSync, WrappersRefuseIdsWithoutALockSilently)
{
    testing::internal::CaptureStderr();
    // Ids 4, 10 and 11 have no lock. Every wrapper refuses them with -1 and writes nothing to
    // stderr.
    for (unsigned id : {4u, 10u, 11u}) {
        EXPECT_EQ(pref_lock_sync(id), -1) << id;
        EXPECT_EQ(pref_unlock_sync(id), -1) << id;
        EXPECT_EQ(pref_create_sync(id), -1) << id;
        EXPECT_EQ(pref_remove_sync(id), -1) << id;
    }
    EXPECT_EQ(lock_sync(&pref_sync[4]), -1) << "a nameless row is never opened";
    EXPECT_EQ(dump_sync(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PrefSync, DumpListsTheFourLocksBetweenStartAndEnd)
{
    // The app lock is held so that its count of 0 stands out in the dump, which lists sys, app,
    // line and sysrw in that order.
    ASSERT_EQ(pref_lock_sync(1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pref_dump_sync(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Dump sync : Start\n"
        " * [1] sem value for [pref_sys_lock] \n"
        " * [0] sem value for [pref_app_lock] \n"
        " * [1] sem value for [pref_line_lock] \n"
        " * [1] sem value for [pref_sysrw_lock] \n"
        "Dump sync : End\n");
}

TEST_F(PrefSync, CreateOpensTheLockToEveryUserAndRemoveUnlinksIt)
{
    {
        // The lock is made readable and writable by every user even under umask 022.
        UmaskGuard restrictive(022);
        ASSERT_EQ(pref_create_sync(1), 0);
        // umask returns the previous mask, so 022 here shows the guard's mask was back in force
        // after the call.
        EXPECT_EQ(umask(022), 022) << "the caller's umask is put back";
    }
    struct stat st { };
    ASSERT_EQ(stat(semaphore_path(app_lock).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(create_sync(app_lock), 0) << "an existing lock is simply opened";

    EXPECT_EQ(pref_remove_sync(1), 0);
    EXPECT_NE(access(semaphore_path(app_lock).c_str(), F_OK), 0);
    testing::internal::CaptureStderr();
    // A second remove fails with errno 2 (ENOENT) because the name is already gone.
    EXPECT_EQ(remove_sync(app_lock), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "remove_sync: Semaphore destroy Fail! (name:pref_app_lock, errno 2)\n");
}

// A directory where the semaphore's file belongs makes every open of that lock fail.
TEST_F(PrefSync, LockThatCannotBeOpenedFailsEveryOperation)
{
    // A directory at the semaphore's path makes every sem_open of this lock fail with errno 21
    // (EISDIR).
    ASSERT_EQ(mkdir(semaphore_path(sysrw_lock).c_str(), 0755), 0);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(create_sync(sysrw_lock), -1);
    EXPECT_EQ(lock_sync(sysrw_lock), -1);
    EXPECT_EQ(unlock_sync(sysrw_lock), -1);
    EXPECT_EQ(remove_sync(sysrw_lock), -1);
    // The dump still prints the three good rows and the End line, but returns -1 from the failed
    // last row.
    EXPECT_EQ(pref_dump_sync(), -1) << "the result of the last row dumped";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Dump sync : Start\n"
        " * [1] sem value for [pref_sys_lock] \n"
        " * [1] sem value for [pref_app_lock] \n"
        " * [1] sem value for [pref_line_lock] \n"
        "Dump sync : End\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "create_sync: Semaphore create fail! (name:pref_sysrw_lock, errno 21)\n"
        "lock_sync: Semaphore open Fail! (name:pref_sysrw_lock, errno 21)\n"
        "unlock_sync: Semaphore open Fail! (name:pref_sysrw_lock, errno 21)\n"
        "remove_sync: Semaphore destroy Fail! (name:pref_sysrw_lock, errno 21)\n"
        "dump_sync: Semaphore open Fail! (name:pref_sysrw_lock, errno 21)\n");
}

// An empty handler makes SIGALRM interrupt the wait instead of ending the process.
void ignore_signal(int) { }

// The one slow test: a whole timed wait. A signal during the wait must not give up the lock.
TEST_F(PrefSync, LockLeftByAProcessThatExitedIsRecoveredAfterTheTimedWait)
{
    // The child takes the lock and exits without unlocking, which leaves the count at 0 with no
    // holder.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
        _exit(lock_sync(sys_lock) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    struct sigaction action { };
    action.sa_handler = ignore_signal;
    struct sigaction saved { };
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    // A one-shot timer, since it_interval stays zero, fires 0.5 s into the wait.
    itimerval interrupt_once{};
    interrupt_once.it_value.tv_usec = 500000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &interrupt_once, nullptr), 0);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const int result = lock_sync(sys_lock);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string messages = testing::internal::GetCapturedStderr();
    sigaction(SIGALRM, &saved, nullptr);

    EXPECT_EQ(result, 0);
    // Expected order: retry, a 6-second timeout, the count read as 0, recovery, and the lock taken
    // again. The signal adds no line.
    EXPECT_EQ(messages,
        "lock_sync: Lock RETRY LOCK\n"
        "lock_sync: sem_wait leached 6 seconds timeout.\n"
        "lock_sync: pref_sys_lock sem value is 0\n"
        "lock_sync: lock recovery success...try lock again\n");
    // The 4..8 second bounds bracket the 6-second timed wait.
    EXPECT_GE(elapsed, std::chrono::seconds(4));
    EXPECT_LE(elapsed, std::chrono::seconds(8));
    // After recovery the waiter holds the lock, so the count is 0.
    EXPECT_EQ(dumped(sys_lock), " * [0] sem value for [pref_sys_lock] \n") << "the waiter now holds it";
}

}  // namespace
