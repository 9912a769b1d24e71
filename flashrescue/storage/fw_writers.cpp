/*
 * Implements the four mkfs handlers of fs_ops: raw block devices, ext4 block devices, bare MTD
 * devices and UBIFS on MTD. Under mkfs_skip each handler keeps a partition whose device still
 * exists, and for ext4 and UBIFS with a mount point only while it still mounts; raw "snapshot" and
 * "pcache" are cleared even then. Otherwise the handler copies the image's range of the package
 * file at `path` into the device through shell pipelines, or formats or clears the partition when
 * there is no image. Each handler returns 0 or -1.
 */
#include "fw_writers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "fw_mount.h"
#include "fw_upgrade_log.h"

namespace {

// An image is written only when there is one to write; otherwise the partition is formatted.
bool has_image(const image_entry* entry, const char* path)
{
    return entry != nullptr && path != nullptr && entry->size != 0;
}

// Offsets and sizes are 32-bit values, printed as signed numbers.
int as_signed(uint32_t value)
{
    return static_cast<int>(value);
}

const char* decompressor_of(uint32_t comp)
{
    // Any other comp value streams the image bytes unchanged.
    switch (comp) {
    case FW_COMP_GZIP:
        return "gzip";
    case FW_COMP_LZO:
        return "lzop";
    default:
        return nullptr;
    }
}

bool exists(const char* path)
{
    struct stat st;
    return path != nullptr && stat(path, &st) == 0;
}

bool is_named(const part_info& part, const char* name)
{
    return part.name != nullptr && strcmp(part.name, name) == 0;
}

void log_missing(const char* what)
{
    print_log("mkfs_skip, but %s not exist, create it! \n", what);
}

void log_unmountable(const char* mount_point)
{
    print_log("mkfs_skip, but cannot mount (%s), create it! \n", mount_point);
}

// Streams the image out of the package into the device, through the decompressor when the
// partition's image is compressed.
int stream_image(const part_info& part, const image_entry& entry, const char* path)
{
    const char* decompressor = decompressor_of(part.comp);
    if (decompressor != nullptr)
        return run_cmd("pv -tpreb %s --offset %d --length %d | %s -d -c |dd of=%s bs=1M", path, as_signed(entry.offset),
            as_signed(entry.size), decompressor, part.dev);
    return run_cmd("pv -tpreb %s --offset %d --length %d | dd of=%s bs=1M", path, as_signed(entry.offset),
        as_signed(entry.size), part.dev);
}

// The bootloader starts at the device's second block: block 0 of an eMMC boot partition
// holds the image-information block.
int stream_bootloader(const part_info& part, const image_entry& entry, const char* path)
{
    const char* decompressor = decompressor_of(part.comp);
    if (decompressor != nullptr)
        return run_cmd("pv -tpreb %s --offset %d --length %d | %s -d -c |dd of=%s obs=512 seek=1", path,
            as_signed(entry.offset), as_signed(entry.size), decompressor, part.dev);
    return run_cmd("pv -tpreb %s --offset %d --length %d | dd of=%s obs=512 seek=1", path, as_signed(entry.offset),
        as_signed(entry.size), part.dev);
}

int result_of(int command_result)
{
    return command_result == 0 ? 0 : -1;
}

bool names_device(const part_info* part, const char* operation)
{
    if (part != nullptr && part->dev != nullptr)
        return true;
    if (part != nullptr)
        fprintf(
            stderr, "%s(): partition %s names no device \n", operation, part->name != nullptr ? part->name : "(null)");
    return false;
}

}  // namespace

extern "C" int fw_mkfs_raw(part_info* part, image_entry* entry, const char* path)
{
    if (!names_device(part, __func__))
        return -1;
    if (part->mkfs_skip != 0) {
        // For a raw partition the device node existing is enough to keep it; its contents are not
        // checked.
        if (exists(part->dev)) {
            // A kept snapshot or page cache must not be resumed: its start is cleared all the same.
            if (is_named(*part, "snapshot") || is_named(*part, "pcache"))
                return result_of(run_cmd("dd if=/dev/zero of=%s bs=512k count=2", part->dev));
            return 0;
        }
        // When the device node is missing, the record is handled as if mkfs_skip were 0.
        log_missing(part->dev);
    }
    if (!has_image(entry, path))
        return result_of(run_cmd("dd if=/dev/zero of=%s bs=512k count=2", part->dev));
    if (is_named(*part, "bootloader"))
        return result_of(stream_bootloader(*part, *entry, path));
    return result_of(stream_image(*part, *entry, path));
}

