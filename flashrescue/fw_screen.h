// Full-screen pictures on the camera's display: raw 720 x 480 x 4 files copied into the
// display memory, then shown by the framebuffer driver.
#pragma once

#include <cstdint>

extern "C" {
// Picture paths by display type (the negated result of the recovery); null: no picture.
extern const char* const gui_file[6];

// -1 for a type outside 0 to 5 or one without a picture; otherwise 0, even when the picture
// could not be shown (each failure is printed).
int fw_show_picture(int type);
// Shows "/fw_gui_upgrade_error.raw"; 0.
int fw_show_upgrade_error(void);
}

// The record the framebuffer driver's show request takes.
struct fb_show_request {
    uint32_t line_bytes;
    uint32_t word2;
    uint32_t word3;
    uint32_t word4;
    uint32_t buffer;
    uint32_t buffer_again;
    uint32_t word7;
    uint32_t width;
    uint32_t word9;
    uint32_t height;
};
static_assert(sizeof(fb_show_request) == 40);

constexpr unsigned long fb_show_request_code = 0x4028740F;  // write, type 't', number 15, 40 bytes
