#include "carry_over.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "full_io.h"
#include "fw_upgrade_log.h"
#include "nand_upgrade.h"
#include "unique_fd.h"

namespace {

constexpr char folder_name[] = "fwupgrade.carry";
constexpr char table_device[] = "/dev/mtd0";
constexpr char table_dump[] = "/tmp/bld_img_tbl";

// The RAM root's copies the read-write partition's pre-process makes, by their names in the
// carry folder.
constexpr const char* rw_files[] = {"goldname.txt", "pref_sysrw.backup"};

// A folder name of fw_path_size, a slash, a file name and ".new" always fit.
constexpr size_t path_text_size = fw_path_size + 32;

struct path_text {
    char text[path_text_size];
};

path_text carried(const carry_over& carry, const char* name)
{
    path_text p;
    snprintf(p.text, sizeof p.text, "%s/%s", carry.folder, name);
    return p;
}

path_text in_ram_root(const char* name)
{
    path_text p;
    snprintf(p.text, sizeof p.text, "/%s", name);
    return p;
}

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A whole copy or none: written beside the target, flushed, then renamed over it.
bool copy_file(const char* from, const char* to)
{
    const UniqueFd in(open(from, O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    char temporary[path_text_size + 8];
    snprintf(temporary, sizeof temporary, "%s.new", to);
    bool copied = false;
    {
        UniqueFd out(open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out)
            return false;
        unsigned char buffer[16384];
        ssize_t n;
        copied = true;
        while (copied && (n = read_full(in.get(), buffer, sizeof buffer)) > 0)
            copied = write_full(out.get(), buffer, static_cast<size_t>(n));
        copied = copied && n == 0 && fdatasync(out.get()) == 0 && out.close() == 0;
    }
    if (!copied || rename(temporary, to) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}

void keep(const carry_over& carry, const char* from, const char* name)
{
    if (carry.folder[0] == '\0' || !exists(from))
        return;
    if (mkdir(carry.folder, 0755) != 0 && errno != EEXIST) {
        print_log("fwupgrade: cannot keep %s beside the package (%s)\n", name, strerror(errno));
        return;
    }
    if (!copy_file(from, carried(carry, name).text))
        print_log("fwupgrade: cannot keep %s beside the package (%s)\n", name, strerror(errno));
}

bool blank(const unsigned char* page)
{
    for (size_t i = 0; i < nand_page_size; ++i)
        if (page[i] != 0xFF)
            return false;
    return true;
}

bool read_page(const char* path, off_t offset, unsigned char (&page)[nand_page_size])
{
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd && pread(fd.get(), page, sizeof page, offset) == static_cast<ssize_t>(sizeof page);
}

}  // namespace

carry_over carry_over_beside(const char* package_path)
{
    carry_over carry{};
    const char* slash = strrchr(package_path, '/');
    const int folder_length = slash != nullptr ? static_cast<int>(slash - package_path) : 1;
    const char* folder = slash != nullptr ? package_path : ".";
    const int n = snprintf(carry.folder, sizeof carry.folder, "%.*s/%s", folder_length, folder, folder_name);
    // Room for the longest name inside, too.
    if (n < 0 || static_cast<size_t>(n) + sizeof "/pref_sysrw.backup.new" > sizeof carry.folder)
        carry.folder[0] = '\0';
    return carry;
}

bool carry_over_restore(const carry_over& carry)
{
    if (carry.folder[0] == '\0')
        return true;
    for (const char* name : rw_files) {
        const path_text from = carried(carry, name);
        if (exists(from.text) && !exists(in_ram_root(name).text) && copy_file(from.text, in_ram_root(name).text))
            print_log("fwupgrade: %s put back from the interrupted upgrade\n", name);
    }
    unsigned char device_page[nand_page_size];
    unsigned char kept_page[nand_page_size];
    const path_text kept = carried(carry, "bld_img_tbl");
    if (!read_page(table_device, static_cast<off_t>(nand_table_page) * nand_page_size, device_page) ||
        !blank(device_page) || !read_page(kept.text, 0, kept_page) || blank(kept_page))
        return true;
    // The erased page takes the table again, as the flash post-process writes it.
    print_log("fwupgrade: the bootloader table put back from the interrupted upgrade\n");
    return copy_file(kept.text, table_dump) &&
        run_cmd("nandwrite -p -P %d %s %s", static_cast<int>(nand_table_page), table_device, table_dump) == 0;
}

void carry_over_keep_table(const carry_over& carry)
{
    unsigned char page[nand_page_size];
    if (read_page(table_dump, 0, page) && !blank(page))
        keep(carry, table_dump, "bld_img_tbl");
}

void carry_over_keep_rw_files(const carry_over& carry)
{
    for (const char* name : rw_files)
        keep(carry, in_ram_root(name).text, name);
}

void carry_over_clear(const carry_over& carry)
{
    if (carry.folder[0] == '\0' || !exists(carry.folder))
        return;
    for (const char* name : {"bld_img_tbl", rw_files[0], rw_files[1]})
        unlink(carried(carry, name).text);
    rmdir(carry.folder);
}
