// Reads a camera root back for a person: every preference record in RAM and on the eMMC,
// the mount table and the end of the tools journal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "camsim.h"
#include "file_tree.h"
#include "img_info_block.h"
#include "pref_catalogue.h"
#include "pref_record.h"
#include "unique_fd.h"

namespace {

// How many trailing journal lines camera_status shows.
constexpr size_t journal_tail_lines = 10;

// One judged copy of a preference record. text holds either the read failure reason from read_at
// or the verdict; bytes are kept so agreement can compare copies.
struct copy_state {
    std::string text;  // what a person reads in the table
    // True only when verify_record passed.
    bool valid = false;
    std::vector<unsigned char> bytes;
};

// Reads exactly `length` bytes at `offset`; false when the file is missing or too short.
bool read_at(
    const std::string& path, uint64_t offset, std::vector<unsigned char>& bytes, size_t length, std::string& why)
{
    // Opens read-only and retries pread until length bytes are in. A read returning 0 means the
    // file ended early and gives "short"; EINTR is retried; other errors give "unreadable".
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        why = errno == ENOENT ? "missing" : "unreadable";
        return false;
    }
    // The buffer is zero-filled to full length before reading, so a failed read leaves zeros past
    // what was read.
    bytes.assign(length, 0);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n == 0 ? "short" : "unreadable";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Checks only the first min(length, bytes.size()) bytes; an empty range counts as all zero.
bool all_zero(const std::vector<unsigned char>& bytes, size_t length)
{
    for (size_t i = 0; i < length && i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Reads a whole partition-sized record at offset and classifies it. Holes in a sparse device file
// read back as zeros, so an untouched copy reports "blank" rather than "bad magic".
copy_state judge(unsigned id, const std::string& path, uint64_t offset)
{
    copy_state state;
    const uint32_t size = pref_partition_table[id].size;
    // On failure state.text already holds read_at's reason ("missing", "short" or "unreadable")
    // and valid stays false.
    if (!read_at(path, offset, state.bytes, size, state.text))
        return state;
    if (all_zero(state.bytes, PREF_HEADER_SIZE)) {
        state.text = "blank";
        return state;
    }
    const record_verdict v = verify_record(id, state.bytes.data());
    char text[64];
    switch (v.check) {
    case record_check::bad_magic:
        snprintf(text, sizeof text, "bad magic");
        break;
    case record_check::bad_crc:
        snprintf(text, sizeof text, "bad crc");
        break;
    case record_check::valid:
        state.valid = true;
        // A header size equal to the table's size shows the stored CRC; any other size is shown
        // instead.
        if (v.header_size == size)
            snprintf(text, sizeof text, "valid %08x", v.stored_crc);
        else
            snprintf(text, sizeof text, "valid, size %u", v.header_size);
        break;
    }
    state.text = text;
    return state;
}

// "agree" when every valid copy holds the same bytes, otherwise which ones differ from the
// RAM window (or from the first valid copy when the window is not valid).
std::string agreement(const std::vector<copy_state>& states, const char* const* names)
{
    // The first valid copy in order becomes the reference. Example: RAM invalid, main and mirror
    // valid and equal, backup valid but different: the result is "backup differ from main". With
    // fewer than two valid copies the result is "-".
    const copy_state* reference = nullptr;
    size_t reference_index = 0;
    size_t valid_count = 0;
    for (size_t i = 0; i < states.size(); ++i) {
        if (!states[i].valid)
            continue;
        ++valid_count;
        if (reference == nullptr) {
            reference = &states[i];
            reference_index = i;
        }
    }
    if (valid_count < 2)
        return "-";
    std::string differing;
    // Only copies after the reference are compared, since every earlier one is invalid.
    for (size_t i = reference_index + 1; i < states.size(); ++i)
        if (states[i].valid && states[i].bytes != reference->bytes)
            differing += std::string(differing.empty() ? "" : ",") + names[i];
    if (differing.empty())
        return "agree";
    return differing + " differ from " + names[reference_index];
}

void print_partitions(const std::string& root)
{
    // Indexed in step with states: the RAM window first, then each copy in nvd_device_table order.
    static constexpr const char* copy_names[] = {"RAM", "main", "backup", "mirror"};
    printf("Preference partitions\n");
    printf("  %-2s %-12s %-10s %8s  %-16s %-16s %-16s %-16s %s\n", "id", "name", "window", "size", "RAM window", "main",
        "backup", "mirror", "copies");
    // The row prints states 0 to 3, so each device must contribute three copies after the RAM
    // window.
    for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id) {
        const pref_partition& p = pref_partition_table[id];
        std::vector<copy_state> states;
        states.push_back(judge(id, root + "/dev/mem", pref_layout[id].phys_addr));
        for (const nvd_copy& copy : nvd_device_table[id].copies) {
            if (copy.path[0] == '\0') {
                // An absent copy keeps a placeholder so the columns stay aligned with copy_names.
                states.push_back(copy_state{"-", false, {}});
                continue;
            }
            // The copy's offset on its partition is its start sector times NVD_SECTOR_SIZE.
            states.push_back(judge(id, root + copy.path, uint64_t(copy.start) * NVD_SECTOR_SIZE));
        }
        printf("  %2u %-12s 0x%08x %8u  %-16s %-16s %-16s %-16s %s\n", id, p.name, pref_layout[id].phys_addr, p.size,
            states[0].text.c_str(), states[1].text.c_str(), states[2].text.c_str(), states[3].text.c_str(),
            agreement(states, copy_names).c_str());
    }
}

// The MV4 defect table at the start of DPC2_HEADER_DATA: stream length, defects, trailer.
std::string mv4_summary(const std::vector<unsigned char>& record)
{
    // Reads 32-bit words in host byte order from just after the record header. Word 0 counts
    // stream words in fours, word 5 is the defect count, and the trailer sits at 4 × word 0 + 20.
    // Example: word 0 = 3 and word 5 = 5 put the trailer at word 32, with 12 stream words; a
    // trailer of 8 = 3 + 5 reads as converted.
    constexpr size_t table_words = 1048572 / 4;
    auto word = [&](size_t index) {
        uint32_t value = 0;
        memcpy(&value, &record[PREF_HEADER_SIZE + 4 * index], sizeof value);
        return value;
    };
    const uint32_t quarter_words = word(0);
    const uint32_t count = word(5);
    // Computed in 64 bits so a large word 0 cannot wrap around and pass the bounds check.
    const uint64_t trailer_index = 4 * uint64_t(quarter_words) + 20;
    if (quarter_words == 0 && count == 0)
        return "no table";
    if (trailer_index >= table_words)
        return "no table (word 0 is " + std::to_string(quarter_words) + ")";
    const uint32_t trailer = word(trailer_index);
    char text[160];
    snprintf(text, sizeof text, "%u defects, %u stream words, trailer %u%s", count, 4 * quarter_words, trailer,
        count != 0 && trailer == quarter_words + count ? " (converted)" : " (not converted)");
    return text;
}

void print_mv4_tables(const std::string& root)
{
    // Index of adj_dpc2 in pref_partition_table, pref_layout and nvd_device_table.
    constexpr unsigned dpc2 = 10;
    printf("\nMV4 defect table (adj_dpc2)\n");
    const nvd_copy& main_copy = nvd_device_table[dpc2].copies[NVD_COPY_MAIN];
    const nvd_copy& mirror = nvd_device_table[dpc2].copies[NVD_COPY_MIRROR];
    // Only the RAM window, the main copy and the mirror are summarised; the backup copy is not
    // read.
    const struct {
        const char* name;
        std::string path;
        uint64_t offset;
    } places[] = {
        {"RAM window", root + "/dev/mem", pref_layout[dpc2].phys_addr},
        {"main", root + main_copy.path, uint64_t(main_copy.start) * NVD_SECTOR_SIZE},
        {"mirror", root + mirror.path, uint64_t(mirror.start) * NVD_SECTOR_SIZE},
    };
    for (const auto& place : places) {
        std::vector<unsigned char> record;
        std::string why;
        if (!read_at(place.path, place.offset, record, pref_partition_table[dpc2].size, why))
            printf("  %-11s %s\n", place.name, why.c_str());
        else
            printf("  %-11s %s\n", place.name, mv4_summary(record).c_str());
    }
}

void print_img_info(const std::string& root)
{
    // The section is left out entirely when the root has no boot0 device file.
    const std::string boot0 = root + "/dev/mmcblk0boot0";
    if (!path_exists(boot0))
        return;
    printf("\nBoot image information (/dev/mmcblk0boot0, block 0)\n");
    std::vector<unsigned char> block;
    std::string why;
    // Block 0 is the 512 bytes at the start of boot0, where lay_out_emmc writes factory_img_info.
    if (!read_at(boot0, 0, block, 512, why))
        printf("  %s\n", why.c_str());
    else
        printf("%s", describe_img_info(block).c_str());
}

// Keeps only the last last_lines lines in a sliding deque. A line longer than 4095 bytes comes
// back from fgets in pieces, each counted as a line. A newline is added when the final line lacks
// one.
void print_file_lines(const char* title, const std::string& path, size_t last_lines)
{
    printf("\n%s (%s)\n", title, path.c_str());
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "r"), &fclose);
    if (!file) {
        printf("  (missing)\n");
        return;
    }
    std::deque<std::string> lines;
    char line[4096];
    while (fgets(line, sizeof line, file.get()) != nullptr) {
        lines.emplace_back(line);
        if (lines.size() > last_lines)
            lines.pop_front();
    }
    if (lines.empty())
        printf("  (empty)\n");
    for (const std::string& l : lines)
        printf("  %s%s", l.c_str(), l.empty() || l.back() != '\n' ? "\n" : "");
}

}  // namespace

// Returns the result of fail when /proc/mounts is missing; otherwise prints every section and
// returns 0.
int camera_status(const std::string& root)
{
    if (!path_exists(root + "/proc/mounts"))
        return fail("%s: not a camera root (lay one out with camsim init)", root.c_str());
    printf("Camera root %s\n\n", root.c_str());
    print_partitions(root);
    print_mv4_tables(root);
    print_img_info(root);
    // The mount table is shown up to its last 1000 lines, in effect whole.
    print_file_lines("Mounts", root + "/proc/mounts", 1000);
    print_file_lines("Tools journal, last lines", root + "/var/log/camsim/journal", journal_tail_lines);
    return 0;
}
