/*
 * Builds a firmware package laid out as a meta header, one image_entry per image, then the image
 * bytes back to back. write_package validates the request, sizes each image with stat to lay out
 * the offsets, and seeks past the header area. It then copies the images while computing each
 * CRC-32, and only then writes the header and table with pwrite. Output goes to OUT.partial and is
 * renamed over OUT once synced, so OUT never holds a partial package. Errors come back as false
 * with the message in `why`.
 */
#include "package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "full_io.h"
#include "fw_crc32.h"
#include "fw_package.h"
#include "unique_fd.h"

namespace {

// Copy buffer size, 1 MiB.
constexpr size_t piece_size = 1 << 20;

// Sets why and returns false, so callers can return its result directly.
bool fail(std::string& why, const std::string& text)
{
    why = text;
    return false;
}

bool fail_errno(std::string& why, const std::string& what)
{
    return fail(why, what + ": " + strerror(errno));
}

bool check_text(const std::string& text, size_t longest, const char* what, std::string& why)
{
    // longest is the field size less one, so a zero terminator always fits; e.g. a 16-byte field
    // takes at most 15 characters.
    if (text.size() > longest)
        return fail(
            why, std::string(what) + " \"" + text + "\" is longer than " + std::to_string(longest) + " characters");
    return true;
}

bool check_request(const package_request& request, std::string& why)
{
    if (request.magic != "QRN" && request.magic != "KRX5")
        return fail(why, "the magic must be QRN or KRX5");
    // Rejects both an empty image list and more images than the table can hold.
    if (request.images.empty() || request.images.size() > fw_max_images)
        return fail(why, "a package holds 1 to " + std::to_string(fw_max_images) + " images");
    // The bootloader version is stored in the header's reserved bytes.
    return check_text(request.project, sizeof meta::ver_proj - 1, "the project", why) &&
        check_text(request.user_version, sizeof meta::ver_user - 1, "the user version", why) &&
        check_text(request.date, sizeof meta::ver_date - 1, "the date", why) &&
        check_text(request.bootloader_version, sizeof meta::reserved - 1, "the bootloader version", why);
}

// Copies one image into the package and returns its checksum.
bool copy_image(int out, const std::string& path, uint64_t expected_size, uint32_t& crc, std::string& why)
{
    const UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return fail_errno(why, path);
    std::vector<unsigned char> piece(piece_size);
    crc = fw_crc32_start;
    uint64_t copied = 0;
    for (;;) {
        const ssize_t n = read_full(in.get(), piece.data(), piece.size());
        if (n < 0)
            return fail_errno(why, path);
        if (n == 0)
            break;
        // n is at most piece_size (1 MiB), so it fits the int the CRC update takes.
        crc = fw_crc32_update(crc, piece.data(), static_cast<int>(n));
        if (!write_full(out, piece.data(), static_cast<size_t>(n)))
            return fail_errno(why, "writing the package");
        copied += static_cast<uint64_t>(n);
    }
    // The table already holds the size from stat, so a file that grew or shrank since then would
    // make the table wrong.
    if (copied != expected_size)
        return fail(why, path + " changed while it was packed");
    return true;
}

meta header_of(const package_request& request)
{
    meta header;
    // Zeroing first pads every text field with zeros after its characters.
    memset(&header, 0, sizeof header);
    memcpy(header.magic, request.magic.data(), request.magic.size());
    memcpy(header.ver_user, request.user_version.data(), request.user_version.size());
    memcpy(header.ver_proj, request.project.data(), request.project.size());
    memcpy(header.ver_date, request.date.data(), request.date.size());
    memcpy(header.reserved, request.bootloader_version.data(), request.bootloader_version.size());
    header.num_image = static_cast<uint32_t>(request.images.size());
    return header;
}

}  // namespace

std::string package_bootloader_version(const meta& header)
{
    // Reads at most size - 1 bytes, so a reserved field with no zero still gives a bounded string.
    return std::string(reinterpret_cast<const char*>(header.reserved),
        strnlen(reinterpret_cast<const char*>(header.reserved), sizeof header.reserved - 1));
}

bool write_package(const std::string& out, const package_request& request, std::string& why)
{
    if (!check_request(request, why))
        return false;
    meta header = header_of(request);
    std::vector<image_entry> table(request.images.size());
    // Image data starts right after the header and table; with two images the first offset is
    // sizeof(meta) + 2 * sizeof(image_entry).
    uint64_t offset = sizeof header + table.size() * sizeof(image_entry);
    for (size_t i = 0; i < request.images.size(); ++i) {
        struct stat st;
        if (stat(request.images[i].c_str(), &st) != 0)
            return fail_errno(why, request.images[i]);
        if (!S_ISREG(st.st_mode))
            return fail(why, request.images[i] + ": not a regular file");
        memset(&table[i], 0, sizeof table[i]);
        table[i].size = static_cast<uint32_t>(st.st_size);
        table[i].offset = static_cast<uint32_t>(offset);
        // Each entry's magic is derived from its index.
        table[i].magic = fw_entry_magic(static_cast<uint32_t>(i));
        offset += static_cast<uint64_t>(st.st_size);
        // Checked after each image, so the end of data stays within 32 bits, which also bounds the
        // size and offset casts above.
        if (offset > UINT32_MAX)
            return fail(why, "the images do not fit a package: offsets are 32-bit");
    }

    const std::string temporary = out + ".partial";
    // O_TRUNC, not O_EXCL, so a stale .partial is simply overwritten.
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return fail_errno(why, out + ": cannot be written");
    const off_t data_start = static_cast<off_t>(sizeof header + table.size() * sizeof(image_entry));
    // Leaves the header and table area to be filled in by pwrite once every CRC is known.
    bool ok = lseek(fd.get(), data_start, SEEK_SET) == data_start;
    for (size_t i = 0; ok && i < request.images.size(); ++i) {
        uint32_t crc = 0;
        ok = copy_image(fd.get(), request.images[i], table[i].size, crc, why);
        table[i].crc32 = crc;
    }
    // The header and table go in last, once every checksum is known.
    ok = ok &&
        ((pwrite(fd.get(), &header, sizeof header, 0) == ssize_t(sizeof header) &&
             pwrite(fd.get(), table.data(), table.size() * sizeof(image_entry), sizeof header) ==
                 ssize_t(table.size() * sizeof(image_entry)) &&
             fsync(fd.get()) == 0 && fd.close() == 0) ||
            fail_errno(why, out + ": cannot be written"));
    // OUT is replaced only after the data is synced and closed.
    if (ok && rename(temporary.c_str(), out.c_str()) != 0)
        ok = fail_errno(why, out);
    // Any failure, including a failed rename, removes the temporary file so no .partial is left
    // behind.
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}
