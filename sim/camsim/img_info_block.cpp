/*
 * Builds the factory image-information block and the NAND bootloader table page as byte vectors,
 * and turns a block back into readable text. factory_img_info fills an img_info struct field by
 * field and returns its raw bytes in the host's byte order. factory_bld_img_tbl writes
 * little-endian words into a page with put_word.
 */
#include "img_info_block.h"

#include <cstdio>
#include <cstring>

#include "fw_boot_partitions.h"

namespace {

struct factory_entry {
    uint32_t start_block;
    uint32_t block_count;
    uint32_t mem_addr;
    const char* name;
};

constexpr factory_entry factory_entries[4] = {
    {0, 125, 0x02000200, "bootloader.bin"},
    {163841, 6836, 0x86007FC0, "uImage"},
    {0, 293, 0x18000000, "devicem4.bin"},
    {184321, 512, 0x80000000, "rom.bin"},
};

void put_word(std::vector<unsigned char>& bytes, size_t at, uint32_t value)
{
    // Writes the least significant byte first: 0x12345678 at offset 0 gives the bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// Text of at most `size` bytes, shown whole even without a terminator.
std::string bounded(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

}  // namespace

std::vector<unsigned char> factory_img_info()
{
    img_info block;
    // Zeroing first leaves every field and padding byte that is not set below at zero.
    memset(&block, 0, sizeof block);
    for (uint32_t i = 0; i < 64; ++i)
        block.vector[i] = 0xE59FF018u + i;  // a boot ROM's jump table, in the body's own words
    // Each copy includes the text's terminating zero.
    memcpy(block.chip_name, "KORAX5_", 8);
    memcpy(block.board_name, "K5_DMC_ES__", 12);
    memcpy(block.revision, "REV0000", 8);
    block.count = 4;
    for (int i = 0; i < 4; ++i) {
        block.entries[i].start_block = factory_entries[i].start_block;
        block.entries[i].block_count = factory_entries[i].block_count;
        block.entries[i].mem_addr = factory_entries[i].mem_addr;
        // Filling with 0x5A before strcpy leaves the bytes after each name's terminator as 0x5A.
        memset(block.entries[i].name, 0x5A, sizeof block.entries[i].name);
        strcpy(block.entries[i].name, factory_entries[i].name);
    }
    // Fields no upgrade touches carry a pattern, so that a change to them shows.
    for (size_t i = 0; i < sizeof block.reserved1; ++i)
        block.reserved1[i] = static_cast<unsigned char>(0xC0 + i);
    block.update_flag = 2;
    for (size_t i = 0; i < sizeof block.reserved2; ++i)
        block.reserved2[i] = static_cast<unsigned char>(0x80 + i);
    const auto* raw = reinterpret_cast<const unsigned char*>(&block);
    return std::vector<unsigned char>(raw, raw + sizeof block);
}

std::vector<unsigned char> factory_bld_img_tbl()
{
    std::vector<unsigned char> page(2048, 0xFF);
    // The first 512 bytes start as words that count up from 0x00010000 by their offset, so offset
    // 8 holds 0x00010008. The table values below overwrite words 0 to 36 and 508, and the rest
    // keep this pattern.
    for (size_t at = 0; at < 512; at += 4)
        put_word(page, at, 0x00010000u + uint32_t(at));
    put_word(page, 0, 0x4C425442);  // "BTBL"
    put_word(page, 4, 0);
    put_word(page, 8, 0);
    put_word(page, 12, 129024);  // IPL, whole pages
    put_word(page, 16, 1);
    put_word(page, 20, 0x70200000);
    put_word(page, 24, 102400);  // pnlbl, whole pages
    put_word(page, 28, 0x59);
    put_word(page, 32, 0xC0007FC0);
    put_word(page, 36, 1048576 + 131072);  // kernel, whole erase blocks and one more
    put_word(page, 508, 0x20261101);
    return page;
}

std::string describe_img_info(const std::vector<unsigned char>& bytes)
{
    // A block shorter than img_info is reported rather than read, and longer input is read only up
    // to sizeof(img_info).
    if (bytes.size() < sizeof(img_info))
        return "  (short)\n";
    img_info block;
    memcpy(&block, bytes.data(), sizeof block);
    char line[160];
    std::string text;
    snprintf(line, sizeof line, "  chip %s, board %s, revision %s, %u entries, update flag %u\n",
        bounded(block.chip_name, sizeof block.chip_name).c_str(),
        bounded(block.board_name, sizeof block.board_name).c_str(),
        bounded(block.revision, sizeof block.revision).c_str(), block.count, block.update_flag);
    text += line;
    // All four entries are printed whatever count says; snprintf cuts any line longer than 160
    // bytes.
    for (int i = 0; i < 4; ++i) {
        const img_info_entry e = block.entries[i];
        snprintf(line, sizeof line, "  %-20s start block %7u, %6u blocks, memory 0x%08X\n",
            bounded(e.name, sizeof e.name).c_str(), e.start_block, e.block_count, e.mem_addr);
        text += line;
    }
    return text;
}
