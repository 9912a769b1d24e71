// The full-screen pictures the recovery shows, and the display they are shown on.
//
// A picture is 720 x 480 pixels, row after row from the top left, 4 bytes a pixel: the
// little-endian word 0xAARRGGBB, so blue, green, red and alpha (0xFF) in memory order: the
// framebuffer's ARGB8888 format. The display memory holds one picture at physical address
// 0x96000000.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t screen_width = 720;
constexpr uint32_t screen_height = 480;
constexpr uint64_t screen_bytes = uint64_t(screen_width) * screen_height * 4;
constexpr uint64_t display_memory_address = 0x96000000;

// Writes the five pictures into the root directory of a camera.
[[nodiscard]] bool write_error_pictures(const std::string& root);

// Writes what the camera's display memory holds as a PNG file. 0, or camsim's failure status.
int camera_screen(const std::string& root, const std::string& png_path);
