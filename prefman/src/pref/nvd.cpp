#include "nvd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "heap_buffer.h"
#include "pref_catalogue.h"
#include "pref_record.h"
#include "unique_fd.h"

namespace {

constexpr size_t staging_size = 512;
constexpr size_t device_path_size = 80;

// Where a copy lives. An unknown copy index leaves the path empty, so opening it fails.
struct copy_place {
    char path[device_path_size] = {};
    off_t position = 0;
};

copy_place place_of(int id, unsigned copy)
{
    copy_place place;
    if (copy < NVD_COPY_COUNT) {
        const nvd_copy& c = nvd_device_table[id].copies[copy];
        strncpy(place.path, c.path, sizeof place.path - 1);
        place.position = off_t(c.start) * NVD_SECTOR_SIZE;
    }
    return place;
}

HeapBuffer staging_buffer()
{
    return allocate_buffer(staging_size);
}

// Opens a copy for reading, reporting a failure as the readers do.
UniqueFd open_for_reading(const copy_place& place)
{
    UniqueFd fd(open(place.path, O_RDONLY));
    if (!fd)
        printf(" can't open emmc device(%s) ret : %d \n", place.path, fd.get());
    return fd;
}

void close_device(UniqueFd& fd)
{
    if (fd.close() != 0)
        puts(" can't close fd");
}

[[nodiscard]] bool valid_request(int id, const void* buf)
{
    if (buf == nullptr) {
        printf("buf is null! (id=%d) \n", id);
        return false;
    }
    if (id < 0 || unsigned(id) > PREF_MAX_ID) {
        printf("invalid id (id=%d) \n", id);
        return false;
    }
    return true;
}

// Reads one staging chunk, repeating on EINTR. The result is what read returned last.
ssize_t read_chunk(int fd, unsigned char* staging, size_t length)
{
    ssize_t n;
    do
        n = read(fd, staging, length);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t write_chunk(int fd, const unsigned char* staging, size_t length)
{
    ssize_t n;
    do
        n = write(fd, staging, length);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

extern "C" int nvd_init(int /*id*/)
{
    return 0;
}

extern "C" int nvd_deinit(int /*id*/)
{
    return 0;
}

extern "C" int nvd_read(int id, void* buf, uint32_t size, unsigned copy)
{
    if (!valid_request(id, buf))
        return -1;
    const copy_place place = place_of(id, copy);
    UniqueFd fd = open_for_reading(place);
    if (!fd)
        return -1;
    auto staging = staging_buffer();
    if (!staging && size != 0) {
        puts(" can't allocate mem to fetch pref. data.");
        close_device(fd);
        return -1;
    }
    if (lseek(fd.get(), place.position, SEEK_SET) < 0)
        return -1;

    auto* out = static_cast<unsigned char*>(buf);
    for (uint32_t done = 0; done < size;) {
        const ssize_t n = read_chunk(fd.get(), staging.get(), std::min<size_t>(staging_size, size - done));
        if (n <= 0) {
            printf(" can't read data from %s. ret : %d\n", place.path, int(n));
            return -1;
        }
        memcpy(out + done, staging.get(), size_t(n));
        done += uint32_t(n);
    }
    close_device(fd);
    return 0;
}

extern "C" int nvd_write(int id, const void* buf, uint32_t size, unsigned copy)
{
    if (!valid_request(id, buf))
        return -1;
    const copy_place place = place_of(id, copy);
    UniqueFd fd(open(place.path, O_WRONLY));
    if (!fd) {
        printf(" can't open emmc device(id: %s)\n", nvd_device_table[id].name);
        return -1;
    }
    auto staging = staging_buffer();
    if (!staging && size != 0) {
        puts(" can't allocate mem to store pref. data.");
        close_device(fd);
        return -1;
    }
    // A device that ends inside the copy would take a torn record: nothing is written then.
    const off_t device_end = lseek(fd.get(), 0, SEEK_END);
    if (device_end >= 0 && device_end < place.position + off_t(size)) {
        printf(" can't write data from %s. ret : %d\n", place.path, -1);
        return -1;
    }
    const off_t position = lseek(fd.get(), place.position, SEEK_SET);
    if (position < 0) {
        printf(" can't seek offset to store pref. data. seek:%d\n", int(place.position));
        return -1;
    }

    const auto* in = static_cast<const unsigned char*>(buf);
    for (uint32_t done = 0; done < size;) {
        const size_t chunk = std::min<size_t>(staging_size, size - done);
        memcpy(staging.get(), in + done, chunk);
        const ssize_t n = write_chunk(fd.get(), staging.get(), chunk);
        if (n <= 0) {
            printf(" can't write data from %s. ret : %d\n", place.path, int(n));
            return -1;
        }
        done += uint32_t(n);
    }
    // A record still in the page cache is lost at the next power cut: the copy counts as
    // written only once the device has it.
    const int synced = fdatasync(fd.get());
    if (synced != 0) {
        printf(" can't write data from %s. ret : %d\n", place.path, synced);
        return -1;
    }
    close_device(fd);
    return int(position);
}

extern "C" int nvd_read_size(int id, unsigned copy)
{
    const copy_place place = place_of(id, copy);
    UniqueFd fd = open_for_reading(place);
    if (!fd)
        return -1;
    auto staging = staging_buffer();
    if (!staging) {
        puts(" can't allocate mem to fetch pref. data.");
        return -1;
    }
    if (lseek(fd.get(), place.position, SEEK_SET) < 0)
        return -1;
    const ssize_t n = read_chunk(fd.get(), staging.get(), staging_size);
    // A read that ends before the size field would leave it as it came from the heap.
    if (n < ssize_t(offsetof(pref_header, size) + sizeof(uint32_t))) {
        printf(" can't read data from %s. ret : %d\n", place.path, int(n));
        return -1;
    }
    return int(record_header_size(staging.get()));
}
