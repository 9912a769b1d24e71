// The NAND plug-in's five procedures and the table accessors.
#include "nand_upgrade.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fs_ops.h"
#include "fw_report.h"
#include "fw_upgrade_log.h"
#include "proc_plugin.h"
#include "unique_fd.h"
#include "unique_file.h"
#include "upgrade_console.h"

namespace {

constexpr char table_file[] = "/tmp/bld_img_tbl";
constexpr char ipl_file[] = "/tmp/ipl";
constexpr char first_device[] = "/dev/mtd0";
constexpr size_t volume_node_size = 128;

// Loaded by the flash pre-process and kept until the program ends; null until then.
bld_img_tbl table_copy;
bld_img_tbl* table = nullptr;

// The reads of `device` so far that ECC could not correct; -1 where the device keeps no such count
// (not an MTD device).
long long uncorrectable_reads(const char* device)
{
    const UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
    mtd_ecc_stats stats{};
    if (!fd || ioctl(fd.get(), ECCGETSTATS, &stats) != 0)
        return -1;
    return stats.failed;
}

// nanddump reports an uncorrectable read on its console and still ends well, with the damaged
// bytes in its file: a count that grew during the dump says that what was read must not be used.
bool read_intact(const char* device, long long uncorrectable_before, const char* what)
{
    const long long now = uncorrectable_reads(device);
    if (uncorrectable_before < 0 || now <= uncorrectable_before)
        return true;
    print_log(
        "> %s cannot be read: ECC could not correct %lld read(s) of %s \n", what, now - uncorrectable_before, device);
    return false;
}

bool is(const part_info* part, std::string_view name)
{
    return part->name != nullptr && part->name == name;
}

uint32_t size_of(const image_entry* entry)
{
    return entry != nullptr ? entry->size : 0;
}

void print_sizes(const bld_img_tbl& t)
{
    printf("> ipl_image_size    = %d\n", static_cast<int>(t.ipl_image_size));
    printf("> pnlbl_image_size  = %d\n", static_cast<int>(t.pnlbl_image_size));
    printf("> kernel_image_size = %d\n", static_cast<int>(t.kernel_image_size));
}

void align(bld_img_tbl& t)
{
    t.ipl_image_size = round_up(t.ipl_image_size, nand_page_size);
    t.pnlbl_image_size = round_up(t.pnlbl_image_size, nand_page_size);
    t.kernel_image_size = aligned_kernel_size(t.kernel_image_size);
    nand_set_fixed_words(t);
}

// The page to program: the table, then 0xFF to the end of the page.
bool write_table_page(const bld_img_tbl& t)
{
    unsigned char page[nand_page_size];
    memset(page, 0xFF, sizeof page);
    memcpy(page, &t, sizeof t);
    UniqueFd file(open(table_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
        print_log("> open failed (%s) \n", strerror(errno));
        return false;
    }
    for (size_t done = 0; done < sizeof page;) {
        const ssize_t n = write(file.get(), page + done, sizeof page - done);
        if (n < 0 && errno == EINTR) {
            print_log("> write(): EINTR occured, continue to write. \n");
            continue;
        }
        if (n <= 0) {
            print_log("> write() failed (%s) \n", strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fdatasync(file.get());
    return file.close() == 0;
}

// The read-write partition's preference backup and goldname.txt wait in the RAM root while
// the partition is formatted.
int rw_preproc(part_info* part)
{
    if (fw_part_mount(part, 0) != 0)
        return 0;
    if (fw_readable("/backup/pref/pref_sysrw.backup"))
        run_cmd("cp -rf %s /%s; sync", "/backup/pref/pref_sysrw.backup", "pref_sysrw.backup");
    if (fw_readable("/mnt/root/goldname.txt"))
        run_cmd("cp %s /%s; sync", "/mnt/root/goldname.txt", "goldname.txt");
    const int result = fw_part_umount(part);
    return result < 0 ? -1 : result;
}

int rw_postproc(part_info* part)
{
    const int mounted = fw_part_mount(part, 0);
    if (mounted != 0)
        return 0;
    run_cmd("mkdir -p %s", "/mnt/root/fw/log/");
    // The copy's own command line is logged in RAM first, so the copy carries it along; the
    // log moves to the partition right after.
    run_cmd("cp -rf %s %s", "/upgrade.txt", "/mnt/root/fw/log/upgrade.txt");
    fw_log_to_storage(nullptr);
    if (fw_readable("/pref_sysrw.backup")) {
        run_cmd("mkdir -p %s", "/backup/pref");
        run_cmd("cp -rf /%s %s; sync", "pref_sysrw.backup", "/backup/pref/pref_sysrw.backup");
    }
    if (fw_readable("/goldname.txt"))
        run_cmd("cp -rf /%s %s; sync", "goldname.txt", "/mnt/root/goldname.txt");
    return mounted;
}

}  // namespace

void nand_set_fixed_words(bld_img_tbl& t)
{
    t.word1 = 0;
    t.word2 = 0;
    t.word4 = 1;
    t.word5 = 0x70200000;
    t.word7 = 0x59;
    t.word8 = 0xC0007FC0;
}

bool nand_rewrite_ipl()
{
    const long long uncorrectable = uncorrectable_reads(first_device);
    return run_cmd("nanddump -o -f %s -l %d %s", ipl_file, static_cast<int>(nand_ipl_size), first_device) == 0 &&
        read_intact(first_device, uncorrectable, "the IPL") && run_cmd("flash_erase %s 0 0", first_device) == 0 &&
        run_cmd("nandwrite -p %s %s", first_device, ipl_file) == 0;
}

extern "C" int fw_mtd_flash_preproc(void)
{
    const long long uncorrectable = uncorrectable_reads(first_device);
    if (run_cmd("nanddump -o -f %s -P %d %s", table_file, static_cast<int>(nand_table_page), first_device) != 0 ||
        !read_intact(first_device, uncorrectable, "the table page"))
        return -1;
    const UniqueFile file(fopen(table_file, "re"));
    if (!file) {
        print_log("> fopen failed (%s) \n", strerror(errno));
        return -1;
    }
    unsigned char page[nand_page_size];
    const size_t n = fread(page, 1, sizeof page, file.get());
    if (n < sizeof page) {
        print_log("> fread failed (ret=%d, %s) \n", static_cast<int>(n), strerror(errno));
        return -1;
    }
    memcpy(&table_copy, page, sizeof table_copy);
    table = &table_copy;
    return 0;
}

extern "C" int fw_mtd_mkfs_preproc(part_info* part, void*)
{
    if (part == nullptr)
        return -1;
    part->mkfs_skip = 0;
    if (is(part, "rw"))
        return rw_preproc(part);
    if (is(part, "platform") && part->fs_opt != nullptr) {
        char volume[volume_node_size];
        snprintf(volume, sizeof volume, "%s_0", part->fs_opt);
        if (fw_readable(volume))
            run_cmd("ubidetach -p %s 2>/dev/null", part->dev);
    } else if (is(part, "adjust")) {
        part->mkfs_skip = 1;
    }
    return 0;
}

extern "C" int fw_mtd_mkfs_postproc(part_info* part, image_entry* entry)
{
    if (part == nullptr)
        return -1;
    if (is(part, "rw"))
        return rw_postproc(part);
    if (is(part, "ipl") && table != nullptr)
        table->ipl_image_size = size_of(entry);
    else if (is(part, "pnlbl") && table != nullptr)
        table->pnlbl_image_size = size_of(entry);
    else if (is(part, "uImage") && table != nullptr)
        table->kernel_image_size = size_of(entry);
    else if (is(part, "pcache") && fw_readable("/mnt/mmc/soft.pl"))
        return fw_part_mkfs(part, nullptr, nullptr);
    return 0;
}

extern "C" int fw_mtd_flash_postproc(void)
{
    if (table == nullptr)
        return 0;
    print_sizes(*table);
    align(*table);
    printf("> aligned size: \n");
    print_sizes(*table);
    if (!write_table_page(*table))
        return -1;
    return run_cmd("nandwrite -p -P %d %s %s", static_cast<int>(nand_table_page), first_device, table_file) == 0 ? 0
                                                                                                                 : -1;
}

extern "C" int fw_mtd_flash_upgrader(const char* path, image_entry* kernel)
{
    part_table parts;
    if (parts.read() != 0) {
        fw_report("fw_mtd_flash_upgrader", 397, "fw_flash_upgrader(): fw_get_part_info() failed \n");
        return -1;
    }
    part_info* snapshot = parts.find("snapshot");
    // Without a snapshot or a kernel partition nothing of the upgrade took place: a failure.
    if (snapshot == nullptr) {
        fw_report("fw_mtd_flash_upgrader", 417, "fw_flash_upgrader(): no snapshot partition \n");
        return -1;
    }
    if (fw_part_mkfs(snapshot, nullptr, nullptr) < 0) {
        fw_report("fw_mtd_flash_upgrader", 425, "fw_flash_upgrader(): mkfs_func failed (%s) \n", snapshot->name);
        return -1;
    }
    if (fw_call_flash_preproc() < 0)
        return -1;
    part_info* kernel_partition = parts.find("uImage");
    if (kernel_partition == nullptr || kernel == nullptr) {
        fw_report("fw_mtd_flash_upgrader", 448, "fw_flash_upgrader(): no uImage partition \n");
        return -1;
    }
    if (fw_part_mkfs(kernel_partition, kernel, path) < 0) {
        fw_report(
            "fw_mtd_flash_upgrader", 456, "fw_flash_upgrader(): mkfs_func failed (%s) \n", kernel_partition->name);
        return -1;
    }
    if (!nand_rewrite_ipl())
        return -1;
    table->kernel_image_size = kernel->size;
    return fw_call_flash_postproc() == 0 ? 0 : -1;
}

extern "C" int fw_mtd_get_tbl_word(uint32_t* word, int)
{
    if (word == nullptr || fw_call_flash_preproc() < 0 || table == nullptr)
        return -1;
    *word = table->last_word;
    return 0;
}

extern "C" int fw_mtd_set_tbl_word(uint32_t word)
{
    if (fw_call_flash_preproc() < 0 || table == nullptr || !nand_rewrite_ipl())
        return -1;
    // The post-process aligns the kernel size and adds the trailing block to it: a size read
    // back from the device already carries that block, and would grow by it at every call.
    if (table->kernel_image_size >= nand_kernel_alignment)
        table->kernel_image_size -= nand_kernel_alignment;
    table->last_word = word;
    fw_call_flash_postproc();
    return 0;
}
