// The camera's block devices are regular files under /dev here. These decide which files
// stand for devices and how much of a write fits on one, so that they keep their size.
#pragma once

#include "shim_source.h"

#include <sys/stat.h>
#include <sys/types.h>

// A device file is a non-empty regular file under the root's /dev, on the same filesystem as /dev
// itself: the tmpfs at /dev/shm holds POSIX shared memory, which must grow and shrink.
// Fills `st` for the caller whenever the descriptor is open.
bool is_device_file(int fd, struct stat64& st);

// The same for a path, opened as open(2) would open it (following a final symbolic link
// unless `open_flags` holds O_NOFOLLOW).
bool names_device_file(int dirfd, const char* path, int open_flags, struct stat64& st);
bool names_device_file(int dirfd, const char* path, int open_flags);

// How many of `count` bytes a write to `fd` at `offset` (negative: at the file position)
// may carry: all of them on ordinary files, what fits before the end on a device file.
// A write that would start at or past a device's end is refused: -1 with errno ENOSPC.
// Appending (O_APPEND, RWF_APPEND) starts at the end, as the kernel has it even for pwrite.
ssize_t allowed_write_count(int fd, off64_t offset, size_t count, bool appends);

// The eMMC boot partitions refuse writers while their force_ro switch reads 1, as the kernel
// has it: EROFS for an open of /dev/mmcblk0boot0 or boot1 with write access, 0 otherwise.
int boot_partition_refusal(int dirfd, const char* path, bool writes);
