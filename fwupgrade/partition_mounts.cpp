/*
 * Finds the mounts in /proc/mounts whose device is one the plan writes or formats, then either
 * unmounts them last-mounted first or only lists them. mounts_to_release is the lookup both use,
 * and a device mounted twice gives two entries.
 */
#include "partition_mounts.h"

#include <mntent.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "unique_file.h"

namespace {

struct partition_mount {
    const part_info* part;
    std::string mount_point;
};

// The mounts of the plan's written or formatted partitions, in /proc/mounts' order (the order
// they were mounted in).
std::vector<partition_mount> mounts_to_release(const upgrade_plan& plan)
{
    std::vector<partition_mount> found;
    const UniqueFile table(fopen("/proc/mounts", "re"));
    // An unreadable /proc/mounts gives an empty list, so nothing is unmounted and the upgrade goes
    // on.
    if (!table)
        return found;
    mntent entry;
    char buffer[1024];
    while (getmntent_r(table.get(), &entry, buffer, sizeof buffer) != nullptr)
        for (int i = 0; i < plan.count; ++i) {
            const planned_partition& planned = plan.partitions[i];
            // Partitions planned as keep, and those with no device, never match; the match is on
            // the exact device string.
            if (planned.step != plan_step::keep && planned.part->dev != nullptr &&
                strcmp(entry.mnt_fsname, planned.part->dev) == 0)
                found.push_back({planned.part, entry.mnt_dir});
        }
    return found;
}

}  // namespace

bool unmount_partitions_to_write(const upgrade_plan& plan)
{
    const std::vector<partition_mount> mounts = mounts_to_release(plan);
    // Reverse order releases a mount placed on top of an earlier one first, since unmounting the
    // one beneath would fail while it is busy.
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
        if (umount(m->mount_point.c_str()) != 0) {
            fprintf(stderr, "fwupgrade: %s (%s) is mounted on %s and cannot be unmounted (%s): nothing was written\n",
                m->part->name, m->part->dev, m->mount_point.c_str(), strerror(errno));
            // Stops at the first failure, and any mounts released before it stay unmounted.
            return false;
        }
        printf("fwupgrade: %s (%s) was still mounted on %s: unmounted before it is written\n", m->part->name,
            m->part->dev, m->mount_point.c_str());
    }
    return true;
}

void report_partitions_to_unmount(const upgrade_plan& plan)
{
    for (const partition_mount& m : mounts_to_release(plan))
        printf("fwupgrade: %s (%s) is mounted on %s: the upgrade unmounts it before it writes\n", m.part->name,
            m.part->dev, m.mount_point.c_str());
}
