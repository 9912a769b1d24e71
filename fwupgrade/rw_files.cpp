/*
 * Checks that the read-write partition's kept files reach the RAM root before the partition is
 * formatted and come back afterwards, comparing each pair of paths from rw_files byte for byte.
 * rw_files_reached_ram mounts the partition itself and unmounts it before returning, while
 * rw_files_came_back expects it already mounted. A file missing on the source side of either
 * direction is skipped, not reported.
 */
#include "rw_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fs_ops.h"
#include "full_io.h"
#include "unique_fd.h"

namespace {

bool readable(const char* path)
{
    return access(path, R_OK) == 0;
}

// Byte for byte the same; false when either cannot be read.
bool same_contents(const char* a, const char* b)
{
    const UniqueFd first(open(a, O_RDONLY | O_CLOEXEC));
    const UniqueFd second(open(b, O_RDONLY | O_CLOEXEC));
    if (!first || !second)
        return false;
    unsigned char one[8192];
    unsigned char two[8192];
    for (;;) {
        // Counts and bytes are compared chunk for chunk: a negative count, differing counts or
        // differing bytes give false, and zero from both reads gives true.
        const ssize_t n = read_full(first.get(), one, sizeof one);
        const ssize_t m = read_full(second.get(), two, sizeof two);
        if (n < 0 || n != m || memcmp(one, two, static_cast<size_t>(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

}  // namespace

bool rw_files_reached_ram(part_info& rw)
{
    // A partition that does not mount (a format cut short) holds nothing the procedure could
    // copy: it formats it whole, as its own pre-process lets it.
    if (fw_part_mount(&rw, 0) != 0) {
        fprintf(stderr, "fwupgrade: rw does not mount: no file of it to keep\n");
        return true;
    }
    bool reached = true;
    // Every file is checked even after a miss, so each missing copy gets its own line.
    for (const rw_file& file : rw_files) {
        if (readable(file.on_partition) && !same_contents(file.on_partition, file.in_ram)) {
            fprintf(stderr, "fwupgrade: rw: %s did not reach %s: stopped before the partition is formatted\n",
                file.on_partition, file.in_ram);
            reached = false;
        }
    }
    // A partition left mounted cannot be formatted, so a failed unmount makes the result false
    // even when every copy matched.
    if (fw_part_umount(&rw) < 0) {
        fprintf(stderr, "fwupgrade: rw cannot be unmounted after the check: stopped before it is formatted\n");
        return false;
    }
    return reached;
}

bool rw_files_came_back()
{
    bool back = true;
    for (const rw_file& file : rw_files) {
        if (readable(file.in_ram) && !same_contents(file.in_ram, file.on_partition)) {
            fprintf(stderr, "fwupgrade: rw: %s did not come back to %s\n", file.in_ram, file.on_partition);
            back = false;
        }
    }
    return back;
}
