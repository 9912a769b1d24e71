// Firmware packages as they come from the SD card: any bytes, with counts, sizes and offsets
// that point anywhere. The header and table readers, the version getters (into buffers of
// exactly the size they are told) and the whole check, with and without the data check and
// its progress thread.
//
// Input: a selector byte, a buffer length byte, then the package file.
//   bit 0: fw_get_info without a header buffer; bit 1: without a table
//   bit 2: the data check (reads every image, runs the progress thread)
//   bit 3: the project check against "K5PROJECT"
//   bit 4: the file shrinks to half its size between the header read and the check
//   bit 5: the file grows by its own bytes between the header read and the check
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_camera.h"
#include "fw_package.h"
#include "fw_verify.h"

namespace {

constexpr const char* package_path = "/tmp/fuzz_package.bin";

// Each getter writes into a heap block of exactly `length` bytes.
void read_versions(unsigned length)
{
    for (auto getter : {fw_get_ver_user, fw_get_ver_proj, fw_get_ver_date, fw_get_ver_full}) {
        char* buffer = static_cast<char*>(malloc(length > 0 ? length : 1));
        if (getter(package_path, buffer, int(length)) == 0)
            fuzz_check(memchr(buffer, '\0', length) != nullptr, "a version text without its terminator");
        free(buffer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_set_up_once();
    if (size < 2)
        return 0;
    const uint8_t selector = data[0];
    const unsigned length = data[1] % 64;
    fuzz_write_file(package_path, data + 2, size - 2);

    meta header{};
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    const int read =
        fw_get_info(package_path, (selector & 1) ? nullptr : &header, (selector & 2) ? nullptr : table, &count);
    if (read == 0 && !(selector & 2) && count > fw_max_images)
        fuzz_fail("a table of more than 15 entries was read");
    read_versions(length);

    // The card's file changes under the reader, as a card swapped or written by another device.
    if (selector & 0x10)
        fuzz_check(truncate(package_path, off_t(size - 2) / 2) == 0, "cannot shrink the package");
    if (selector & 0x20)
        fuzz_write_file(package_path, data + 2, size - 2, O_APPEND);
    const size_t checked_size = (selector & 0x10 ? (size - 2) / 2 : size - 2) * (selector & 0x20 ? 2 : 1);

    const int checked = fw_check_package(package_path, (selector & 8) ? "K5PROJECT" : nullptr, (selector & 4) != 0);
    if (checked == 0) {
        meta h;
        memcpy(&h, data + 2, std::min<size_t>(sizeof h, size - 2));
        fuzz_check(checked_size >= sizeof h && h.num_image >= 1 && h.num_image <= fw_max_images, "a bad count passed");
        fuzz_check(fw_has_package_magic(h), "a bad magic passed");
    }
    fuzz_check(__atomic_load_n(&progress, __ATOMIC_RELAXED) >= 0, "progress below zero");
    return 0;
}
