// flash_erase, nandwrite and nanddump on the simulated NAND devices: regular files whose
// erased bytes are 0xFF, programmed a page at a time. Programming only clears bits, as on real
// NAND: a page written twice without an erase holds the AND of both.
#include <algorithm>

#include "standin.h"
#include "tool_options.h"
#include "unique_file.h"

namespace {

// Leaves `value` untouched when the option is absent, so the caller's default stands; fails only
// when the option is given with text that is not a number.
bool read_number(const tool_options& options, const char* option, uint64_t& value)
{
    return !options.has(option) || parse_number(options.value(option), value);
}

// The data nandwrite programs: the file, or the slice of it that -O and -S name.
bool data_to_write(
    const tool_options& options, const std::string& file, std::vector<unsigned char>& data, std::string& why)
{
    uint64_t file_bytes = 0;
    if (!file_size(file, file_bytes)) {
        why = "cannot open " + file;
        return false;
    }
    // Without -O and -S the whole file is written.
    uint64_t offset = 0;
    uint64_t length = file_bytes;
    if (!read_number(options, "-O", offset) || !read_number(options, "-S", length)) {
        why = "bad -O or -S value";
        return false;
    }
    // Without -S the slice runs from the offset to the file's end, e.g. a 10000-byte file with -O
    // 4096 gives 5904 bytes; an offset past the end gives 0 here and is refused just below.
    if (!options.has("-S"))
        length = offset <= file_bytes ? file_bytes - offset : 0;
    // Compared as `length > file_bytes - offset` rather than `offset + length > file_bytes`, so
    // that huge values cannot wrap around.
    if (offset > file_bytes || length > file_bytes - offset) {
        why = "the input ends before offset " + std::to_string(offset) + " + length " + std::to_string(length);
        return false;
    }
    data.assign(length, 0);
    // A read that leaves fewer bytes than asked for counts as a failure.
    if (!read_bytes_at(file, offset, data) || data.size() != length) {
        why = "cannot read " + file;
        return false;
    }
    return true;
}

}  // namespace

int run_flash_erase(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "");
    uint64_t start = 0, blocks = 0, device_bytes = 0;
    if (!options.error.empty() || options.positional.size() != 3 || !parse_number(options.positional[1], start) ||
        !parse_number(options.positional[2], blocks))
        return tool_error("flash_erase", reason, "usage: flash_erase DEVICE START COUNT");
    const std::string& device = options.positional[0];
    if (!file_size(device, device_bytes))
        return tool_error("flash_erase", reason, "cannot open " + device);
    // START must sit on a 128 KiB erase block boundary; a START equal to the device size is
    // accepted and erases nothing.
    if (start % nand_erase_block != 0 || start > device_bytes)
        return tool_error("flash_erase", reason, "start " + std::to_string(start) + " is not an erase block boundary");
    // COUNT 0 erases to the device's end, and larger counts are cut at it. For example, START
    // 131072 and COUNT 2 on a 1 MiB device end at 393216, giving 262144 bytes of 0xFF.
    const uint64_t end = blocks == 0 ? device_bytes : std::min(device_bytes, start + blocks * nand_erase_block);
    if (!write_bytes_at(device, start, std::vector<unsigned char>(end - start, 0xFF)))
        return tool_error("flash_erase", reason, "cannot erase " + device);
    return 0;
}

