#include "fw_verify.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fw_crc32.h"
#include "fw_package.h"

extern "C" {
FILE* fp = nullptr;
int progress = 0;
int stop_progress_trace = 0;
}

namespace {

constexpr size_t piece_size = 4096;

// The two threads share these words without a lock; each access is a single atomic load or
// store, so neither thread can keep a stale copy in a register.
int load(const int& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

void store(int& word, int value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

// How far the verifier has read `fp`, published as it reads. The progress thread reads this
// word instead of asking the stream: a query of the stream takes the stream's lock and the
// kernel's file position lock, which the reader needs at every piece.
// It is published only every `publish_step` bytes (a fraction of a percent) and at the end of
// each image. Each publication, and the order to stop, also advances `progress_events`, on
// which the progress thread sleeps between them: it sees every new position at once without
// spinning on a core the reader could use.
uint32_t published_position = 0;
uint32_t publish_step = piece_size;
uint32_t progress_events = 0;

void signal_progress_event()
{
    __atomic_add_fetch(&progress_events, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &progress_events, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Returns at once when an event came since `seen` was read, else when the next one comes, or
// after a tenth of a second: `stop_progress_trace` is exported, and a store to it from
// elsewhere signals nothing.
void wait_for_progress_event(uint32_t seen)
{
    // The 32-bit ARM build's timespec and futex call both take the 32-bit time_t.
    const timespec limit = {0, 100 * 1000 * 1000};
    syscall(SYS_futex, &progress_events, FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
}

void publish_position(uint32_t position)
{
    __atomic_store_n(&published_position, position, __ATOMIC_RELAXED);
    signal_progress_event();
}

void stop_progress(int value)
{
    store(stop_progress_trace, value);
    signal_progress_event();
}

// Percent of `total` read at `position`. A package under 100 bytes cannot be divided in
// hundredths: it is at 0 until its end, then at 100.
int percent_of(uint64_t position, uint32_t total)
{
    if (total / 100 == 0)
        return position >= total ? 100 : 0;
    const uint64_t percent = ((position / 100) * 100) / (total / 100);
    return static_cast<int>(percent > 100 ? 100 : percent);
}

// A header printed as text stays within its 64 bytes.
struct header_text {
    char text[sizeof(meta) + 1];
};

header_text text_of(const meta& header)
{
    header_text t;
    memcpy(t.text, &header, sizeof header);
    t.text[sizeof header] = '\0';
    return t;
}

struct project_text {
    char text[sizeof meta::ver_proj + 1];
};

project_text project_of(const meta& header)
{
    project_text t;
    memcpy(t.text, header.ver_proj, sizeof header.ver_proj);
    t.text[sizeof header.ver_proj] = '\0';
    return t;
}

void show(const package_observer* observer, const void* data, size_t size)
{
    if (observer != nullptr)
        observer->bytes(observer->context, static_cast<const unsigned char*>(data), size);
}

uint32_t crc32_stream(FILE* stream, uint32_t count, const package_observer* observer);

// The checks of steps that read the file, in their order; false at the first failure.
bool check_package(const char* path, const char* expected_project, bool check_data, const package_observer* observer)
{
    meta header;
    if (fread(&header, 1, sizeof header, fp) != sizeof header) {
        fprintf(stderr, "read error! (%s, sz=%d) \n", path, static_cast<int>(sizeof header));
        return false;
    }
    show(observer, &header, sizeof header);
    publish_position(sizeof header);
    if (header.num_image < 1 || header.num_image > fw_max_images) {
        fprintf(stderr, "num image invalid (%d) \n", static_cast<int>(header.num_image));
        return false;
    }
    if (!fw_has_package_magic(header)) {
        fprintf(stderr, "[MAGIC] Set: %s, Fw: %s \n", "QRN", text_of(header).text);
        return false;
    }
    if (expected_project != nullptr && strncmp(expected_project, header.ver_proj, sizeof header.ver_proj) != 0) {
        fprintf(stderr, "[PROJECT] Set: %s, Fw: %s \n", expected_project, project_of(header).text);
        return false;
    }
    image_entry table[fw_max_images];
    const size_t table_size = header.num_image * sizeof(image_entry);
    if (fread(table, 1, table_size, fp) != table_size) {
        fprintf(stderr, "read error! (%s, sz=%d) \n", path, static_cast<int>(table_size));
        return false;
    }
    show(observer, table, table_size);
    publish_position(static_cast<uint32_t>(sizeof header + table_size));
    if (table[0].magic != fw_entry_magic(0)) {
        fprintf(stderr, "%d: [IMG-MAGIC] Set: 0x%x, Fw: 0x%x \n", 0, fw_entry_magic(0), table[0].magic);
        return false;
    }
    uint64_t expected_offset = sizeof header + table_size;
    for (uint32_t i = 0; i < header.num_image; ++i) {
        // The writers copy each image from its offset: the data checked here must be the data
        // they copy, so every image has to start where the one before it ends.
        if (table[i].offset != expected_offset) {
            fprintf(stderr, "%d: [IMG-OFFSET] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(i),
                static_cast<unsigned>(expected_offset), table[i].offset);
            return false;
        }
        expected_offset += table[i].size;
        if (check_data) {
            const uint32_t crc = crc32_stream(fp, table[i].size, observer);
            if (crc != table[i].crc32) {
                fprintf(stderr, "%d: [IMG-CRC32] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(i), crc, table[i].crc32);
                return false;
            }
        } else if (fseeko(fp, static_cast<off_t>(table[i].size), SEEK_CUR) != 0) {
            fprintf(stderr, "fseek error! (%d, 0x%x, SEEK_CUR) \n", static_cast<int>(i), table[i].size);
            return false;
        }
        if (i + 1 < header.num_image && table[i + 1].magic != fw_entry_magic(i + 1)) {
            fprintf(stderr, "%d: [IMG-MAGIC] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(i + 1), fw_entry_magic(i + 1),
                table[i + 1].magic);
            return false;
        }
    }
    return true;
}

// What lies behind the last image, shown to the observer; false when it cannot be read.
bool show_the_rest(const package_observer& observer)
{
    unsigned char piece[piece_size];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, fp)) > 0)
        show(&observer, piece, n);
    return ferror(fp) == 0;
}

uint32_t crc32_stream(FILE* stream, uint32_t count, const package_observer* observer)
{
    unsigned char piece[piece_size];
    uint32_t crc = fw_crc32_start;
    const bool publishes = stream == fp;
    uint32_t position = publishes ? __atomic_load_n(&published_position, __ATOMIC_RELAXED) : 0;
    uint32_t unpublished = 0;
    while (count > 0 && !feof(stream)) {
        size_t want = count < piece_size ? count : piece_size;
        // In the package, whose position is known, pieces end where the file's pages end: the
        // kernel then copies whole pages from its cache instead of two halves.
        if (publishes && want > piece_size - position % piece_size)
            want = piece_size - position % piece_size;
        const size_t n = fread(piece, 1, want, stream);
        if (ferror(stream)) {
            fprintf(stderr, "cannot read input file \n");
            break;
        }
        crc = fw_crc32_update(crc, piece, static_cast<int>(n));
        show(observer, piece, n);
        count -= static_cast<uint32_t>(n);
        position += static_cast<uint32_t>(n);
        unpublished += static_cast<uint32_t>(n);
        if (publishes && unpublished >= publish_step) {
            publish_position(position);
            unpublished = 0;
        }
    }
    if (publishes)
        publish_position(position);
    return crc;
}

}  // namespace

extern "C" uint32_t fw_crc32_stream(FILE* stream, uint32_t count)
{
    return crc32_stream(stream, count, nullptr);
}

extern "C" void* progress_thread(void* arg)
{
    const uint32_t total = *static_cast<const uint32_t*>(arg);
    for (;;) {
        const uint32_t seen = __atomic_load_n(&progress_events, __ATOMIC_ACQUIRE);
        if (load(stop_progress_trace) != 0)
            break;
        const uint32_t position = __atomic_load_n(&published_position, __ATOMIC_RELAXED);
        const int percent = percent_of(position, total);
        if (percent != load(progress)) {
            store(progress, percent);
            fprintf(stderr, "[PROGRESS] : [%3d] \r", percent);
        }
        if (percent == 100)
            break;
        wait_for_progress_event(seen);
    }
    return nullptr;
}

namespace {

int verify_package(const char* path, const char* expected_project, int check_data, bool tell_microcontroller,
    const package_observer* observer = nullptr)
{
    if (path == nullptr) {
        fprintf(stderr, "filepath is NULL \n");
        return -1;
    }
    char file[fw_path_size];
    const bool fits = fw_package_path(path, file);
    fp = fits ? fopen(file, "rbe") : nullptr;
    if (fp == nullptr) {
        fprintf(stderr, "open error! (%s) \n", file);
        return -1;
    }
    setvbuf(fp, nullptr, _IONBF, 0);

    uint32_t total = 0;
    pthread_t thread;
    bool thread_started = false;
    if (check_data != 0) {
        if (tell_microcontroller)
            (void)!system("micom_updater progress 1");
        fseeko(fp, 0, SEEK_END);
        const off_t size = ftello(fp);
        fseeko(fp, 0, SEEK_SET);
        total = size > 0 ? static_cast<uint32_t>(size) : 0;
        store(progress, 0);
        stop_progress(0);
        publish_position(0);
        publish_step = total / 256 > piece_size ? total / 256 : piece_size;
        thread_started = pthread_create(&thread, nullptr, progress_thread, &total) == 0;
    }

    bool passed = check_package(file, expected_project, check_data != 0, observer);
    if (passed && observer != nullptr && !show_the_rest(*observer)) {
        fprintf(stderr, "cannot read input file \n");
        passed = false;
    }
    // The thread ends by itself when the last image ends the file; after a failure, or with
    // bytes behind the last image, it is told to.
    const off_t position = ftello(fp);
    if (!passed || position < 0 || static_cast<uint64_t>(position) != total)
        stop_progress(1);
    if (thread_started)
        pthread_join(thread, nullptr);
    fclose(fp);
    return passed ? 0 : -1;
}

}  // namespace

extern "C" int fw_verify_package(const char* path, const char* expected_project, int check_data)
{
    return verify_package(path, expected_project, check_data, true);
}

int fw_check_package(const char* path, const char* expected_project, bool check_data)
{
    return verify_package(path, expected_project, check_data ? 1 : 0, false);
}

int fw_verify_package_observed(
    const char* path, const char* expected_project, bool tell_microcontroller, const package_observer& observer)
{
    return verify_package(path, expected_project, 1, tell_microcontroller, &observer);
}