extern "C" int fw_mkfs_ext4(part_info* part, image_entry* entry, const char* path)
{
    if (!names_device(part, __func__))
        return -1;
    if (part->mkfs_skip != 0) {
        if (!exists(part->dev)) {
            log_missing(part->dev);
        } else if (part->mount_point == nullptr) {
            return 0;
        } else if (fw_mount_ext4(part, 0) == 0) {
            fw_umount_ext4(part);
            return 0;
        } else {
            // An ext4 partition that no longer mounts is rewritten: with the image when one is
            // given, otherwise with a fresh filesystem.
            log_unmountable(part->mount_point);
        }
    }
    if (has_image(entry, path))
        return result_of(stream_image(*part, *entry, path));
    // For ext4 records fs_opt holds the mkfs.ext4 options, not a device node as it does for UBIFS.
    if (part->fs_opt == nullptr) {
        fprintf(stderr, "fw_mkfs_ext4(): ext4 partition %s has no mkfs.ext4 options \n",
            part->name != nullptr ? part->name : "(null)");
        return -1;
    }
    // The first 2 MiB are zeroed before mkfs.ext4, which labels the filesystem with the record's
    // name.
    if (run_cmd("dd if=/dev/zero of=%s bs=1M count=2", part->dev) != 0)
        return -1;
    return result_of(run_cmd("mkfs.ext4 %s -L %s %s", part->fs_opt, part->name, part->dev));
}

extern "C" int fw_mkfs_mtd(part_info* part, image_entry* entry, const char* path)
{
    if (!names_device(part, __func__))
        return -1;
    if (part->mkfs_skip != 0) {
        if (exists(part->dev))
            return 0;
        log_missing(part->dev);
    }
    // flash_erase with start 0 and count 0 erases every block of the device, even when no image
    // follows.
    if (run_cmd("flash_erase %s 0 0", part->dev) != 0)
        return -1;
    if (!has_image(entry, path))
        return 0;
    // nandwrite -p pads the last page; -O and -S select the image's offset and length inside the
    // package file.
    return result_of(run_cmd("nandwrite -p -O %ld -S %ld %s %s", static_cast<long>(as_signed(entry->offset)),
        static_cast<long>(as_signed(entry->size)), part->dev, path));
}

namespace {

// Under mkfs_skip: true when the UBIFS volume is still usable and stays as it is.
bool ubifs_volume_usable(part_info& part, int ubi_number)
{
    // The device is attached only to see whether the UBI node appears, and is then detached,
    // because fw_mount_mtd_ubifs does its own attach.
    run_cmd("ubiattach -p %s -d %d", part.dev, ubi_number);
    if (!exists(part.fs_opt)) {
        log_missing(part.fs_opt);
        run_cmd("ubidetach -p %s 2>/dev/null", part.dev);
        return false;
    }
    run_cmd("ubidetach -p %s 2>/dev/null", part.dev);
    if (part.mount_point == nullptr)
        return true;
    if (fw_mount_mtd_ubifs(&part, 0) == 0) {
        fw_umount_mtd_ubifs(&part);
        return true;
    }
    log_unmountable(part.mount_point);
    return false;
}

}  // namespace

extern "C" int fw_mkfs_ubifs(part_info* part, image_entry* entry, const char* path)
{
    if (!names_device(part, __func__) || !fw_has_ubi_node(*part, __func__))
        return -1;
    const int ubi_number = fw_ubi_device_number(part->fs_opt);
    if (part->mkfs_skip != 0 && ubifs_volume_usable(*part, ubi_number))
        return 0;
    if (run_cmd("flash_erase %s 0 0", part->dev) != 0)
        return -1;
    // ubiformat writes the UBI image straight from the package range; no volume is created here.
    if (has_image(entry, path))
        return result_of(run_cmd(
            "ubiformat %s -f %s -o %d -S %d", part->dev, path, as_signed(entry->offset), as_signed(entry->size)));
    // Without an image, the device gets an empty UBI format, is attached, gets one volume named
    // after the record with all free space (-m), and is then detached.
    if (run_cmd("ubiformat %s -y", part->dev) != 0 || run_cmd("ubiattach -p %s -d %d", part->dev, ubi_number) != 0 ||
        run_cmd("ubimkvol %s -m -N %s", part->fs_opt, part->name) != 0)
        return -1;
    run_cmd("ubidetach -p %s 2>/dev/null", part->dev);
    return 0;
}
