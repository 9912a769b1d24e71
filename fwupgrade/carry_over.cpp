/*
 * Keeps copies of the bootloader table page and the read-write partition's files in a folder
 * beside the package, and puts them back after an interrupted NAND upgrade. carry_over_for derives
 * the folder path and the camera and package identity strings. carry_over_resume runs before any
 * write: mismatch compares the manifest with those strings, and a matching folder's copies are
 * restored. As the upgrade goes on, keep_table, record_image and keep_rw_files save copies through
 * store, which writes each file as ".new", rewrites the manifest, then renames the file into
 * place. carry.files mirrors the manifest's file lines between these calls; carry_over_clear
 * removes the folder after success.
 */
#include "carry_over.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "full_io.h"
#include "fw_crc32.h"
#include "fw_upgrade_log.h"
#include "nand_upgrade.h"
#include "partition_rules.h"
#include "rw_files.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

// carry_over_for joins this name to the package's directory.
constexpr char folder_name[] = "fwupgrade.carry";
constexpr char manifest_name[] = "manifest";
// mismatch requires this exact text as the manifest's first line, followed by a newline.
constexpr char manifest_title[] = "fwupgrade carry-over 1";
constexpr char table_device[] = "/dev/mtd0";
// program_table copies the carried page here before nandwrite programs it; carry_over_keep_table
// reads the page from here.
constexpr char table_dump[] = "/tmp/bld_img_tbl";

// The table page, then the read-write partition's files in the order of rw_files.
enum carried_index { table_file = 0, goldname_file = 1, preference_file = 2 };
// Indexed by carried_index, like carry.files; the two read-write entries map to rw_files through
// index - goldname_file.
constexpr const char* carried_names[] = {"bld_img_tbl", rw_files[0].name, rw_files[1].name};
constexpr carried_index carried_rw_files[] = {goldname_file, preference_file};

// A folder name of fw_path_size, a slash, a file name and a suffix always fit.
constexpr size_t path_text_size = fw_path_size + 40;

struct path_text {
    char text[path_text_size];
};

// snprintf truncates silently; carry_over_for blanks the folder when its longest inside name would
// not fit.
path_text in_folder(const carry_over& carry, const char* name, const char* suffix = "")
{
    path_text p;
    snprintf(p.text, sizeof p.text, "%s/%s%s", carry.folder, name, suffix);
    return p;
}

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Size and package checksum of a whole file; false when it cannot be read.
bool checksum_of(const char* path, uint32_t& size, uint32_t& crc)
{
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    unsigned char buffer[16384];
    uint64_t total = 0;
    crc = fw_crc32_start;
    ssize_t n;
    while ((n = read_full(fd.get(), buffer, sizeof buffer)) > 0) {
        crc = fw_crc32_update(crc, buffer, static_cast<int>(n));
        total += static_cast<uint64_t>(n);
    }
    size = static_cast<uint32_t>(total);
    return n == 0 && total <= UINT32_MAX;
}

