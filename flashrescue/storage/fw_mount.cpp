/*
 * Mounts and unmounts single partition records. ext4 is mounted straight from its block device;
 * UBIFS is mounted by attaching the MTD device to UBI and mounting the first volume of the UBI
 * node named in fs_opt. Each mount first asks is_mounted, which scans /proc/mounts, and returns 0
 * when the mount is already there; each unmount does nothing when the mount is absent. Mount calls
 * are retried only while they fail with ENOENT. A failed UBIFS mount or a finished UBIFS unmount
 * detaches the device again.
 */
#include "fw_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_upgrade_log.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

constexpr char mount_table_path[] = "/proc/mounts";
// These bits are added to every mount's flags, and the mount logs print the flags with them set.
constexpr unsigned long no_access_times = MS_NOATIME | MS_NODIRATIME;  // 0xC00
constexpr char ubifs_options[] = "bulk_read,no_chk_data_crc";
constexpr int attach_attempts = 3;
constexpr int ubifs_mount_attempts = 5;
constexpr int ext4_mount_attempts = 6;
constexpr useconds_t retry_pause = 100 * 1000;
constexpr size_t volume_node_size = 128;

static_assert(no_access_times == 0xC00);

// Only ENOENT (the node is still being created) is worth another attempt.
bool mount_with_retries(
    const char* source, const char* target, const char* type, unsigned long flags, const char* options, int attempts)
{
    // With 6 attempts an ext4 mount waits at most 6 × 100 ms; any error other than ENOENT stops
    // after the first pause. errno is saved across usleep so that a caller's strerror(errno) still
    // names the mount's error.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (mount(source, target, type, flags | no_access_times, options) == 0)
            return true;
        const int error = errno;
        usleep(retry_pause);
        errno = error;
        if (error != ENOENT)
            break;
    }
    return false;
}

// A line read with getline, released on every path out.
struct line_buffer {
    char* text = nullptr;
    size_t capacity = 0;
    line_buffer() = default;
    line_buffer(const line_buffer&) = delete;
    line_buffer& operator=(const line_buffer&) = delete;
    ~line_buffer() { free(text); }
};

bool make_mount_point(const char* mount_point)
{
    // An existing readable directory is kept; otherwise the directory is created together with its
    // parents.
    return access(mount_point, R_OK) == 0 || run_cmd("mkdir %s -p --mode=755", mount_point) == 0;
}

bool node_opens(const char* node)
{
    const UniqueFd fd(open(node, O_RDONLY | O_CLOEXEC));
    return fd.valid();
}

bool names_mount_point(const part_info* part, const char* operation)
{
    if (part != nullptr && part->dev != nullptr && part->mount_point != nullptr)
        return true;
    fprintf(stderr, "%s(): partition %s has no device or mount point \n", operation,
        part != nullptr && part->name != nullptr ? part->name : "(null)");
    return false;
}

// Steps shared by both unmounts: the normal unmount, then a lazy one when that failed.
int unmount(const char* fs_type, const part_info* part, bool& was_mounted)
{
    // A /proc/mounts that cannot be read gives -1, which counts as mounted here, so the unmount is
    // still tried.
    was_mounted = is_mounted(fs_type, part->mount_point) != 0;
    if (!was_mounted)
        return 0;
    const int result = umount(part->mount_point);
    print_log("$ umount(%s), ret=%d \n", part->mount_point, result);
    if (result >= 0)
        return 0;
    const int lazy = umount2(part->mount_point, MNT_DETACH);
    print_log("$ umount2(%s, MNT_DETACH), ret=%d \n", part->mount_point, lazy);
    return lazy;
}

}  // namespace

int fw_ubi_device_number(const char* node)
{
    // Only the length is checked: the first eight characters are skipped unread, and strtol stops
    // at the first non-digit.
    if (node == nullptr || strlen(node) < 8)
        return -1;
    return static_cast<int>(strtol(node + 8, nullptr, 10));
}

bool fw_has_ubi_node(const part_info& part, const char* operation)
{
    if (part.fs_opt != nullptr && fw_ubi_device_number(part.fs_opt) >= 0)
        return true;
    fprintf(stderr, "%s(): ubifs partition %s names no UBI device node \n", operation,
        part.name != nullptr ? part.name : "(null)");
    return false;
}

