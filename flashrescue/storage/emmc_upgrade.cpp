// The eMMC plug-in's five procedures. Around the partition writers they decide which
// partitions keep their contents, carry the preference backups, board information and release
// markers across the rewrite, switch the boot partitions' write protection and maintain
// img_info.
#include "emmc_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fw_boot_partitions.h"
#include "fw_report.h"
#include "fw_upgrade_log.h"
#include "kernel_upgrade.h"
#include "unique_fd.h"
#include "upgrade_console.h"

extern "C" {
// Read by fw_emmc_mkfs_preproc: while it is 0 the snapshot partition keeps its contents (mkfs_skip
// 1), and any other value lets it be rewritten.
int ss_upgrade = 0;

// snapshot_postproc copies sizeof block.vector bytes from this table into img_info's vector.
const uint32_t pre_vector_data[64] = {
    0xEA000007,
    0xEA000009,
    0xEA000009,
    0xEA000009,
    0xEA000009,
    0xEAFFFFFE,
    0xEA000008,
    0xEA000008,
    0x02000000,
    0xF1020013,
    0xE3A00102,
    0xE1A0F000,
    0xEAFFFFFE,
    0xEAFFFFFE,
    0xEAFFFFFE,
    0xEAFFFFFE,
    0xEAFFFFFE,
    0xEAFFFFFE,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFF,
};
}

