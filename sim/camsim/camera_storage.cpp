/*
 * Builds the storage side of a fresh camera root for either an eMMC or a NAND body.
 * lay_out_storage writes /etc/parttab and /etc/imagetab from the chosen partition table and writes
 * the running system's files. It then hands off to lay_out_emmc or lay_out_nand. Each of those
 * first sizes every device file through lay_out_devices, because write_at opens without creating.
 * It then fills the files with recognisable patterns, boot image tables, filesystems built from
 * trees staged under .camsim/staging, and saved preference records under /backup/pref. The staging
 * directory is removed whether or not the layout succeeded.
 */
#include "camera_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "camsim.h"
#include "file_tree.h"
#include "img_info_block.h"
#include "pref_catalogue.h"
#include "pref_record.h"
#include "unique_fd.h"

namespace {

constexpr uint64_t mebibyte = 1024 * 1024;
constexpr uint64_t kibibyte = 1024;

// The eMMC camera. The platform partition comes before the bootloader and opt before
// pref_default: the upgrade's post-processes of the first feed the pre-processes of the second.
// The preference copies live on p1, p2, p3 and p5 (p5, the adjustment mirror, is never
// upgraded and so is not listed).
constexpr storage_partition emmc_partitions[] = {
    {"platform", "/dev/mmcblk0p6", 32, "rootfs.img", "None", "ext4", "-Fq", nullptr},
    {"bootloader", "/dev/mmcblk0boot0", 4, "bootloader.bin", "None", "raw", nullptr, nullptr},
    {"uImage", "/dev/mmcblk0p7", 8, "uImage", "None", "raw", nullptr, nullptr},
    {"devicem4", "/dev/mmcblk0boot1", 4, "devicem4.bin", "None", "raw", nullptr, nullptr},
    {"rtos", "/dev/mmcblk0p8", 8, "rom.bin", "None", "raw", nullptr, nullptr},
    {"snapshot", "/dev/mmcblk0p9", 16, "snapshot.img", "None", "raw", nullptr, nullptr},
    {"opt", "/dev/mmcblk0p10", 16, "opt.img", "None", "ext4", "-Fq", nullptr},
    {"pref_default", "/dev/mmcblk0p11", 2, "pref_default.bin", "None", "raw", nullptr, nullptr},
    {"pref", "/dev/mmcblk0p2", 2, "pref.bin", "None", "raw", nullptr, nullptr},
    {"pref_recovery", "/dev/mmcblk0p3", 7, "pref_recovery.bin", "None", "raw", nullptr, nullptr},
    {"adj", "/dev/mmcblk0p1", 6, "adj.bin", "None", "raw", nullptr, nullptr},
    {"pcache", "/dev/mmcblk0p12", 8, "pcache.img", "None", "raw", nullptr, nullptr},
    {"rw", "/dev/mmcblk0p13", 16, "rw.img", "None", "ext4", "-Fq", "/mnt/root"},
};

constexpr const char* emmc_images[] = {"uImage", "rootfs.img", "bootloader.bin", "devicem4.bin", "rom.bin",
    "snapshot.img", "opt.img", "pref_default.bin", "pcache.img", "rw.img"};

// The NAND camera: the IPL and the bootloader image table share the first erase block of
// mtd0; the platform and read-write partitions are UBIFS volumes.
constexpr storage_partition nand_partitions[] = {
    {"ipl", "/dev/mtd0", 1, "ipl.bin", "None", "mtd", nullptr, nullptr},
    {"pnlbl", "/dev/mtd1", 1, "pnlbl.bin", "None", "mtd", nullptr, nullptr},
    {"uImage", "/dev/mtd2", 8, "uImage", "None", "mtd", nullptr, nullptr},
    {"platform", "/dev/mtd3", 32, "rootfs.ubi", "None", "ubifs", "/dev/ubi0", nullptr},
    {"snapshot", "/dev/mtd4", 16, "snapshot.img", "None", "mtd", nullptr, nullptr},
    {"adjust", "/dev/mtd5", 2, "adjust.bin", "None", "mtd", nullptr, nullptr},
    {"pcache", "/dev/mtd6", 8, "pcache.img", "None", "mtd", nullptr, nullptr},
    {"rw", "/dev/mtd7", 16, "rw.ubi", "None", "ubifs", "/dev/ubi1", "/mnt/root"},
};

constexpr const char* nand_images[] = {
    "uImage", "ipl.bin", "pnlbl.bin", "rootfs.ubi", "snapshot.img", "adjust.bin", "pcache.img", "rw.ubi"};

constexpr char installed_bootloader_version[] = "1.00";

// The running system's script that puts the user's own files back after an upgrade; here it
// only records that it ran.
constexpr char restore_script[] = "#!/bin/sh\n"
                                  "echo \"tool: restore_files.sh $* -> 0\" >> /var/log/camsim/journal\n";
constexpr char board_version_text[] = "4\n";
// The project of the camera's firmware packages, as a camera image installs it for fwupgrade.
constexpr char camera_project[] = "K5PROJECT\n";

// One row per partition; the number column counts rows from 0. Example: the eMMC platform row gets
// 0 with options "-Fq". A row with no options shows "-" when it has a mount point and nothing
// otherwise.
std::string parttab_text(std::span<const storage_partition> partitions)
{
    std::string text = "# name          device              MiB  image               num comp  type   options  "
                       "mount point\n";
    int number = 0;
    for (const storage_partition& p : partitions) {
        char line[256];
        snprintf(line, sizeof line, "%-15s %-19s %4u  %-19s %3d %-5s %-6s %-8s %s\n", p.name, p.dev, p.mebibytes,
            p.image, number++, p.comp, p.fs_type, p.fs_opt != nullptr ? p.fs_opt : (p.mount_point ? "-" : ""),
            p.mount_point != nullptr ? p.mount_point : "");
        text += line;
    }
    return text;
}

std::string imagetab_text(std::span<const char* const> images)
{
    std::string text = "# image file names in package order\n";
    for (const char* image : images)
        text += std::string(image) + "\n";
    return text;
}

// Recognisable bytes: a text naming what they are, repeated.
std::vector<unsigned char> pattern(std::string_view what, size_t size)
{
    // what must be non-empty, since its size is the modulus. Example: "OLD KERNEL " has 11
    // characters, so byte 11 is 'O' again.
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(what[i % what.size()]);
    return bytes;
}

bool write_at(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes)
{
    // No O_CREAT and no truncation: the file must already exist, and bytes outside the written
    // range are kept. A short pwrite counts as failure, as does a failing close.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) == ssize_t(bytes.size()) &&
        fd.close() == 0;
}

bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes, unsigned mode = 0644)
{
    return write_text_file(path, std::string(bytes.begin(), bytes.end()), mode);
}