extern "C" int is_mounted(const char* fs_type, const char* mount_point)
{
    const UniqueFile table(fopen(mount_table_path, "re"));
    if (!table) {
        print_log("fopen(%s) failed \n", mount_table_path);
        return -1;
    }
    if (fs_type == nullptr || mount_point == nullptr)
        return 0;
    line_buffer line;
    int found = 0;
    // The scan stops at the first matching line; a line that does not scan into all six fields is
    // skipped.
    while (found == 0 && getline(&line.text, &line.capacity, table.get()) >= 0) {
        char device[256], directory[256], type[256], options[256];
        int dump = 0, pass = 0;
        if (sscanf(line.text, "%255s %255s %255s %255s %d %d\n", device, directory, type, options, &dump, &pass) != 6)
            continue;
        directory[sizeof directory - 1] = '\0';
        type[sizeof type - 1] = '\0';
        found = strcmp(type, fs_type) == 0 && strcmp(directory, mount_point) == 0 ? 1 : 0;
    }
    return found;
}

extern "C" int fw_mount_mtd_ubifs(part_info* part, unsigned long flags)
{
    if (!names_mount_point(part, __func__) || !fw_has_ubi_node(*part, __func__))
        return -1;
    char volume[volume_node_size];
    // An fs_opt of "/dev/ubi2" gives the volume node "/dev/ubi2_0"; a longer text is cut to 127
    // characters.
    snprintf(volume, sizeof volume, "%s_0", part->fs_opt);
    const int ubi_number = fw_ubi_device_number(part->fs_opt);
    if (is_mounted("ubifs", part->mount_point) == 1)
        return 0;

    // The UBI node is tested before each attach. If it opens on the first test, nothing is
    // attached. Otherwise ubiattach runs up to three times, 100 ms apart, and the function fails
    // right after the third run.
    for (int attempt = 1;; ++attempt) {
        if (node_opens(part->fs_opt))
            break;
        usleep(retry_pause);
        run_cmd("ubiattach -p %s -d %d", part->dev, ubi_number);
        if (attempt == attach_attempts) {
            fprintf(stderr, "fw_mount_mtd_ubifs(): ubiattach failed (%s) \n", part->dev);
            return -1;
        }
    }

    if (make_mount_point(part->mount_point) &&
        mount_with_retries(volume, part->mount_point, "ubifs", flags, ubifs_options, ubifs_mount_attempts)) {
        print_log("$ mount(%s, %s, %s, 0x%x, %s) \n", part->dev, part->mount_point, "ubifs",
            static_cast<unsigned>(flags | no_access_times), ubifs_options);
        return 0;
    }
    // This is also reached when the mount point cannot be made; the device attached above is
    // detached again.
    run_cmd("ubidetach -p %s 2>/dev/null", part->dev);
    return -1;
}

extern "C" int fw_mount_ext4(part_info* part, unsigned long flags)
{
    if (!names_mount_point(part, __func__))
        return -1;
    if (is_mounted("ext4", part->mount_point) == 1)
        return 0;
    // A device node that cannot be opened fails at once, without any retries.
    if (!node_opens(part->dev))
        return -1;
    if (!make_mount_point(part->mount_point))
        return -1;
    if (mount_with_retries(part->dev, part->mount_point, "ext4", flags, "", ext4_mount_attempts)) {
        print_log("$ mount(%s, %s, %s, 0x%x, %s) \n", part->dev, part->mount_point, "ext4",
            static_cast<unsigned>(flags | no_access_times), "");
        return 0;
    }
    fprintf(stderr, "fw_mount_ext4(): mount failed (%s) \n", strerror(errno));
    return -1;
}

extern "C" int fw_umount_mtd_ubifs(part_info* part)
{
    if (!names_mount_point(part, __func__))
        return -1;
    bool was_mounted = false;
    const int result = unmount("ubifs", part, was_mounted);
    if (!was_mounted)
        return 0;
    // A failed lazy unmount returns here and leaves the device attached.
    if (result < 0)
        return result;
    run_cmd("ubidetach -p %s 2>/dev/null", part->dev);
    return 0;
}

extern "C" int fw_umount_ext4(part_info* part)
{
    // A record lacking a device or mount point is reported yet still gives 0, and so does a failed
    // unmount.
    if (!names_mount_point(part, __func__))
        return 0;
    bool was_mounted = false;
    (void)unmount("ext4", part, was_mounted);
    return 0;
}
