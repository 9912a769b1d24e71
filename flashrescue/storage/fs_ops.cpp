/*
 * Sends each partition operation to the handler fs_ops holds for the record's fs_type, after
 * checking that the type is in range and, for mount and unmount, that the type has a handler. The
 * by-path forms first look the record up in /etc/parttab. A failed check returns -1, the same
 * value a failing handler returns.
 */
#include "fs_ops.h"

#include <cstring>

#include "fw_mount.h"
#include "fw_writers.h"

// The row order fixes the fs_type numbering: 0 raw, 1 ext4, 2 mtd, 3 ubifs.
constexpr fs_operations fs_ops = {
    {fw_mkfs_raw, fw_mkfs_ext4, fw_mkfs_mtd, fw_mkfs_ubifs},
    {nullptr, fw_mount_ext4, nullptr, fw_mount_mtd_ubifs},
    {nullptr, fw_umount_ext4, nullptr, fw_umount_mtd_ubifs},
};

namespace {

// This must equal the length of each fs_ops row, because has_known_type is the only bound check
// before indexing.
constexpr uint32_t fs_type_count = 4;

bool has_known_type(const part_info* part)
{
    return part != nullptr && part->fs_type < fs_type_count;
}

// Reads /etc/parttab and hands the first record mounted at `mount_point` to `operation`.
template <typename Operation> int with_part_at(const char* mount_point, Operation operation)
{
    part_table table;
    if (mount_point == nullptr || table.read() != 0)
        return -1;
    // The record lives in `table`, so the pointer handed to `operation` is valid only during that
    // call.
    for (int i = 0; i < table.count(); ++i) {
        part_info& part = table.records()[i];
        if (part.mount_point != nullptr && strcmp(part.mount_point, mount_point) == 0)
            return operation(&part);
    }
    return -1;
}

}  // namespace

extern "C" int fw_part_mkfs(part_info* part, image_entry* entry, const char* path)
{
    if (!has_known_type(part))
        return -1;
    return fs_ops.mkfs_func[part->fs_type](part, entry, path);
}

extern "C" int fw_part_mount(part_info* part, unsigned long flags)
{
    if (!has_known_type(part) || fs_ops.mount_func[part->fs_type] == nullptr)
        return -1;
    return fs_ops.mount_func[part->fs_type](part, flags);
}

extern "C" int fw_part_umount(part_info* part)
{
    if (!has_known_type(part) || fs_ops.umount_func[part->fs_type] == nullptr)
        return -1;
    return fs_ops.umount_func[part->fs_type](part);
}

extern "C" int fw_mount_by_path(const char* mount_point, unsigned long flags)
{
    return with_part_at(mount_point, [flags](part_info* part) { return fw_part_mount(part, flags); });
}

extern "C" int fw_umount_by_path(const char* mount_point)
{
    return with_part_at(mount_point, [](part_info* part) { return fw_part_umount(part); });
}