// A host tool run to completion, its output hidden; true when it exited with 0.
bool run_quietly(const std::string& command)
{
    // system returns -1 when the shell could not be started; a signal-killed or nonzero exit also
    // counts as failure.
    const int status = system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& text)
{
    // Shell single-quoting: each ' becomes '\'' so, for example, a'b becomes 'a'\''b'.
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// An ext4 filesystem on the device, holding the files of `tree` (a staging directory).
bool make_ext4(const std::string& device, const char* label, const std::string& tree)
{
    // -d fills the new filesystem from the staged directory, and -F lets mkfs.ext4 work on a
    // regular file.
    return run_quietly(
        "/usr/sbin/mkfs.ext4 -q -F -L " + std::string(label) + " -d " + quoted(tree) + " " + quoted(device));
}

// A simulated UBI device holding one volume with the files of `tree`: the header page, then
// the volume's files as a tar archive.
bool make_ubi_volume(const std::string& device, const char* volume, const std::string& tree)
{
    std::string header = "CAMSIM-UBI 1\nvolume " + std::string(volume) + "\n";
    // The header page is padded to 2048 bytes with 0xFF, the value of erased flash.
    header.resize(2048, '\xFF');
    // The archive is written next to the staged tree inside staging and deleted once copied.
    const std::string archive = tree + ".tar";
    if (!run_quietly("tar --format=ustar -C " + quoted(tree) + " -cf " + quoted(archive) + " ."))
        return false;
    const std::vector<unsigned char> page(header.begin(), header.end());
    // bs=2048 with seek=1 places the archive right after the header page; conv=notrunc keeps the
    // device file at its full laid-out size.
    return write_at(device, 0, page) &&
        run_quietly("dd if=" + quoted(archive) + " of=" + quoted(device) + " bs=2048 seek=1 conv=notrunc") &&
        remove(archive.c_str()) == 0;
}

bool fill_erased(const std::string& path, uint64_t size)
{
    // Builds the whole file in memory, 32 MiB for the NAND platform partition.
    return write_bytes(path, std::vector<unsigned char>(size, 0xFF));
}

// A preference record with a body of its own, stamped valid: what the running system saved
// before an upgrade.
std::vector<unsigned char> saved_record(unsigned id, unsigned char fill)
{
    // Starts from the defaults of record id and overwrites every seventh byte after the header
    // with fill, then restamps it so it verifies. Example: with fill 0xA1, bytes H, H+7, H+14 and
    // so on become 0xA1, where H is PREF_HEADER_SIZE. The record therefore differs from the
    // defaults yet stays valid.
    uint32_t size = 0;
    const unsigned char* defaults = pref_get_default(id, &size);
    std::vector<unsigned char> record(defaults, defaults + size);
    for (uint32_t i = PREF_HEADER_SIZE; i < size; i += 7)
        record[i] = fill;
    stamp_record(id, record.data());
    return record;
}

struct staged_file {
    const char* path;
    std::string text;
};

// Each file's parent directory is made from the text before the last '/', so nested paths such as
// pref/default/pref.bin work.
bool stage_tree(const std::string& tree, std::initializer_list<staged_file> files)
{
    if (!make_directories(tree))
        return false;
    for (const staged_file& f : files) {
        const std::string path = tree + "/" + f.path;
        if (!make_directories(path.substr(0, path.rfind('/'))) || !write_text_file(path, f.text))
            return false;
    }
    return true;
}

// Each device file gets at least its table size. A file already that large is left as it is, so
// preference partitions made earlier by the root layout keep their size and contents. Otherwise
// NAND devices are filled with 0xFF and eMMC devices made sparse.
bool lay_out_devices(const std::string& root, std::span<const storage_partition> partitions, bool erased)
{
    for (const storage_partition& p : partitions) {
        const std::string path = root + p.dev;
        struct stat st;
        const uint64_t wanted = uint64_t(p.mebibytes) * mebibyte;
        if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) >= wanted)
            continue;
        if (!(erased ? fill_erased(path, wanted) : make_sparse_file(path, wanted)))
            return false;
    }
    return true;
}