int run_nandwrite(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "PsOS");
    if (!options.error.empty() || options.positional.empty() || options.positional.size() > 2)
        return tool_error(
            "nandwrite", reason, "usage: nandwrite [-p] [-P PAGE] [-s START] [-O OFFSET -S SIZE] DEVICE FILE");
    const std::string& device = options.positional[0];
    // With no FILE argument the data comes from standard input.
    const std::string file = options.positional.size() == 2 ? options.positional[1] : "/dev/stdin";
    uint64_t device_bytes = 0;
    if (!file_size(device, device_bytes))
        return tool_error("nandwrite", reason, "cannot open " + device);

    std::vector<unsigned char> data;
    std::string why;
    if (!data_to_write(options, file, data, why))
        return tool_error("nandwrite", reason, why);
    if (data.size() % nand_page != 0) {
        if (!options.has("-p"))
            return tool_error("nandwrite", reason, "Input file is not page-aligned. Use the padding option.");
        // Pads up to the next whole page with 0xFF, which the AND below leaves as it was. For
        // example, 5000 bytes become (5000/2048+1)*2048 = 6144.
        data.resize((data.size() / nand_page + 1) * nand_page, 0xFF);
    }
    uint64_t start = 0, page = 0;
    if (!read_number(options, "-s", start) || !read_number(options, "-P", page))
        return tool_error("nandwrite", reason, "bad -s or -P value");
    // -P takes precedence over -s and names the start in 2048-byte pages.
    if (options.has("-P"))
        start = page * nand_page;
    if (start % nand_page != 0)
        return tool_error("nandwrite", reason, "the start address is not page-aligned");
    // Uses the same wrap-free comparison as `data_to_write`.
    if (start > device_bytes || data.size() > device_bytes - start)
        return tool_error("nandwrite", reason, "Data did not fit into device");

    // Reads the bytes already on the device so that programming can only clear bits. New data
    // shows as written only over a range that flash_erase left at 0xFF.
    std::vector<unsigned char> programmed(data.size());
    if (!read_bytes_at(device, start, programmed) || programmed.size() != data.size())
        return tool_error("nandwrite", reason, "cannot read " + device);
    for (size_t i = 0; i < data.size(); ++i)
        programmed[i] &= data[i];
    if (!write_bytes_at(device, start, programmed))
        return tool_error("nandwrite", reason, "cannot write " + device);
    return 0;
}

int run_nanddump(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "fPl");
    if (!options.error.empty() || options.positional.size() != 1)
        return tool_error("nanddump", reason, "usage: nanddump [-o] [-f FILE] [-P PAGE] [-l LENGTH] DEVICE");
    const std::string& device = options.positional[0];
    uint64_t device_bytes = 0, page = 0, length = 0;
    if (!file_size(device, device_bytes))
        return tool_error("nanddump", reason, "cannot open " + device);
    if (!read_number(options, "-P", page) || !read_number(options, "-l", length))
        return tool_error("nanddump", reason, "bad -P or -l value");
    uint64_t start = 0;
    uint64_t count = device_bytes;
    // -P dumps exactly one page and ignores -l. Otherwise -l is rounded up to whole pages, e.g.
    // 3000 becomes 4096. With neither option the whole device is dumped.
    if (options.has("-P")) {
        start = page * nand_page;
        count = nand_page;
    } else if (options.has("-l")) {
        count = (length + nand_page - 1) / nand_page * nand_page;
    }
    if (start > device_bytes || count > device_bytes - start)
        return tool_error("nanddump", reason, "the dump reaches past the end of " + device);
    std::vector<unsigned char> bytes(count);
    if (!read_bytes_at(device, start, bytes) || bytes.size() != count)
        return tool_error("nanddump", reason, "cannot read " + device);
    const std::string out = options.has("-f") ? options.value("-f") : "/dev/stdout";
    // "we" opens for writing with close-on-exec.
    UniqueFile to(fopen(out.c_str(), "we"));
    if (!to)
        return tool_error("nanddump", reason, "cannot open " + out);
    const bool written = fwrite(bytes.data(), 1, bytes.size(), to.get()) == bytes.size();
    // The result is checked after the file is closed, so it is closed even when the write failed.
    // release() hands the stream to fclose so that `UniqueFile` does not close it a second time,
    // and a failure to flush on close is reported as a write error.
    if (fclose(to.release()) != 0 || !written)
        return tool_error("nanddump", reason, "cannot write " + out);
    return 0;
}
