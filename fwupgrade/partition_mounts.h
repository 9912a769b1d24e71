// Filesystems still mounted from partitions the upgrade is about to write: a run killed between
// a procedure's mount and its unmount leaves one (the platform's root on /opt/rootfs, opt on
// /opt). Writing a partition under its mounted filesystem lets the kernel write the old
// filesystem's cached blocks back over the new image later, so they go first.
#pragma once

#include "upgrade_plan.h"

// Unmounts every filesystem /proc/mounts lists on a device the plan writes or formats, the
// last mounted first. False, reported with nothing written, when one cannot be unmounted.
bool unmount_partitions_to_write(const upgrade_plan& plan);

// For --check: names each such mount, which the upgrade would unmount; changes nothing.
void report_partitions_to_unmount(const upgrade_plan& plan);
