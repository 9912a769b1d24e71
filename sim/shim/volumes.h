// The files of the camera's filesystems. A mounted ext4, UBIFS, exFAT or FAT volume is a
// directory of the camera root, /.camsim/volumes/<device>, and its mount point becomes a
// symbolic link to that directory while it is mounted (the directory that was there waits in
// /.camsim/covered until the unmount). What a program writes below the mount point so lands
// in the volume and is found there after the next mount.
//
// The device file stays the truth for what a tool wrote into it: when the device has changed
// since its directory was last filled (a new image written with dd, mkfs.ext4, ubiformat), the
// next mount fills the directory again from the device: an ext4 image through debugfs, a
// simulated UBI volume from the tar archive behind its header page. An exFAT or FAT card keeps
// its files in the directory only.
#pragma once

#include "shim_source.h"

#include <string>

namespace volumes {

constexpr char directory_root[] = "/.camsim/volumes";
constexpr char covered_root[] = "/.camsim/covered";

// Whether mounts of this filesystem type show a volume's files.
bool shows_files(const char* type);

// Checks that `source` holds a filesystem of `type`, brings the volume's directory up to date
// with the device and names it in `directory`. 0 or the mount's errno (EINVAL: no such
// filesystem on the device; ENOENT: no such device).
int prepare(const char* source, const char* type, std::string& directory);

// Shows `directory` at `mount_point` (an existing directory); 0 or an errno.
int cover(const std::string& mount_point, const std::string& directory);
// Puts the mount point's own directory back; 0 or an errno.
int uncover(const std::string& mount_point);

// Whether `path` is a mount point covered by a volume right now.
bool is_covered(const std::string& path);

}  // namespace volumes
