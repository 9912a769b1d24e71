// The storage of a simulated camera beyond the preference copies: the partition table of
// /etc/parttab and /etc/imagetab, the device files behind it, and what a camera that has been
// in use holds on them. Two kinds: the eMMC camera (the default) and the NAND camera.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class storage_kind { emmc, nand };

// One line of /etc/parttab, and the device file that stands for it.
struct storage_partition {
    const char* name;
    const char* dev;
    uint32_t mebibytes;       // column 3; the device file is at least this large
    const char* image;        // column 4, the image file name looked up in /etc/imagetab
    const char* comp;         // "None", "GZIP" or "LZO"
    const char* fs_type;      // "raw", "ext4", "mtd" or "ubifs"
    const char* fs_opt;       // or null
    const char* mount_point;  // or null
};

std::span<const storage_partition> storage_partitions(storage_kind kind);
// Image file names in package order: an image's number is its line.
std::span<const char* const> storage_images(storage_kind kind);

// The serial number of a body unless camsim init is given another: its read-write partition's
// goldname.txt, and part of its factory adjustment data, which differs from body to body.
constexpr char default_serial[] = "K5-000123";

// Lays out the tables, device files and their first contents in a fresh camera root.
[[nodiscard]] bool lay_out_storage(const std::string& root, storage_kind kind, const std::string& serial);
