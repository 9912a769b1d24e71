// The NAND bootloader image table as page 63 of /dev/mtd0 may hold it on a camera: any bytes,
// or a dump that ends early. The plug-in loads the table, records the image sizes of a full
// upgrade, aligns them and writes the page back, and its two accessors read and set the last
// word.
//
// The flash tools are played by this harness: its system() serves the table page from the
// input (thousands of times faster than running the tools), checks that every page programmed
// went to an erased page, and keeps what was programmed for the next dump.
//
// Input: a selector byte, four little-endian words (the ipl, pnlbl and kernel sizes to record,
// the last word to set), then the page as the dump gives it.
//   bit 0, 1, 2: record the ipl, pnlbl, kernel size (else the sizes stay as read)
//   bit 3: set the last word; bit 4: read it back
//   bit 5: the dump ends after the bytes of the input (else they are padded to a page with 0xFF)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_camera.h"
#include "nand_upgrade.h"
#include "proc_plugin.h"

namespace {

constexpr char table_file[] = "/tmp/bld_img_tbl";
constexpr size_t table_size = sizeof(bld_img_tbl);

// Page 63 of /dev/mtd0 as the flash holds it.
std::vector<uint8_t> device_page;

std::vector<uint8_t> load(const char* path)
{
    std::vector<uint8_t> data(2 * nand_page_size);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fuzz_fail("cannot read a file");
    const ssize_t n = read(fd, data.data(), data.size());
    close(fd);
    data.resize(n > 0 ? size_t(n) : 0);
    return data;
}

bool erased(const std::vector<uint8_t>& page)
{
    return std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; });
}

uint32_t word_at(const std::vector<uint8_t>& page, size_t offset)
{
    uint32_t word;
    memcpy(&word, page.data() + offset, sizeof word);
    return word;
}

void set_word(std::vector<uint8_t>& page, size_t offset, uint32_t word)
{
    memcpy(page.data() + offset, &word, sizeof word);
}

// Sizes with no multiple below 4 GiB take the largest one.
uint32_t aligned(uint64_t size, uint32_t multiple)
{
    return uint32_t(std::min<uint64_t>((size + multiple - 1) / multiple * multiple, 0xFFFFFFFFu / multiple * multiple));
}

}  // namespace

// The program's flash commands come through run_cmd, with its prefix; anything else (libFuzzer
// runs commands of its own to merge corpora) goes to the C library.
extern "C" int system(const char* line)
{
    std::string_view command(line != nullptr ? line : "");
    constexpr std::string_view pipefail = "set -o pipefail;";
    if (!command.starts_with(pipefail)) {
        static const auto real_system = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "system"));
        return real_system != nullptr ? real_system(line) : -1;
    }
    command.remove_prefix(pipefail.size());
    if (command == "nanddump -o -f /tmp/bld_img_tbl -P 63 /dev/mtd0") {
        fuzz_write_file(table_file, device_page.data(), device_page.size());
    } else if (command == "nandwrite -p -P 63 /dev/mtd0 /tmp/bld_img_tbl") {
        fuzz_check(device_page.size() == nand_page_size && erased(device_page), "a page programmed without an erase");
        device_page = load(table_file);
        fuzz_check(device_page.size() == nand_page_size, "the table file is not one page");
    } else if (command == "flash_erase /dev/mtd0 0 0") {
        device_page.assign(nand_page_size, 0xFF);
    } else if (command != "nanddump -o -f /tmp/ipl -l 129024 /dev/mtd0" &&
        command != "nandwrite -p /dev/mtd0 /tmp/ipl") {
        fuzz_fail("a command the table's procedures do not run");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz_set_up_once();
        constexpr char parttab[] = "platform /dev/mtd3 32 rootfs.ubi 0 None ubifs /dev/ubi0\n";
        fuzz_write_file("/etc/parttab", reinterpret_cast<const uint8_t*>(parttab), sizeof parttab - 1);
        if (fw_init_proc_plugin() != 0)
            fuzz_fail("cannot install the NAND plug-in");
        return true;
    }();
    (void)ready;
    fuzz_reader input(data, size);
    const uint8_t selector = input.byte();
    const uint32_t sizes[3] = {input.u32(), input.u32(), input.u32()};
    const uint32_t last_word = input.u32();
    const uint8_t* page = data + (size - input.remaining());
    device_page.assign(page, page + std::min(input.remaining(), nand_page_size));
    if (!(selector & 0x20))
        device_page.resize(nand_page_size, 0xFF);
    // Failures log to the RAM upgrade log; it must not fill the fuzzer's file system.
    truncate("/upgrade.txt", 0);

    const bool whole = device_page.size() == nand_page_size;
    const int loaded = fw_mtd_flash_preproc();
    fuzz_check(loaded == (whole ? 0 : -1), "a table loaded from a short dump, or a whole page refused");
    if (loaded != 0)
        return 0;

    // The page the post-process must program, worked out from the dump.
    std::vector<uint8_t> expected(nand_page_size, 0xFF);
    std::copy(device_page.begin(), device_page.begin() + table_size, expected.begin());
    static const char* const names[3] = {"ipl", "pnlbl", "uImage"};
    constexpr size_t offsets[3] = {12, 24, 36};
    for (int i = 0; i < 3; ++i) {
        uint32_t recorded = word_at(device_page, offsets[i]);
        if (selector & (1 << i)) {
            part_info part{};
            part.name = const_cast<char*>(names[i]);
            image_entry entry{};
            entry.size = sizes[i];
            fuzz_check(fw_mtd_mkfs_postproc(&part, &entry) == 0, "recording a size failed");
            recorded = sizes[i];
        }
        set_word(expected, offsets[i],
            i < 2 ? aligned(recorded, 2048) : aligned(uint64_t(aligned(recorded, 131072)) + 131072, 131072));
    }
    for (const auto& [offset, word] :
        {std::pair<size_t, uint32_t>{4, 0}, {8, 0}, {16, 1}, {20, 0x70200000}, {28, 0x59}, {32, 0xC0007FC0}})
        set_word(expected, offset, word);

    device_page.assign(nand_page_size, 0xFF);  // as the ipl partition's writer leaves it
    fuzz_check(fw_mtd_flash_postproc() == 0, "the table was not written");
    fuzz_check(device_page == expected, "the programmed page differs from the table");
    if (selector & 0x08) {
        fuzz_check(fw_mtd_set_tbl_word(last_word) == 0, "setting the last word failed");
        set_word(expected, 508, last_word);
        fuzz_check(device_page == expected, "setting the last word changed more than that word");
    }
    if (selector & 0x10) {
        uint32_t word = ~word_at(expected, 508);
        fuzz_check(
            fw_mtd_get_tbl_word(&word, 0) == 0 && word == word_at(expected, 508), "the last word read back differs");
    }
    return 0;
}
