// Record files, as they come from the SD card or /opt/pref: read into a buffer of the record's
// size, and loaded into a partition's window (or into a device copy of the application group)
// after the checks of magic, size and CRC. Windows and buffers are heap blocks of exactly the
// record's size.
//
// Input: a selector byte, then the file's contents.
//   bits 0-3: the partition (0-10; 11-15 stand for the small records 2-6 again); the
//          megabyte records 9 and 10 need bit 7 as well (2 and 3 without it), so that most
//          inputs cost microseconds
//   bit 4: the contents are cut or zero-padded to the record's size
//   bit 5: with bit 4, the padded record is stamped (magic, CRC, size) before it is written
//   bit 6: for the application group (0-3), the file is imported into device copy bit 7
//          instead of being loaded into the window
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "fuzz_camera.h"
#include "nvd.h"
#include "pref_files.h"
#include "pref_record.h"

namespace {

constexpr const char* record_path = "/tmp/fuzz_record.bin";
constexpr unsigned char window_fill = 0x5A;
// Big windows are compared at both ends only: a partial or misplaced copy shows there.
constexpr size_t fully_compared = 65536;
constexpr size_t end_compared = 4096;

constexpr unsigned large_records = 9;
constexpr std::array<unsigned, 16> partition_of_selector = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 3, 4, 5, 6};

struct environment {
    std::array<unsigned char*, PREF_PARTITION_COUNT> windows{};
    std::array<unsigned char*, PREF_PARTITION_COUNT> buffers{};
    unsigned char* record = nullptr;  // the file being built, as large as the largest record
    size_t record_dirty = 0;
};

environment& setup()
{
    static environment env = [] {
        environment e;
        fuzz_set_up_once();
        fuzz_remove_devices({"/dev/mmcblk0p2", "/dev/mmcblk0p3"});
        size_t largest = 0;
        for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id) {
            const uint32_t size = pref_partition_table[id].size;
            e.windows[id] = fuzz_fake_window(id);
            memset(e.windows[id], window_fill, size);
            e.buffers[id] = static_cast<unsigned char*>(malloc(size));
            if (e.buffers[id] == nullptr)
                fuzz_fail("cannot allocate a buffer");
            largest = std::max<size_t>(largest, size);
        }
        e.record = static_cast<unsigned char*>(calloc(largest, 1));
        if (e.record == nullptr)
            fuzz_fail("cannot allocate the record");
        return e;
    }();
    return env;
}

void write_file(const unsigned char* bytes, size_t length)
{
    const int fd = open(record_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fuzz_fail("cannot create the record file");
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0)
            fuzz_fail("cannot write the record file");
        done += size_t(n);
    }
    close(fd);
}

bool window_untouched(const unsigned char* window, size_t size)
{
    auto untouched = [](const unsigned char* from, size_t length) {
        return std::all_of(from, from + length, [](unsigned char b) { return b == window_fill; });
    };
    if (size <= fully_compared)
        return untouched(window, size);
    return untouched(window, fully_compared) && untouched(window + size - end_compared, end_compared);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    environment& env = setup();
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    unsigned id = partition_of_selector[selector & 15];
    if (id >= large_records && (selector & 0x80) == 0)
        id -= large_records - 2;
    const bool padded = (selector & 0x10) != 0;
    const bool stamped = padded && (selector & 0x20) != 0;
    const bool import = id <= 3 && (selector & 0x40) != 0;
    const unsigned copy = (selector >> 7) & 1;
    const uint32_t record_size = pref_partition_table[id].size;

    // The file's bytes, in env.record (padded) or straight from the input.
    const unsigned char* contents = data + 1;
    size_t length = size - 1;
    if (padded) {
        length = record_size;
        const size_t given = std::min<size_t>(size - 1, record_size);
        memcpy(env.record, data + 1, given);
        if (env.record_dirty > given)
            memset(env.record + given, 0, env.record_dirty - given);
        env.record_dirty = given;
        if (stamped) {
            stamp_record(id, env.record);
            env.record_dirty = std::max<size_t>(given, 12);
        }
        contents = env.record;
    }
    write_file(contents, length);

    unsigned char* buffer = env.buffers[id];
    const int read = nvd_load_from_file(buffer, record_size, record_path);
    fuzz_check((read == 0) == (length == record_size), "file read despite its size, or refused at the right size");
    if (read == 0)
        fuzz_check(memcmp(buffer, contents, length) == 0, "buffer differs from the file");

    if (import) {
        // The device copies are gone: the import ends at the write, after every check.
        fuzz_check(pref_store_img(id, record_path, copy) < 0, "import into a missing device succeeded");
        return 0;
    }

    unsigned char* window = env.windows[id];
    const int loaded = pref_load_from_file(id, record_path);
    if (loaded != 0) {
        fuzz_check(window_untouched(window, record_size), "refused file changed the window");
        return 0;
    }
    fuzz_check(length == record_size, "file of the wrong size loaded");
    fuzz_check(record_magic(contents) == PREF_MAGIC, "file without the magic loaded");
    fuzz_check(memcmp(window, contents, record_size) == 0, "window differs from the loaded file");
    memset(window, window_fill, record_size);
    return 0;
}
