/*
 * Shows a raw full-screen picture. show opens the framebuffer, /dev/mem and the picture file, maps
 * the display memory at its physical address, reads the picture straight into it and hands the
 * mapped address to the driver in one show request. fw_show_picture chooses the file by display
 * type through gui_file, while fw_show_upgrade_error always uses the upgrade error picture. Each
 * caller keeps its own static request record.
 */
#include "fw_screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cstdio>

#include "full_io.h"
#include "mapped_region.h"
#include "unique_fd.h"

namespace {

constexpr uint32_t screen_width = 720;
constexpr uint32_t screen_height = 480;
constexpr uint32_t bytes_per_pixel = 4;
constexpr size_t picture_bytes = size_t(screen_width) * screen_height * bytes_per_pixel;  // 1382400
constexpr off_t display_memory = 0x96000000;
constexpr size_t display_memory_size = 0x500000;
constexpr char upgrade_error_picture[] = "/fw_gui_upgrade_error.raw";

// The request code must match the Linux ioctl encoding: the write direction in bit 30, the 40-byte
// record size from bit 16, type 't' and number 15.
static_assert(fb_show_request_code == ((1ul << 30) | (sizeof(fb_show_request) << 16) | ('t' << 8) | 15));
// One picture of 1382400 bytes must fit in the 5242880 mapped bytes.
static_assert(picture_bytes <= display_memory_size);

// Copies the picture into display memory and asks the driver to show it. Each step runs only
// when those before it worked; whatever was opened is released on the way out.
void show(const char* picture, fb_show_request& request)
{
    const UniqueFd framebuffer(open("/dev/fb0", O_RDWR | O_CLOEXEC));
    if (!framebuffer) {
        printf("/dev/fb open failed. \n");
        return;
    }
    const UniqueFd memory(open("/dev/mem", O_RDWR | O_CLOEXEC));
    if (!memory) {
        printf("/dev/mem open failed. \n");
        return;
    }
    const UniqueFd file(open(picture, O_RDONLY | O_CLOEXEC));
    if (!file) {
        printf("%s open failed. \n", picture);
        return;
    }
    const MappedRegion display(
        mmap(nullptr, display_memory_size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), display_memory),
        display_memory_size);
    if (!display) {
        printf("mmap failed. \n");
        return;
    }
    // A short picture is shown as far as it goes.
    if (read_full(file.get(), display.get(), picture_bytes) < 0) {
        printf("read failed. \n");
        return;
    }
    // The driver gets the mapping's address cut to 32 bits, in both buffer fields. line_bytes is
    // 720 * 4 = 2880.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(display.get()));
    request = {screen_width * bytes_per_pixel, 1, 1, 0, address, address, 0, screen_width, 0, screen_height};
    (void)ioctl(framebuffer.get(), fb_show_request_code, &request);
}

}  // namespace

extern "C" const char* const gui_file[6] = {
    nullptr,
    nullptr,
    "/fw_gui_rimage_card_err.raw",
    "/fw_gui_rimage_damaged_fw.raw",
    "/fw_gui_rimage_no_fw.raw",
    "/fw_gui_rimage_init_fail.raw",
};

extern "C" int fw_show_picture(int type)
{
    static fb_show_request request;
    printf("Display Type : %d\n", type);
    // Types 0 and 1 have no picture, so they return -1 like any type out of range. Type 4, for
    // example, shows the no-firmware picture.
    if (type < 0 || type > 5 || gui_file[type] == nullptr)
        return -1;
    show(gui_file[type], request);
    return 0;
}

extern "C" int fw_show_upgrade_error(void)
{
    static fb_show_request request;
    show(upgrade_error_picture, request);
    return 0;
}
