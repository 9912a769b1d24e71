// System-wide locks for the processes that share the preference windows: POSIX named
// semaphores used as two-state locks (value 1 free, 0 held). No handle outlives a call; a lock
// stays held because the semaphore's value stays decremented.
#pragma once

inline constexpr unsigned PREF_SYNC_COUNT = 11;

extern "C" {

struct pref_sync_row {
    const char* name;  // the semaphore name; null for ids that have no lock
    char tag;          // the partition the lock is named after, as an ASCII digit; never read
};

// Indexed by lock id, which is not the partition id.
extern const pref_sync_row pref_sync[PREF_SYNC_COUNT];

// Every row operation opens the semaphore (creating it free if it does not exist yet) and
// closes it before returning. A null row or a row without a name gives -1 without a message.

// 0 when the semaphore exists, -1 with the reason on standard error.
int create_sync(const pref_sync_row* row);
// 0 when the name is unlinked, -1 otherwise.
int remove_sync(const pref_sync_row* row);
// 0 once the caller holds the lock, -1 on failure. Waits about six seconds at a time; a lock
// still held after a wait is taken to belong to a process that died and is freed, then waited
// for again. Not re-entrant.
int lock_sync(const pref_sync_row* row);
// 0 when posted, -1 otherwise. Unlocking a free lock raises its value above 1.
int unlock_sync(const pref_sync_row* row);
// Prints the semaphore's value on standard output. 0, or -1 when it cannot be opened.
int dump_sync(const pref_sync_row* row);

// The row operations by lock id: -1 for an id above 10 or a row without a name.
int pref_create_sync(unsigned id);
int pref_remove_sync(unsigned id);
int pref_lock_sync(unsigned id);
int pref_unlock_sync(unsigned id);
// Dumps every named lock in id order between a start and an end line on standard output; the
// result of the last row dumped.
int pref_dump_sync(void);
}
