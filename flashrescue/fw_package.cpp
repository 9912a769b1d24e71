// Reading the header, image table and version texts of a firmware package.
#include "fw_package.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "full_io.h"
#include "fw_report.h"
#include "unique_fd.h"

namespace {

// Every header read must deliver all 64 bytes, so a file shorter than that is a read error.
constexpr size_t header_size = sizeof(meta);
// Room for the longest text a getter copies: ver_proj, "_DSP_X_", ver_date and a terminator.
constexpr size_t fw_version_text_size = sizeof meta::ver_proj + sizeof meta::ver_date + 8;

// The header with the terminating byte of each version text forced to zero.
struct version_texts {
    char user[sizeof meta::ver_user];
    char proj[sizeof meta::ver_proj];
    char date[sizeof meta::ver_date];
};

version_texts terminated_texts(const meta& header)
{
    version_texts texts;
    memcpy(texts.user, header.ver_user, sizeof texts.user);
    memcpy(texts.proj, header.ver_proj, sizeof texts.proj);
    memcpy(texts.date, header.ver_date, sizeof texts.date);
    // The last byte of each field is forced to zero, so user keeps at most 7 characters and proj
    // and date at most 15, and strlen and %s stop inside the field even when the package fills
    // every byte.
    texts.user[sizeof texts.user - 1] = '\0';
    texts.proj[sizeof texts.proj - 1] = '\0';
    texts.date[sizeof texts.date - 1] = '\0';
    return texts;
}

// Copies `text` into the caller's buffer when it has room for it and its terminator.
bool copy_if_room(const char* text, char* buf, int len)
{
    const size_t length = strlen(text);
    // A buffer whose len equals the text length has no room for the terminator: "V1.00" needs len
    // 6 or more. When the copy is refused, buf is not written.
    if (buf == nullptr || len <= 0 || static_cast<size_t>(len) < length + 1)
        return false;
    memcpy(buf, text, length + 1);
    return true;
}

}  // namespace

bool fw_package_path(const char* name, char (&path)[fw_path_size])
{
    // A name with a slash is used as it is, while "fw.bin" becomes "/mnt/mmc/fw.bin". snprintf
    // returns the length it wanted, so 1024 or more means the path was cut.
    const int n = strchr(name, '/') != nullptr ? snprintf(path, sizeof path, "%s", name)
                                               : snprintf(path, sizeof path, "%s/%s", fw_card_directory, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

bool fw_has_package_magic(const meta& header)
{
    // Four bytes are compared, so "QRN" matches only together with the zero byte after it.
    return memcmp(header.magic, "QRN", 4) == 0 || memcmp(header.magic, "KRX5", 4) == 0;
}

extern "C" int fw_get_meta_header(const char* path, meta* meta_out)
{
    if (path == nullptr || meta_out == nullptr) {
        FW_REPORT("fw_get_meta_header(): filepath or meta is NULL \n");
        return -1;
    }
    char file[fw_path_size];
    const bool fits = fw_package_path(path, file);
    // A path that did not fit is never opened: fd stays invalid and the cut path is reported as an
    // open error.
    const UniqueFd fd(fits ? open(file, O_RDONLY | O_CLOEXEC) : -1);
    if (!fd) {
        FW_REPORT("fw_get_meta_header(): open error! (%s) \n", file);
        return -1;
    }
    if (read_full(fd.get(), meta_out, header_size) != static_cast<ssize_t>(header_size)) {
        FW_REPORT("fw_get_meta_header(): read error! (%s, sz=%d) \n", file, static_cast<int>(header_size));
        return -1;
    }
    return 0;
}

extern "C" int fw_get_info(const char* path, meta* meta_out, image_entry* table_out, uint32_t* count_out)
{
    if (path == nullptr) {
        FW_REPORT("fw_get_info(): filepath is NULL \n");
        return -1;
    }
    char file[fw_path_size];
    const bool fits = fw_package_path(path, file);
    const UniqueFd fd(fits ? open(file, O_RDONLY | O_CLOEXEC) : -1);
    if (!fd) {
        FW_REPORT("fw_get_info(): open error! (%s) \n", file);
        return -1;
    }
    meta local;
    // Without meta_out the header is still read into a local copy, both for num_image and to move
    // the file position to the table.
    meta* header = meta_out != nullptr ? meta_out : &local;
    if (read_full(fd.get(), header, header_size) != static_cast<ssize_t>(header_size))
        return -1;
    // Without count_out only the header is read, and the table is left as it was.
    if (count_out == nullptr)
        return 0;
    const uint32_t count = header->num_image;
    *count_out = count;
    if (table_out == nullptr || count == 0)
        return 0;
    // count_out already holds the bad count when this fails. The check keeps the read within the
    // 15 entries the caller has room for.
    if (count > fw_max_images) {
        FW_REPORT(
            "fw_get_info(): num_image is invalid (%d/%d) \n", static_cast<int>(count), static_cast<int>(fw_max_images));
        return -1;
    }
    // The table follows the header directly, so it is read from where the header read stopped, at
    // most 15 * 24 = 360 bytes.
    const size_t table_size = count * sizeof(image_entry);
    return read_full(fd.get(), table_out, table_size) == static_cast<ssize_t>(table_size) ? 0 : -1;
}

namespace {

// The getters' common path: read the header, pick the text, copy it when the buffer has room.
// Reports carry the getter's name.
template <typename PickText>
int copy_version_text(const char* function, const char* path, char* buf, int len, PickText pick_text)
{
    // __LINE__ in these reports is a line of this template, so only the function name tells the
    // getters apart.
    meta header;
    if (fw_get_meta_header(path, &header) != 0) {
        fw_report(function, __LINE__, "%s(): fw_get_meta_header() failed \n", function);
        return -1;
    }
    char text[fw_version_text_size];
    // Every picked text fits: the longest, the full version, is 15 + 7 + 15 characters and a
    // terminator, 38 of the 40 bytes.
    pick_text(terminated_texts(header), text);
    if (!copy_if_room(text, buf, len)) {
        fw_report(function, __LINE__, "%s(): buf is not enough! \n", function);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int fw_get_ver_user(const char* path, char* buf, int len)
{
    return copy_version_text(__func__, path, buf, len,
        [](const version_texts& texts, char* text) { snprintf(text, fw_version_text_size, "%s", texts.user); });
}

extern "C" int fw_get_ver_proj(const char* path, char* buf, int len)
{
    return copy_version_text(__func__, path, buf, len,
        [](const version_texts& texts, char* text) { snprintf(text, fw_version_text_size, "%s", texts.proj); });
}

extern "C" int fw_get_ver_date(const char* path, char* buf, int len)
{
    return copy_version_text(__func__, path, buf, len,
        [](const version_texts& texts, char* text) { snprintf(text, fw_version_text_size, "%s", texts.date); });
}

// ver_proj, "_DSP_X_", ver_date: room is the two texts, the seven joining characters and the
// terminator.
extern "C" int fw_get_ver_full(const char* path, char* buf, int len)
{
    // For proj "A10" and date "B7" the text is "A10_DSP_X_B7", and buf needs len 13.
    return copy_version_text(__func__, path, buf, len, [](const version_texts& texts, char* text) {
        snprintf(text, fw_version_text_size, "%s_DSP_X_%s", texts.proj, texts.date);
    });
}