// What the running recovery system provides in its RAM root filesystem.
bool lay_out_running_system(const std::string& root)
{
    // version.info ends with the installed bootloader version as its last line.
    return write_text_file(root + "/etc/version.info",
               "MODEL=K5\nFIRMWARE=1.00\nBUILD=20261101\nDSP=1.00\n" + std::string(installed_bootloader_version) +
                   "\n") &&
        write_text_file(root + "/etc/bd.conf", board_version_text) &&
        write_text_file(root + "/etc/micom.hex", ":10000000MICOM0FIRMWARE0IMAGE0000000000\n:00000001FF\n") &&
        write_text_file(root + "/etc/official_old", "") && write_text_file(root + "/etc/watchdog_enable_old", "") &&
        write_text_file(root + "/etc/fw_gui.info", "# the display\nwidth 720\nheight 480\n") &&
        make_directories(root + "/mnt/mmc") && make_directories(root + "/mnt/root") &&
        write_text_file(root + "/usr/sbin/restore_files.sh", restore_script, 0755) &&
        make_directories(root + "/etc/fwupgrade") && write_text_file(root + "/etc/fwupgrade/project", camera_project);
}

bool lay_out_emmc(const std::string& root, const std::string& staging, const std::string& serial)
{
    // Device files must exist before any write_at, hence lay_out_devices first.
    if (!lay_out_devices(root, emmc_partitions, false))
        return false;
    const std::string boot0 = root + "/dev/mmcblk0boot0";
    const std::string platform = staging + "/platform";
    const std::string opt = staging + "/opt";
    const std::string rw = staging + "/rw";
    uint32_t default_size = 0;
    // The defaults of record 0 go into the opt filesystem as pref/default/pref.bin.
    const unsigned char* app_default = pref_get_default(0, &default_size);
    const std::vector<unsigned char> pref_bin(app_default, app_default + default_size);
    // Block 0 of boot0 holds the image information block and the bootloader pattern starts at byte
    // 512, after it. The trees are staged and turned into ext4 images in turn; saved records for
    // ids 1 to 3 go under /backup/pref, each with its own fill byte.
    return write_at(boot0, 0, factory_img_info()) && write_at(boot0, 512, pattern("BOOTLOADER 1.00 ", 64 * kibibyte)) &&
        write_at(root + "/dev/mmcblk0boot1", 0, pattern("DEVICE M4 1.00 ", 150 * kibibyte)) &&
        write_at(root + "/dev/mmcblk0p7", 0, pattern("OLD KERNEL ", 1 * mebibyte)) &&
        write_at(root + "/dev/mmcblk0p8", 0, pattern("RTOS 1.00 ", 256 * kibibyte)) &&
        write_at(root + "/dev/mmcblk0p9", 0, pattern("STORED SNAPSHOT ", 2 * mebibyte)) &&
        write_at(root + "/dev/mmcblk0p12", 0, pattern("PAGE CACHE ", 2 * mebibyte)) &&
        stage_tree(
            platform, {{"etc/sysassert_enable", ""}, {"etc/watchdog_enable", ""}, {"etc/os-release", "K5 1.00\n"}}) &&
        make_ext4(root + "/dev/mmcblk0p6", "platform", platform) &&
        stage_tree(opt,
            {{"pref/default/pref.bin", std::string(pref_bin.begin(), pref_bin.end())},
                {"etc/bd.conf", board_version_text}}) &&
        make_ext4(root + "/dev/mmcblk0p10", "opt", opt) && stage_tree(rw, {{"goldname.txt", serial + "\n"}}) &&
        make_ext4(root + "/dev/mmcblk0p13", "rw", rw) && make_directories(root + "/backup/pref") &&
        write_bytes(root + "/backup/pref/pref_app_restore.backup", saved_record(1, 0xA1)) &&
        write_bytes(root + "/backup/pref/pref_line.backup", saved_record(2, 0xA2)) &&
        write_bytes(root + "/backup/pref/pref_sysrw.backup", saved_record(3, 0xA3));
}

