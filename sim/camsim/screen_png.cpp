// camsim screen: the display memory as a PNG a person can look at.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camsim.h"
#include "error_pictures.h"
#include "full_io.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

// Rows of 8-bit RGB from the display's ARGB8888 words.
std::vector<unsigned char> rgb_rows(const std::vector<unsigned char>& display)
{
    // display must hold at least four bytes per pixel. For each pixel, byte 2 goes to red, 1 to
    // green and 0 to blue, and byte 3 is dropped, so 10 20 30 FF gives RGB 30 20 10.
    std::vector<unsigned char> rgb(size_t(screen_width) * screen_height * 3);
    for (size_t pixel = 0; pixel < size_t(screen_width) * screen_height; ++pixel) {
        rgb[3 * pixel] = display[4 * pixel + 2];
        rgb[3 * pixel + 1] = display[4 * pixel + 1];
        rgb[3 * pixel + 2] = display[4 * pixel];
    }
    return rgb;
}

// Owns libpng's write and info structs. The destructor passes info only once it has been created,
// and copying is deleted so the structs are destroyed once.
struct png_writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer() { png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr); }
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
    ~png_writer() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// libpng reports errors by longjmp; this function holds no object with a destructor between
// the setjmp and the writes, so none is skipped.
bool write_png(FILE* file, const std::vector<unsigned char>& rgb)
{
    png_writer writer;
    if (writer.png == nullptr || (writer.info = png_create_info_struct(writer.png)) == nullptr)
        return false;
    std::vector<png_bytep> rows(screen_height);
    // Each row pointer addresses screen_width * 3 bytes of rgb, which must outlive the writes.
    for (uint32_t y = 0; y < screen_height; ++y)
        rows[y] = const_cast<png_bytep>(rgb.data() + size_t(y) * screen_width * 3);
    // A libpng error jumps back here with a nonzero value and returns false, and writer's
    // destructor then frees the structs.
    if (setjmp(png_jmpbuf(writer.png)) != 0)
        return false;
    png_init_io(writer.png, file);
    png_set_IHDR(writer.png, writer.info, screen_width, screen_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    png_write_image(writer.png, rows.data());
    png_write_end(writer.png, nullptr);
    return true;
}

}  // namespace

int camera_screen(const std::string& root, const std::string& png_path)
{
    std::vector<unsigned char> display(screen_bytes);
    {
        const UniqueFd memory(open((root + "/dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
        // display_memory_address is a byte offset into the root's dev/mem, and a short read fails
        // just like an error.
        if (!memory || lseek(memory.get(), static_cast<off_t>(display_memory_address), SEEK_SET) < 0 ||
            read_full(memory.get(), display.data(), display.size()) != static_cast<ssize_t>(display.size()))
            return fail("%s: cannot read the display memory: %s", root.c_str(), strerror(errno));
    }
    // The "e" in "wbe" opens the file close-on-exec, a glibc extension.
    UniqueFile file(fopen(png_path.c_str(), "wbe"));
    if (!file)
        return fail("%s: %s", png_path.c_str(), strerror(errno));
    // release hands the FILE to fclose, so it is closed only once and a failing final flush is
    // reported.
    if (!write_png(file.get(), rgb_rows(display)) || fclose(file.release()) != 0)
        return fail("%s: cannot write the picture", png_path.c_str());
    return 0;
}
