/*
 * Gathers a read-only snapshot of the camera into one camera_state and prints it either as aligned
 * text or as a single JSON object. read_camera_state fills the struct step by step: the partition
 * table and mounts, the project, the bootloader and board versions, one boot structure, the
 * trusted keys and the carry folder. Each step that fails only leaves its flag or sentinel set,
 * and the later steps still run. The storage kind found in the partition table decides which boot
 * structure is read: the NAND table page or the eMMC img_info. print_text and print_json read the
 * same fields, so an unreadable part becomes "(cannot be read)" in one and null in the other.
 */
#include "camera_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "full_upgrade.h"
#include "fw_boot_partitions.h"
#include "fw_package.h"
#include "fw_tables.h"
#include "json_writer.h"
#include "nand_upgrade.h"
#include "package_origin.h"
#include "package_signature.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

// A fixed path on the card; only a folder at exactly this path is reported as a carry folder.
constexpr char carry_folder[] = "/mnt/mmc/fwupgrade.carry";
constexpr char nand_first_device[] = "/dev/mtd0";
constexpr char emmc_boot0_device[] = "/dev/mmcblk0boot0";

// One row for each partition-table record, kept in the table's order.
struct partition_state {
    std::string name;
    std::string device;
    std::string mounted_on;  // empty: not mounted
};

// What the camera holds; every part that cannot be read stays marked as such.
struct camera_state {
    // While false, read_partitions has returned early, so nand stays false and partitions stays
    // empty.
    bool parttab_read = false;
    bool nand = false;
    std::string project;  // empty: none installed
    bool bootloader_known = false;
    char bootloader_version[64] = {};
    // -1 until read_board_version answers; the printers treat any negative value as unreadable.
    int board_version = -1;
    // Only one of img_info_read and table_read can become true, because nand picks which device is
    // read.
    bool img_info_read = false;
    img_info info{};
    bool table_read = false;
    bld_img_tbl table{};
    std::vector<partition_state> partitions;
    bool keys_readable = true;  // false: key files, none of them readable (every package is refused)
    std::vector<std::string> keys;
    bool carry_present = false;
    std::string carry_package;  // the manifest's package line: size and image checksums
};

// Where /proc/mounts has the partition mounted: its device, or for UBIFS its volume.
std::string mount_point_of(const part_info& part)
{
    // When /proc/mounts cannot be opened, every partition is shown as not mounted.
    const UniqueFile mounts(fopen("/proc/mounts", "re"));
    if (!mounts)
        return {};
    // A UBIFS partition is mounted through volume 0 of its UBI device. For fs_opt "/dev/ubi0" the
    // volume is "/dev/ubi0_0", and a mount source of either "/dev/ubi0_0" or "ubi0_0" then
    // matches.
    std::string volume = part.fs_type == FW_FS_UBIFS && part.fs_opt != nullptr ? std::string(part.fs_opt) + "_0" : "";
    char line[512];
    while (fgets(line, sizeof line, mounts.get()) != nullptr) {
        char source[256], point[256];
        // Only the first two fields (source and mount point) are used; lines without both are
        // skipped, and the 255 widths leave room for the terminating NUL.
        if (sscanf(line, "%255s %255s", source, point) != 2)
            continue;
        const std::string from = source;
        // The first matching line wins, so a partition mounted twice shows only its first mount
        // point.
        if ((part.dev != nullptr && from == part.dev) ||
            (!volume.empty() && (from == volume || "/dev/" + from == volume || from == volume.substr(5))))
            return point;
    }
    return {};
}

void read_partitions(camera_state& state)
{
    part_table parts;
    // Only a return of 0 from read() counts as a readable table.
    state.parttab_read = parts.read() == 0;
    if (!state.parttab_read)
        return;
    const part_info* platform = parts.find("platform");
    // NAND is chosen only when a "platform" partition exists and is UBIFS; a missing platform
    // partition means eMMC.
    state.nand = platform != nullptr && platform->fs_type == FW_FS_UBIFS;
    for (int i = 0; i < parts.count(); ++i) {
        const part_info& part = parts.records()[i];
        // Null names and devices become empty strings, so the printers never pass null to printf
        // or the JSON writer.
        state.partitions.push_back(
            {part.name != nullptr ? part.name : "", part.dev != nullptr ? part.dev : "", mount_point_of(part)});
    }
}

// `size` bytes at `offset` of a device, opened for reading only.
bool read_device(const char* device, void* to, size_t size, off_t offset)
{
    const UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    // A short read counts as failure, so a partly filled struct is never marked as read.
    return fd && pread(fd.get(), to, size, offset) == ssize_t(size);
}

void read_carry_folder(camera_state& state)
{
    // The manifest is opened separately from the access() test, so a folder without a readable
    // manifest is present but has an empty carry_package.
    const UniqueFile manifest(fopen((std::string(carry_folder) + "/manifest").c_str(), "re"));
    state.carry_present = access(carry_folder, F_OK) == 0;
    char line[512];
    // The last "package " line wins; strcspn keeps the value without its newline.
    while (manifest && fgets(line, sizeof line, manifest.get()) != nullptr)
        if (strncmp(line, "package ", 8) == 0)
            state.carry_package.assign(line + 8, strcspn(line + 8, "\n"));
}