namespace {

// Offset into the descriptor given to fw_emmc_mkfs_preproc at which keeps_bootloader finds the
// version text it hands to fw_check_bootloader_version.
constexpr size_t bootloader_version_offset = 16;
// These values make up img_info's fourth entry, written by rtos_postproc. rom_blocks_without_table
// is the block count used when the image table cannot be read.
constexpr uint32_t rom_start_block = 184321;
constexpr uint32_t rom_blocks_without_table = 58594;
constexpr uint32_t rom_memory = 0x80000000;

// The values of one img_info entry. set_entry copies strlen(name) + 1 bytes, so the name and its
// terminator must fit in the entry's name field.
struct boot_entry {
    uint32_t start_block;
    uint32_t block_count;
    uint32_t mem_addr;
    const char* name;
};

// snapshot_postproc writes these into entries 0 to 2. Entry 3 is left to rtos_postproc.
constexpr boot_entry snapshot_entries[3] = {
    {0, 125, 0x02000200, "bootloader.bin"},
    {163841, 6836, 0x86007FC0, "uImage"},
    {0, 293, 0x18000000, "devicem4.bin"},
};

// title is printed, file is the backup to copy, and sector counts 512-byte units from the device
// start, because dd runs with obs=512 seek=sector. For example, 768 puts the record 393216 bytes
// in.
struct backup_restore {
    const char* title;
    const char* file;
    int sector;
};

// Where the preference records "app_restore", "line" and "sysrw" start on their device.
constexpr backup_restore preference_backups[] = {
    {"Resore preference backup data(APP_RESTORE)\n", "/backup/pref/pref_app_restore.backup", 768},
    {"Resore preference backup data(LINE)\n", "/backup/pref/pref_line.backup", 1024},
    {"Resore preference backup data(SYSRW)\n", "/backup/pref/pref_sysrw.backup", 2048},
};

// A null name never matches. The string_view comparison takes the whole text, so "pref" does not
// match "pref_default".
bool is(const part_info* part, std::string_view name)
{
    return part->name != nullptr && part->name == name;
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

// Copies a name into an entry: the terminator, and nothing after it, is written.
void set_entry(img_info_entry& entry, const boot_entry& values)
{
    entry.start_block = values.start_block;
    entry.block_count = values.block_count;
    entry.mem_addr = values.mem_addr;
    memcpy(entry.name, values.name, strlen(values.name) + 1);
}

// Reads img_info, lets `change` edit it and writes it back. An unread block is never written.
template <typename Change> bool update_img_info(const char* partition, Change change)
{
    img_info block;
    // read_img_info returns the byte count. Anything short of the full size, negative results
    // included, counts as failure, so a partly read block is never edited.
    if (read_img_info(&block) != static_cast<int>(img_info_size)) {
        print_log("> img_info cannot be read: not updated for %s\n", partition);
        return false;
    }
    change(block);
    write_img_info(&block);
    return true;
}

// The bootloader stays only when both releases are official, the versions agree and the
// watchdog setting does not change.
bool keeps_bootloader(const part_info* part, const void* descriptor)
{
    // /etc/official_new is created by platform_postproc when the new platform partition carries
    // etc/sysassert_enable.
    if (!exists("/etc/official_old") || !exists("/etc/official_new"))
        return false;
    const char* version =
        descriptor != nullptr ? static_cast<const char*>(descriptor) + bootloader_version_offset : nullptr;
    if (fw_check_bootloader_version(part->img_name, version) != 0)
        return false;
    fprintf(stderr, "[%s] same version!\n", part->img_name);
    // Only whether each marker is present matters. /etc/watchdog_enable_new is copied in by
    // platform_postproc, and only for official firmware.
    const int old_watchdog = exists("/etc/watchdog_enable_old") ? 1 : 0;
    const int new_watchdog = exists("/etc/watchdog_enable_new") ? 1 : 0;
    if (old_watchdog != new_watchdog) {
        fprintf(stderr, "Watchdog Status is different!\n");
        fprintf(stderr, "Old F/W : %d, New F/W : %d\n", old_watchdog, new_watchdog);
        return false;
    }
    return true;
}

// run_cmd stops the program when a command fails, so the copies never run against an unmounted
// /opt. The default preference copied to /backup/pref is what the pref_default branch of
// fw_emmc_mkfs_postproc writes later.
void opt_postproc(const part_info* part)
{
    run_cmd("mount -t ext4 %s /opt", part->dev);
    if (fw_readable("/opt/pref/default/pref.bin")) {
        fw_rule();
        fprintf(stderr, "Copy default Preference file to Ramfs to flash\n");
        run_cmd("mkdir -p %s", "/backup/pref");
        run_cmd("cp /opt/pref/default/pref.bin %s", "/backup/pref/pref_default.bin");
    }
    (void)!system("/usr/sbin/restore_files.sh --restore");
    if (fw_readable("/opt/etc/bd.conf")) {
        fw_rule();
        fprintf(stderr, "Copy board version information based on snapshot image\n");
        run_cmd("cp /opt/etc/bd.conf /etc");
    }
    run_cmd("umount /opt");
}

void pref_postproc(const part_info* part)
{
    // Zeroes the whole partition: size is in MiB and bs=1M, so a size of 4 writes 4 MiB. Each
    // readable backup is then laid over the zeros at its sector, and a missing backup leaves its
    // region zero.
    run_cmd("dd if=/dev/zero of=%s bs=1M count=%d", part->dev, static_cast<int>(part->size));
    for (const backup_restore& backup : preference_backups) {
        if (!fw_readable(backup.file))
            continue;
        fw_rule();
        fprintf(stderr, "%s", backup.title);
        run_cmd("pv -tpreb %s | dd of=%s obs=512 seek=%d", backup.file, part->dev, backup.sector);
    }
}

// The mount point is created first because the mount needs it. The watchdog file is looked at only
// when sysassert_enable marks the firmware as official.
void platform_postproc(const part_info* part)
{
    run_cmd("mkdir -p /opt/rootfs");
    run_cmd("mount -t ext4 %s /opt/rootfs", part->dev);
    if (fw_readable("/opt/rootfs/etc/sysassert_enable")) {
        fprintf(stderr, "This Firmware is the officially released firmware!!!\n");
        run_cmd("touch /etc/official_new");
        if (fw_readable("/opt/rootfs/etc/watchdog_enable")) {
            fw_rule();
            fprintf(stderr, "Copy bootloader watchdog file to Ramfs\n");
            run_cmd("cp /opt/rootfs/etc/watchdog_enable /etc/watchdog_enable_new");
        }
    }
    run_cmd("umount /opt/rootfs");
}

void snapshot_postproc()
{
    // The returned flag is ignored: an unreadable img_info is only logged. count is set to 4,
    // although this fills entries 0 to 2 and rtos_postproc fills entry 3.
    update_img_info("snapshot", [](img_info& block) {
        block.count = 4;
        memcpy(block.chip_name, "KORAX5_", sizeof "KORAX5_");
        memcpy(block.board_name, "K5_DMC_ES__", sizeof "K5_DMC_ES__");
        memcpy(block.revision, "REV0000", sizeof "REV0000");
        for (int i = 0; i < 3; ++i)
            set_entry(block.entries[i], snapshot_entries[i]);
        block.update_flag = 2;
        memcpy(block.vector, pre_vector_data, sizeof block.vector);
    });
    sleep(1);
}

int rtos_postproc(const image_entry* entry)
{
    // fw_get_image_num leaves index at -1 when rom.bin is not listed. A negative lookup is the
    // table reader's failure.
    int index = -1;
    const int lookup = fw_get_image_num("rom.bin", &index);
    update_img_info("rtos", [&](img_info& block) {
        // When the lookup fails, the fixed count is kept. When it succeeds but no image entry was
        // passed, the count becomes 0.
        uint32_t blocks = rom_blocks_without_table;
        if (lookup < 0)
            fprintf(stderr, "fw_get_image_num() error! (ret : %d)", lookup);
        else
            blocks = entry != nullptr ? blocks_of(entry->size) : 0;
        set_entry(block.entries[3], {rom_start_block, blocks, rom_memory, "rom.bin"});
    });
    sleep(1);
    // A negative lookup reaches fw_emmc_mkfs_postproc's caller as a failure, even though img_info
    // has already been written.
    return lookup;
}

// The numbers are passed to fw_report as they stand. A mkfs failure reports 421 for the snapshot
// partition and 388 for any other.
constexpr kernel_upgrade_reports emmc_reports = {
    [] { fw_report("fw_emmc_flash_upgrader", 365, "fw_flash_upgrader(): fw_get_part_info() failed \n"); },
    [] { fw_report("fw_emmc_flash_upgrader", 381, "fw_flash_upgrader(): no uImage partition \n"); },
    [](const char* partition) {
        fw_report("fw_emmc_flash_upgrader", std::string_view(partition) == "snapshot" ? 421 : 388,
            "fw_flash_upgrader(): mkfs_func failed (%s) \n", partition);
    },
    [] { fw_report("fw_emmc_flash_upgrader", 397, "fw_flash_upgrader(): img_info not updated \n"); },
    [] { fw_report("fw_emmc_flash_upgrader", 414, "fw_flash_upgrader(): no snapshot partition \n"); },
};

}  // namespace

extern "C" int fw_emmc_flash_preproc(void)
{
    fw_banner("  Pre Process\n");
    {
        // Creates /etc/mtab when it is absent and flushes it. The inner block closes the
        // descriptor before the steps below.
        const UniqueFd mtab(open("/etc/mtab", O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (mtab)
            fdatasync(mtab.get());
    }
    fw_rule();
    fprintf(stderr, "Fetch MICOM image from F/W file\n");
    // A missing micom.hex is only logged. The copy to /tmp happens only when the file exists.
    if (!exists("/etc/micom.hex")) {
        print_log("MICOM image will be NOT upgraded.\n");
    } else {
        print_log("Copied MICOM image to /tmp from ramfs.\n");
        run_cmd("cp /etc/%s %s", "micom.hex", "/tmp/micom.hex");
    }
    return 0;
}

extern "C" int fw_emmc_mkfs_preproc(part_info* part, void* descriptor)
{
    if (part == nullptr)
        return -1;
    // Reset first, so no earlier value survives. Partitions not named below stay at 0 and are
    // rewritten.
    part->mkfs_skip = 0;
    if (is(part, "bootloader")) {
        // The first argument is 0 on the bootloader paths and 1 on the devicem4 paths. devicem4
        // gets 0 as the second argument before writing and 1 after, in fw_emmc_mkfs_postproc.
        set_boot_force_ro(0, 0);
        part->mkfs_skip = keeps_bootloader(part, descriptor) ? 1 : 0;
    } else if (is(part, "adj") || is(part, "pref") || is(part, "pref_default") || is(part, "pref_recovery")) {
        // These four partitions always keep their contents.
        part->mkfs_skip = 1;
    } else if (is(part, "snapshot")) {
        part->mkfs_skip = ss_upgrade == 0 ? 1 : 0;
    } else if (is(part, "pcache")) {
        // pcache is kept only while /mnt/mmc/soft.pl is readable.
        part->mkfs_skip = fw_readable("/mnt/mmc/soft.pl") ? 1 : 0;
    } else if (is(part, "devicem4")) {
        set_boot_force_ro(1, 0);
    }
    return 0;
}

extern "C" int fw_emmc_mkfs_postproc(part_info* part, image_entry* entry)
{
    if (part == nullptr)
        return -1;
    if (is(part, "opt")) {
        opt_postproc(part);
    } else if (is(part, "pref")) {
        pref_postproc(part);
    } else if (is(part, "pref_default")) {
        if (fw_readable("/backup/pref/pref_default.bin"))
            run_cmd("pv -tpreb %s | dd of=%s", "/backup/pref/pref_default.bin", part->dev);
    } else if (is(part, "platform")) {
        platform_postproc(part);
    } else if (is(part, "snapshot")) {
        snapshot_postproc();
    } else if (is(part, "rtos")) {
        // The only branch that can return a negative result: a failed rom.bin lookup.
        return rtos_postproc(entry);
    } else if (is(part, "devicem4")) {
        set_boot_force_ro(1, 1);
    } else if (is(part, "bootloader")) {
        set_boot_force_ro(0, 0);
    }
    return 0;
}

extern "C" int fw_emmc_flash_postproc(void)
{
    fw_banner("  Post Process\n");
    fw_rule();
    fprintf(stderr, "print image information\n");
    img_info block;
    // An unreadable img_info ends the post process with 0 and just a log line.
    if (read_img_info(&block) != static_cast<int>(img_info_size)) {
        print_log("> img_info cannot be read: no image information to print\n");
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        const img_info_entry entry = block.entries[i];
        fprintf(stderr, "\n");
        // The name is bounded by strnlen, so an unterminated name is printed only up to its
        // field's size.
        fprintf(stderr, "[%.*s]\n", static_cast<int>(strnlen(entry.name, sizeof entry.name)), entry.name);
        fprintf(stderr, "Start  block : %d\n", static_cast<int>(entry.start_block));
        fprintf(stderr, "Block count : %d\n", static_cast<int>(entry.block_count));
        fprintf(stderr, "Mem. Address : 0x%8X\n", entry.mem_addr);
    }
    return 0;
}

extern "C" int fw_emmc_flash_upgrader(const char* path, image_entry* kernel)
{
    // The shared kernel upgrade does the work. Only its failure reports are specific to eMMC.
    return fw_upgrade_kernel(path, kernel, emmc_reports);
}