bool lay_out_nand(const std::string& root, const std::string& staging, const std::string& serial)
{
    if (!lay_out_devices(root, nand_partitions, true))
        return false;
    const std::string mtd0 = root + "/dev/mtd0";
    const std::string platform = staging + "/platform";
    const std::string rw = staging + "/rw";
    const std::vector<unsigned char> record = saved_record(3, 0xB3);
    // The IPL pattern is 129,024 bytes, exactly 63 × 2048, so the bootloader image table written
    // at 63 × 2048 follows it directly.
    return write_at(mtd0, 0, pattern("IPL 1.00 ", 129024)) && write_at(mtd0, 63 * 2048, factory_bld_img_tbl()) &&
        write_at(root + "/dev/mtd1", 0, pattern("PANEL BOOTLOADER ", 100 * kibibyte)) &&
        write_at(root + "/dev/mtd2", 0, pattern("OLD KERNEL ", 1 * mebibyte)) &&
        write_at(root + "/dev/mtd4", 0, pattern("STORED SNAPSHOT ", 2 * mebibyte)) &&
        write_at(root + "/dev/mtd5", 0, pattern("ADJUSTMENT " + serial + " ", 64 * kibibyte)) &&
        write_at(root + "/dev/mtd6", 0, pattern("PAGE CACHE ", 2 * mebibyte)) &&
        stage_tree(platform, {{"etc/sysassert_enable", ""}, {"etc/os-release", "K5 1.00\n"}}) &&
        make_ubi_volume(root + "/dev/mtd3", "platform", platform) &&
        stage_tree(rw, {{"goldname.txt", serial + "\n"}}) && make_ubi_volume(root + "/dev/mtd7", "rw", rw) &&
        make_directories(root + "/backup/pref") && write_bytes(root + "/backup/pref/pref_sysrw.backup", record);
}

}  // namespace

std::span<const storage_partition> storage_partitions(storage_kind kind)
{
    // Any kind other than nand gets the eMMC table.
    if (kind == storage_kind::nand)
        return nand_partitions;
    return emmc_partitions;
}

std::span<const char* const> storage_images(storage_kind kind)
{
    if (kind == storage_kind::nand)
        return nand_images;
    return emmc_images;
}

bool lay_out_storage(const std::string& root, storage_kind kind, const std::string& serial)
{
    // Trees for the filesystems are staged here and removed at the end.
    const std::string staging = root + "/.camsim/staging";
    const bool laid_out = write_text_file(root + "/etc/parttab", parttab_text(storage_partitions(kind))) &&
        write_text_file(root + "/etc/imagetab", imagetab_text(storage_images(kind))) && lay_out_running_system(root) &&
        (kind == storage_kind::nand ? lay_out_nand(root, staging, serial) : lay_out_emmc(root, staging, serial));
    // Cleanup runs even when the layout failed; ENOENT counts as success when nothing was staged.
    const bool cleaned = remove_tree(staging) || errno == ENOENT;
    return laid_out && cleaned;
}