// The directory itself is synced so that renames and new entries inside it persist.
bool flush_directory(const char* path)
{
    const UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

// `bytes` into `to`, flushed to storage before it returns.
bool write_whole(const char* to, const void* bytes, size_t size)
{
    UniqueFd out(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A failing close counts as a failed write.
    return out && write_full(out.get(), bytes, size) && fdatasync(out.get()) == 0 && out.close() == 0;
}

// A copy flushed to storage; the target is replaced whole or not at all.
bool copy_file(const char* from, const char* to)
{
    const UniqueFd in(open(from, O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    char temporary[path_text_size + 8];
    snprintf(temporary, sizeof temporary, "%s.tmp", to);
    bool copied = false;
    {
        UniqueFd out(open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out)
            return false;
        unsigned char buffer[16384];
        ssize_t n;
        copied = true;
        // The loop stops at the first failed write; n == 0 below also requires that the input was
        // read to its end without error.
        while (copied && (n = read_full(in.get(), buffer, sizeof buffer)) > 0)
            copied = write_full(out.get(), buffer, static_cast<size_t>(n));
        copied = copied && n == 0 && fdatasync(out.get()) == 0 && out.close() == 0;
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (!copied || rename(temporary, to) != 0) {
        unlink(temporary);
        return false;
    }
    return true;
}

bool read_page(const char* path, off_t offset, unsigned char (&page)[nand_page_size])
{
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd && pread(fd.get(), page, sizeof page, offset) == static_cast<ssize_t>(sizeof page);
}

bool read_device_page(unsigned char (&page)[nand_page_size])
{
    return read_page(table_device, static_cast<off_t>(nand_table_page) * nand_page_size, page);
}

// An erased NAND page reads as all 0xFF.
bool blank(const unsigned char* page)
{
    for (size_t i = 0; i < nand_page_size; ++i)
        if (page[i] != 0xFF)
            return false;
    return true;
}

// A program of `copy` cut short: the bytes up to the last one programmed are the copy's, the
// rest still erased.
bool torn_program_of(const unsigned char* page, const unsigned char* copy)
{
    // Trailing 0xFF bytes are treated as not yet programmed. A device page that matches the copy's
    // first 100 bytes and is 0xFF after them is torn. An all-0xFF page gives 0 programmed bytes
    // and false, so it is left to blank().
    size_t programmed = nand_page_size;
    while (programmed > 0 && page[programmed - 1] == 0xFF)
        --programmed;
    return programmed > 0 && memcmp(page, copy, programmed) == 0;
}

// Only the first occurrence of key is considered, and it counts only at the very start or right
// after a newline; otherwise the result is empty, which callers read as absent.
std::string_view line_after(std::string_view text, std::string_view key)
{
    const size_t at = text.find(key);
    if (at == std::string_view::npos || (at != 0 && text[at - 1] != '\n'))
        return {};
    const size_t start = at + key.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool write_manifest(const carry_over& carry)
{
    char text[1024];
    // The manifest is the title, the camera and package identity lines, then one "file name size
    // 0xcrc" line for each present file.
    int length =
        snprintf(text, sizeof text, "%s\ncamera %s\npackage %s\n", manifest_title, carry.camera, carry.package);
    for (size_t i = 0; i < std::size(carried_names); ++i)
        if (carry.files[i].present && length > 0 && static_cast<size_t>(length) < sizeof text)
            length += snprintf(text + length, sizeof text - static_cast<size_t>(length), "file %s %u 0x%08x\n",
                carried_names[i], carry.files[i].size, carry.files[i].crc);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text)
        return false;
    const path_text manifest = in_folder(carry, manifest_name);
    const path_text next = in_folder(carry, manifest_name, ".new");
    // The manifest is written as "manifest.new", renamed over the old one and the folder synced,
    // so a reader finds either the old manifest or the new one.
    return write_whole(next.text, text, static_cast<size_t>(length)) && rename(next.text, manifest.text) == 0 &&
        flush_directory(carry.folder);
}

// The file is written beside its place first, the manifest then names its checksum, and only
// then does it take its place: at every moment either the file or its ".new" matches the
// manifest.
bool store(carry_over& carry, carried_index index, const char* from)
{
    const char* name = carried_names[index];
    const path_text next = in_folder(carry, name, ".new");
    carried_file file{0, 0, true};
    // An already existing folder is accepted.
    const bool stored = (mkdir(carry.folder, 0755) == 0 || errno == EEXIST) && copy_file(from, next.text) &&
        checksum_of(next.text, file.size, file.crc);
    const carried_file before = carry.files[index];
    // carry.files takes the new checksum before write_manifest runs, because the manifest must
    // name it before the file is renamed into place; on failure the old entry is restored.
    carry.files[index] = file;
    if (!stored || !write_manifest(carry) || rename(next.text, in_folder(carry, name).text) != 0 ||
        !flush_directory(carry.folder)) {
        // errno comes from whichever step failed, and may be stale when a comparison rather than a
        // call failed.
        print_log("fwupgrade: cannot keep %s beside the package (%s)\n", name, strerror(errno));
        carry.files[index] = before;
        return false;
    }
    return true;
}

// The reason a folder cannot be applied, or null when it matches this camera and package; a
// carried file found only as its ".new" takes its place (unless `look_only`).
const char* mismatch(carry_over& carry, bool look_only = false)
{
    // The checks run in order: title, camera, package, then each listed file. The first failure
    // gives the reason.
    UniqueFile manifest(fopen(in_folder(carry, manifest_name).text, "re"));
    if (!manifest)
        return "it has no manifest";
    char text[2048];
    // At most 2047 bytes are read, leaving room for the terminating NUL.
    const size_t length = fread(text, 1, sizeof text - 1, manifest.get());
    text[length] = '\0';
    const std::string_view view(text, length);
    const std::string_view title(manifest_title);
    if (view.substr(0, title.size()) != title || view.size() <= title.size() || view[title.size()] != '\n')
        return "its manifest is of an unknown kind";
    if (line_after(view, "camera ") != carry.camera)
        return "it belongs to another camera";
    if (line_after(view, "package ") != carry.package)
        return "it belongs to another package";
    for (size_t i = 0; i < std::size(carried_names); ++i) {
        char key[64];
        snprintf(key, sizeof key, "file %s ", carried_names[i]);
        const std::string_view line = line_after(view, key);
        if (line.empty())
            continue;
        carried_file listed{0, 0, true};
        if (sscanf(std::string(line).c_str(), "%u 0x%x", &listed.size, &listed.crc) != 2)
            return "its manifest is damaged";
        carried_file found{0, 0, true};
        const path_text path = in_folder(carry, carried_names[i]);
        const path_text next = in_folder(carry, carried_names[i], ".new");
        // The file in place is tried first. Otherwise a ".new" whose checksum matches the manifest
        // is the newer copy that store left before its rename, and it is renamed into place here
        // unless look_only is set.
        const bool whole =
            checksum_of(path.text, found.size, found.crc) && found.size == listed.size && found.crc == listed.crc;
        if (!whole &&
            !(checksum_of(next.text, found.size, found.crc) && found.size == listed.size && found.crc == listed.crc &&
                (look_only || rename(next.text, path.text) == 0)))
            return "a carried file does not match its checksum";
        // The manifest's size and checksum become the in-memory record, marked present.
        carry.files[i] = listed;
    }
    return nullptr;
}

void move_aside(const carry_over& carry, const char* why)
{
    char aside[path_text_size];
    // Picks the first free name among ".refused", ".refused-2" and so on, up to ".refused-999".
    for (int n = 1; n < 1000; ++n) {
        if (n == 1)
            snprintf(aside, sizeof aside, "%s.refused", carry.folder);
        else
            snprintf(aside, sizeof aside, "%s.refused-%d", carry.folder, n);
        if (!exists(aside))
            break;
    }
    if (rename(carry.folder, aside) == 0)
        print_log("fwupgrade: %s is not applied: %s; moved to %s\n", carry.folder, why, aside);
    else
        print_log(
            "fwupgrade: %s is not applied: %s; it cannot be moved aside (%s)\n", carry.folder, why, strerror(errno));
}

// The carried page onto the table page, as the flash post-process programs it; a torn page is
// erased first (with the IPL saved and written back, as the procedure does).
bool program_table(const carry_over& carry, bool erase_first)
{
    const path_text kept = in_folder(carry, carried_names[table_file]);
    if (!copy_file(kept.text, table_dump))
        return false;
    if (erase_first && !nand_rewrite_ipl())
        return false;
    return run_cmd("nandwrite -p -P %d %s %s", static_cast<int>(nand_table_page), table_device, table_dump) == 0;
}

enum class page_state { unreadable, same, blank, torn, other };

// copy is filled from the carried file. Equality is tested before blankness, so an all-0xFF
// carried page on a blank device counts as same.
page_state table_page_state(const carry_over& carry, unsigned char (&copy)[nand_page_size])
{
    unsigned char device[nand_page_size];
    if (!read_device_page(device) || !read_page(in_folder(carry, carried_names[table_file]).text, 0, copy))
        return page_state::unreadable;
    if (memcmp(device, copy, nand_page_size) == 0)
        return page_state::same;
    if (blank(device))
        return page_state::blank;
    return torn_program_of(device, copy) ? page_state::torn : page_state::other;
}

// Only files that are carried and missing from the RAM root are copied back; files already there
// are left alone.
void put_back_rw_files(const carry_over& carry)
{
    for (const carried_index index : carried_rw_files) {
        const rw_file& file = rw_files[index - goldname_file];
        if (carry.files[index].present && !exists(file.in_ram) &&
            copy_file(in_folder(carry, file.name).text, file.in_ram))
            print_log("fwupgrade: %s put back from the interrupted upgrade\n", file.name);
    }
}

void identify_camera(carry_over& carry, const char* adjust_device)
{
    uint32_t size = 0;
    uint32_t crc = 0;
    // Without a device, or when it cannot be read, the identity is the text "adjust none".
    if (adjust_device != nullptr && checksum_of(adjust_device, size, crc))
        snprintf(carry.camera, sizeof carry.camera, "adjust %u 0x%08x", size, crc);
    else
        snprintf(carry.camera, sizeof carry.camera, "adjust none");
}

void identify_package(carry_over& carry, uint64_t size, const image_entry* table, uint32_t count)
{
    // The package identity is its size in decimal followed by each image checksum; for example,
    // two images give "1048576 0x... 0x...".
    int length = snprintf(carry.package, sizeof carry.package, "%llu", static_cast<unsigned long long>(size));
    // At most fw_max_images checksums are added.
    for (uint32_t i = 0; i < count && i < fw_max_images && length > 0; ++i)
        length += snprintf(
            carry.package + length, sizeof carry.package - static_cast<size_t>(length), " 0x%08x", table[i].crc32);
}

}  // namespace

carry_over carry_over_for(const char* package_path, const char* adjust_device, uint64_t package_size,
    const image_entry* table, uint32_t count)
{
    carry_over carry{};
    // The folder goes beside the package. "/mnt/mmc/a.bin" gives "/mnt/mmc/fwupgrade.carry", a
    // bare "a.bin" gives "./fwupgrade.carry", and "/a.bin" (slash at index 0, length 0) gives
    // "/fwupgrade.carry".
    const char* slash = strrchr(package_path, '/');
    const int folder_length = slash != nullptr ? static_cast<int>(slash - package_path) : 1;
    const char* folder = slash != nullptr ? package_path : ".";
    const int n = snprintf(carry.folder, sizeof carry.folder, "%.*s/%s", folder_length, folder, folder_name);
    // Room for the longest name inside, too.
    if (n < 0 || static_cast<size_t>(n) + sizeof "/pref_sysrw.backup.new.tmp" > sizeof carry.folder)
        carry.folder[0] = '\0';
    identify_camera(carry, adjust_device);
    identify_package(carry, package_size, table, count);
    return carry;
}

// The steps run in order: a missing folder means nothing to do, a mismatching one is moved aside
// and refused, then the read-write files are put back before the table page is looked at.
bool carry_over_resume(carry_over& carry)
{
    if (carry.folder[0] == '\0' || !exists(carry.folder))
        return true;
    if (const char* why = mismatch(carry)) {
        move_aside(carry, why);
        fprintf(stderr, "fwupgrade: nothing was written\n");
        return false;
    }
    put_back_rw_files(carry);
    if (!carry.files[table_file].present)
        return true;
    unsigned char copy[nand_page_size];
    const page_state state = table_page_state(carry, copy);
    switch (state) {
    // A device page or copy that cannot be read does not stop the upgrade.
    case page_state::unreadable:
    case page_state::same:
        return true;
    case page_state::blank:
    case page_state::torn: {
        const bool torn = state == page_state::torn;
        print_log("fwupgrade: the bootloader table page is %s: programmed again from the interrupted upgrade's copy\n",
            torn ? "torn" : "blank");
        if (program_table(carry, torn))
            return true;
        fprintf(stderr, "fwupgrade: the carried bootloader table cannot be put back: nothing else was written\n");
        return false;
    }
    // A page that is neither the copy, blank nor torn cannot be told apart from foreign content,
    // so the upgrade is refused.
    case page_state::other:
        break;
    }
    print_log("fwupgrade: the bootloader table page on %s is neither blank, nor the copy in %s, nor a torn "
              "program of it: nothing was written (move the folder away to upgrade without it)\n",
        table_device, carry.folder);
    return false;
}

void carry_over_keep_table(carry_over& carry)
{
    unsigned char page[nand_page_size];
    // A table already carried from an interrupted run is never replaced by the page read now. A
    // blank or unreadable dump is not kept, and a failed store only logs.
    if (carry.folder[0] == '\0' || carry.files[table_file].present || !read_page(table_dump, 0, page) || blank(page))
        return;
    store(carry, table_file, table_dump);
}

void carry_over_record_image(carry_over& carry, const char* partition, uint32_t size)
{
    // The carried page follows only the partitions the table describes, and only while a table is
    // carried.
    if (carry.folder[0] == '\0' || !carry.files[table_file].present || !is_nand_table_partition(partition))
        return;
    const path_text kept = in_folder(carry, carried_names[table_file]);
    unsigned char page[nand_page_size];
    if (!read_page(kept.text, 0, page))
        return;
    bld_img_tbl table;
    memcpy(&table, page, sizeof table);
    if (strcmp(partition, "ipl") == 0)
        table.ipl_image_size = round_up(size, nand_page_size);
    else if (strcmp(partition, "pnlbl") == 0)
        table.pnlbl_image_size = round_up(size, nand_page_size);
    else
        table.kernel_image_size = aligned_kernel_size(size);
    nand_set_fixed_words(table);
    // Bytes past the struct are set to 0xFF, like an erased page.
    memset(page, 0xFF, sizeof page);
    memcpy(page, &table, sizeof table);
    const path_text staged = in_folder(carry, carried_names[table_file], ".page");
    // The page is staged as ".page" and then stored through ".new"; the staging file is removed
    // whether or not the store succeeded.
    if (write_whole(staged.text, page, sizeof page))
        store(carry, table_file, staged.text);
    unlink(staged.text);
}

void carry_over_keep_rw_files(carry_over& carry)
{
    if (carry.folder[0] == '\0')
        return;
    for (const carried_index index : carried_rw_files)
        if (exists(rw_files[index - goldname_file].in_ram))
            store(carry, index, rw_files[index - goldname_file].in_ram);
}

bool carry_over_put_back_table(carry_over& carry)
{
    if (carry.folder[0] == '\0' || !carry.files[table_file].present)
        return false;
    unsigned char copy[nand_page_size];
    const page_state state = table_page_state(carry, copy);
    // A page that already holds the copy needs no write.
    if (state == page_state::same)
        return true;
    // An unreadable page or foreign content is left alone, and the copy stays.
    if (state != page_state::blank && state != page_state::torn)
        return false;
    print_log("fwupgrade: the bootloader table page programmed from the copy in %s\n", carry.folder);
    return program_table(carry, state == page_state::torn);
}

void carry_over_clear(const carry_over& carry)
{
    if (carry.folder[0] == '\0' || !exists(carry.folder))
        return;
    // Every name that store, copy_file and record_image can leave behind is removed.
    for (const char* name : carried_names)
        for (const char* suffix : {"", ".new", ".new.tmp", ".page", ".page.tmp"})
            unlink(in_folder(carry, name, suffix).text);
    unlink(in_folder(carry, manifest_name).text);
    unlink(in_folder(carry, manifest_name, ".new").text);
    // rmdir succeeds only on an empty folder, so anything left over keeps the folder in place.
    rmdir(carry.folder);
}

// Mirrors carry_over_resume with look_only, so nothing is renamed or written. Its lines start with
// "fwupgrade: check:", which check_as_json picks up as reasons.
bool carry_over_assess(carry_over& carry)
{
    if (carry.folder[0] == '\0' || !exists(carry.folder)) {
        printf("fwupgrade: check: no carry folder waits beside the package\n");
        return true;
    }
    if (const char* why = mismatch(carry, true)) {
        printf("fwupgrade: check: %s is not for this camera and package (%s): an upgrade would move it aside and "
               "write nothing\n",
            carry.folder, why);
        return false;
    }
    for (const carried_index index : carried_rw_files) {
        const rw_file& file = rw_files[index - goldname_file];
        if (carry.files[index].present && !exists(file.in_ram))
            printf("fwupgrade: check: an upgrade would put %s back from %s\n", file.name, carry.folder);
    }
    if (!carry.files[table_file].present)
        return true;
    unsigned char copy[nand_page_size];
    switch (table_page_state(carry, copy)) {
    case page_state::unreadable:
    case page_state::same:
        return true;
    // Resume would repair a blank or torn page, so the check still passes.
    case page_state::blank:
    case page_state::torn:
        printf("fwupgrade: check: the bootloader table page is blank or torn: an upgrade would program it again from "
               "%s\n",
            carry.folder);
        return true;
    case page_state::other:
        break;
    }
    printf("fwupgrade: check: the bootloader table page is neither blank, nor the copy in %s, nor a torn program of "
           "it: an upgrade would write nothing\n",
        carry.folder);
    return false;
}
