/*
 * Draws the recovery's error screens into a camera root as raw pictures. Each entry of the text
 * table is drawn on a canvas filled with its background colour, with a rule near the top and
 * bottom and three centred lines of text from a 5 x 7 dot font, then turned into bytes and written
 * under that entry's file name.
 */
#include "error_pictures.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "file_tree.h"

namespace {

// A 5 x 7 glyph: one row a byte, the leftmost column in bit 4.
struct glyph {
    char character;
    std::array<uint8_t, 7> rows;
};

constexpr glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

constexpr int glyph_width = 5;
constexpr int glyph_height = 7;

struct picture_text {
    const char* file;
    uint32_t background;  // 0xAARRGGBB
    const char* headline;
    const char* hint;
};

constexpr picture_text pictures[] = {
    {"fw_gui_rimage_card_err.raw", 0xFF8A1C1C, "SD CARD ERROR", "INSERT A CARD AND TRY AGAIN"},
    {"fw_gui_rimage_damaged_fw.raw", 0xFF7A3E00, "DAMAGED FIRMWARE", "THE FIRMWARE FILE CANNOT BE READ"},
    {"fw_gui_rimage_no_fw.raw", 0xFF1C3F8A, "NO FIRMWARE", "PUT THE FIRMWARE FILE ON THE CARD"},
    {"fw_gui_rimage_init_fail.raw", 0xFF5A1C7A, "UPDATE FAILED", "THE FIRMWARE COULD NOT BE WRITTEN"},
    {"fw_gui_upgrade_error.raw", 0xFFB00020, "UPGRADE ERROR", "DO NOT SWITCH OFF - CALL SERVICE"},
};

constexpr uint32_t text_colour = 0xFFFFFFFF;
constexpr uint32_t hint_colour = 0xFFE0E0E0;

const glyph* glyph_of(char c)
{
    for (const glyph& g : font)
        if (g.character == c)
            return &g;
    // Any character not in the font, such as a space or a lower-case letter, gets no glyph and
    // leaves a blank cell the width of one glyph.
    return nullptr;  // a blank
}

class canvas {
public:
    explicit canvas(uint32_t background)
        : pixels_(size_t(screen_width) * screen_height, background)
    {
    }

    // Clips at the right and bottom screen edges, so a square that runs past them is cut short and
    // never written outside the pixel vector.
    void fill(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour)
    {
        for (uint32_t row = y; row < y + height && row < screen_height; ++row)
            for (uint32_t column = x; column < x + width && column < screen_width; ++column)
                pixels_[size_t(row) * screen_width + column] = colour;
    }

    // One line of text centred across the screen, each glyph dot a `scale`-pixel square.
    void text(std::string_view line, uint32_t top, uint32_t scale, uint32_t colour)
    {
        // Each glyph takes five dots plus one dot of gap. The width drops the gap after the last
        // glyph: "SD CARD ERROR" at scale 7 gives advance 42, width 13 * 42 - 7 = 539 and left
        // (720 - 539) / 2 = 90.
        const uint32_t advance = (glyph_width + 1) * scale;
        const uint32_t width = uint32_t(line.size()) * advance - scale;
        // A line wider than the screen starts at the left edge, and fill clips whatever runs past
        // the right edge.
        uint32_t left = width < screen_width ? (screen_width - width) / 2 : 0;
        for (const char c : line) {
            if (const glyph* g = glyph_of(c))
                draw(*g, left, top, scale, colour);
            left += advance;
        }
    }

    std::string bytes() const
    {
        // Byte b of each pixel takes bits 8b to 8b + 7, so 0xFF8A1C1C is stored as 1C 1C 8A FF:
        // blue, green, red, alpha, the little-endian order the display expects.
        std::string out(pixels_.size() * 4, '\0');
        for (size_t i = 0; i < pixels_.size(); ++i)
            for (int b = 0; b < 4; ++b)
                out[4 * i + size_t(b)] = static_cast<char>(pixels_[i] >> (8 * b));
        return out;
    }

private:
    void draw(const glyph& g, uint32_t left, uint32_t top, uint32_t scale, uint32_t colour)
    {
        for (int row = 0; row < glyph_height; ++row)
            for (int column = 0; column < glyph_width; ++column)
                if ((g.rows[size_t(row)] >> (glyph_width - 1 - column)) & 1)
                    fill(left + uint32_t(column) * scale, top + uint32_t(row) * scale, scale, scale, colour);
    }

    std::vector<uint32_t> pixels_;
};

std::string draw_picture(const picture_text& p)
{
    canvas c(p.background);
    // This rule and the one at screen_height - 66 are 6 pixels thick, with a 40-pixel margin on
    // each side, and frame the three text lines at 150, 270 and 380.
    c.fill(40, 60, screen_width - 80, 6, text_colour);
    c.text(p.headline, 150, 7, text_colour);
    c.text(p.hint, 270, 3, hint_colour);
    c.text(p.file, 380, 2, hint_colour);
    c.fill(40, screen_height - 66, screen_width - 80, 6, text_colour);
    return c.bytes();
}

}  // namespace

bool write_error_pictures(const std::string& root)
{
    for (const picture_text& p : pictures) {
        // The font has only capitals, so the name shown on screen is upper-cased; otherwise every
        // letter would draw blank. The file itself keeps the table's lower-case name.
        std::string file = p.file;
        for (char& c : file)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        picture_text shown = p;
        // shown.file points into the local string, which stays alive until draw_picture has
        // finished with it in this pass of the loop.
        shown.file = file.c_str();
        // The first failed write ends the loop, and pictures already written stay in the root.
        if (!write_text_file(root + "/" + p.file, draw_picture(shown)))
            return false;
    }
    return true;
}