camera_state read_camera_state()
{
    camera_state state;
    read_partitions(state);
    char project[project_size] = {};
    if (read_camera_project(project))
        state.project = project;
    state.bootloader_known =
        read_installed_bootloader_version(state.bootloader_version, sizeof state.bootloader_version);
    state.board_version = read_board_version();
    // The off_t casts make the page number times the page size be computed as a file offset rather
    // than in the narrower operand type.
    if (state.nand)
        state.table_read = read_device(
            nand_first_device, &state.table, sizeof state.table, off_t(nand_table_page) * off_t(nand_page_size));
    else
        state.img_info_read = read_device(emmc_boot0_device, &state.info, sizeof state.info, 0);
    std::vector<minisign_public_key> keys;
    // When loading fails, keys stays empty, and keys_readable tells "cannot be read" apart from
    // "no keys".
    state.keys_readable = load_trusted_keys(keys);
    if (state.keys_readable)
        for (const minisign_public_key& key : keys)
            state.keys.push_back(key_id_of(key.key_id).text);
    read_carry_folder(state);
    return state;
}

const char* or_unknown(bool known, const char* text)
{
    return known ? text : "(cannot be read)";
}

void print_text(const camera_state& s)
{
    // An unreadable partition table is tested first, before nand is even looked at.
    printf("storage          %s\n", !s.parttab_read ? "(cannot be read: /etc/parttab)" : s.nand ? "NAND" : "eMMC");
    printf("project          %s\n", s.project.empty() ? "(none installed)" : s.project.c_str());
    printf("bootloader       %s\n", or_unknown(s.bootloader_known, s.bootloader_version));
    if (s.board_version >= 0)
        printf("board version    %s (%d)\n", board_version_name(s.board_version), s.board_version);
    else
        printf("board version    (cannot be read)\n");
    // When the partition table cannot be read, nand is false, so this chain falls to the eMMC
    // img_info branch.
    if (s.nand && s.table_read)
        printf("table page       ipl %u, pnlbl %u, kernel %u bytes\n", s.table.ipl_image_size, s.table.pnlbl_image_size,
            s.table.kernel_image_size);
    else if (s.nand)
        printf("table page       (cannot be read: %s)\n", nand_first_device);
    else if (s.img_info_read)
        printf("img_info         kernel %u blocks, update flag %u\n", s.info.entries[img_info_kernel_entry].block_count,
            s.info.update_flag);
    else
        printf("img_info         (cannot be read)\n");
    printf("partitions\n");
    for (const partition_state& p : s.partitions)
        if (p.mounted_on.empty())
            printf("  %-14s %s\n", p.name.c_str(), p.device.c_str());
        else
            printf("  %-14s %-20s mounted on %s\n", p.name.c_str(), p.device.c_str(), p.mounted_on.c_str());
    if (!s.keys_readable)
        printf("trusted keys     (cannot be read: every package is refused)\n");
    else
        printf("trusted keys     %s\n", s.keys.empty() ? "(none: packages are not checked for their origin)" : "");
    for (const std::string& key : s.keys)
        printf("  %s\n", key.c_str());
    if (!s.carry_present)
        printf("carry folder     (none)\n");
    else
        printf("carry folder     %s, for the package %s\n", carry_folder,
            s.carry_package.empty() ? "(its manifest cannot be read)" : s.carry_package.c_str());
}

void print_json(const camera_state& s)
{
    JsonWriter json(stdout);
    json.begin_object();
    if (s.parttab_read)
        json.text("storage", s.nand ? "nand" : "emmc");
    else
        json.null("storage");
    if (s.project.empty())
        json.null("project");
    else
        json.text("project", s.project);
    if (s.bootloader_known)
        json.text("bootloader_version", s.bootloader_version);
    else
        json.null("bootloader_version");
    if (s.board_version >= 0) {
        // The cast happens only after the >= 0 test, so the value is never negative.
        json.number("board_version", unsigned(s.board_version));
        json.text("board_name", board_version_name(s.board_version));
    } else {
        json.null("board_version");
    }
    if (s.nand) {
        if (s.table_read) {
            json.begin_object("nand_table");
            json.number("ipl_image_size", s.table.ipl_image_size);
            json.number("pnlbl_image_size", s.table.pnlbl_image_size);
            json.number("kernel_image_size", s.table.kernel_image_size);
            json.end_object();
        } else {
            json.null("nand_table");
        }
    } else if (s.img_info_read) {
        json.begin_object("img_info");
        json.number("kernel_blocks", s.info.entries[img_info_kernel_entry].block_count);
        json.number("update_flag", s.info.update_flag);
        json.end_object();
    } else {
        json.null("img_info");
    }
    json.begin_list("partitions");
    for (const partition_state& p : s.partitions) {
        json.begin_object();
        json.text("name", p.name);
        json.text("device", p.device);
        json.boolean("mounted", !p.mounted_on.empty());
        if (!p.mounted_on.empty())
            json.text("mount_point", p.mounted_on);
        json.end_object();
    }
    json.end_list();
    if (!s.keys_readable) {
        json.null("keys");
    } else {
        json.begin_list("keys");
        for (const std::string& key : s.keys)
            json.text(nullptr, key);
        json.end_list();
    }
    if (!s.carry_present) {
        json.null("carry");
    } else {
        json.begin_object("carry");
        json.text("folder", carry_folder);
        // An unreadable manifest gives an empty string here, not null.
        json.text("package", s.carry_package);
        json.end_object();
    }
    json.end_object();
    json.finish();
}

}  // namespace

// Reading never stops the report, so the result is 0 even when every part is unreadable.
int show_camera_status(bool json)
{
    const camera_state state = read_camera_state();
    if (json)
        print_json(state);
    else
        print_text(state);
    return 0;
}
