// The storage layout tables of the recovery root: /etc/parttab (partitions), /etc/imagetab
// (image file names in package order) and /etc/fw_gui.info (screen size).
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Compression of a partition's image data (column 6 of /etc/parttab).
enum fw_compression : uint32_t { FW_COMP_NONE = 0, FW_COMP_GZIP = 1, FW_COMP_LZO = 2 };
// Filesystem of a partition (column 7).
enum fw_fs_type : uint32_t { FW_FS_RAW = 0, FW_FS_EXT4 = 1, FW_FS_MTD = 2, FW_FS_UBIFS = 3 };

// One line of /etc/parttab. The strings are heap copies, released with fw_free_part_info.
struct part_info {
    char* name;          // the key code finds a partition by ("uImage", "snapshot", ...)
    char* dev;           // device node
    uint32_t size;       // MiB
    char* img_name;      // image file name, numbered through /etc/imagetab
    int32_t num;         // stored, not interpreted
    uint32_t comp;       // fw_compression
    uint32_t mkfs_skip;  // set by the storage pre-processes to keep the contents
    uint32_t fs_type;    // fw_fs_type
    char* fs_opt;        // ubifs: the UBI device node; ext4: mkfs.ext4 options; or null
    char* mount_point;   // or null
};

// Splits one line of `stream` into at most `max_fields` white-space separated fields, which
// point into `buf` (terminated in place). A field that starts with "#" ends the line. Returns
// the number of fields, or -1 at end of file.
int fw_split_line(FILE* stream, char* buf, int len, char** fields, int max_fields);

// `count`: the capacity of `parts` on entry, the number of records read on return.
int fw_get_part_info_with_pit(const char* path, struct part_info* parts, int* count);
int fw_get_part_info(struct part_info* parts, int* count);
int fw_free_part_info(struct part_info* parts, int count);

// Heap copies of the image file names, in table order; same capacity convention.
int fw_get_image_info_with_fit(const char* path, char** names, int* count);
int fw_get_image_info(char** names, int* count);
// 0 with the image's number in `index` (-1 when not listed), or the table reader's failure.
int fw_get_image_num(const char* img_name, int* index);

// wh[0] receives the screen width, wh[1] the height.
int fw_get_gui_info(int* wh);
}

// The capacity every user of the partition table gives it.
constexpr int fw_part_capacity = 20;

// The first record named `name` among the first `count`, or null.
part_info* fw_find_part(part_info* parts, int count, const char* name);

// Owns the records of one reading of /etc/parttab and releases them on every path out.
class part_table {
public:
    part_table() = default;
    part_table(const part_table&) = delete;
    part_table& operator=(const part_table&) = delete;
    ~part_table() { fw_free_part_info(parts_, count_); }

    // Reads /etc/parttab; the reader's result (0 or -1).
    int read()
    {
        count_ = fw_part_capacity;
        return fw_get_part_info(parts_, &count_);
    }

    int count() const { return count_; }
    part_info* records() { return parts_; }
    part_info* find(const char* name) { return fw_find_part(parts_, count_, name); }

private:
    part_info parts_[fw_part_capacity] = {};
    int count_ = 0;
};
