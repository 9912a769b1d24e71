// ubiformat, ubiattach, ubidetach and ubimkvol on the simulated UBI devices. A UBI device's
// state lives on its MTD device: a header page naming its volume, then the volume's files as a
// tar archive. Attaching makes the nodes /dev/ubiN (text: the MTD device) and /dev/ubiN_0
// (text: the MTD device and the volume's name); detaching removes them.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "standin.h"
#include "tool_options.h"
#include "unique_file.h"

namespace {

constexpr char device_directory[] = "/dev";

// Records what read_state finds on a device's first page. formatted and erased can both be false,
// which the tools treat as a device that is not UBI.
struct ubi_state {
    bool formatted = false;  // a header page (else an erased first page, or garbage)
    bool erased = false;
    std::string volume;  // empty: no volume
};

// Reads only the first page. A failed or short read leaves every field at its default, so a
// missing or undersized device reads as neither formatted nor erased. The volume name runs from
// after "\nvolume " up to the next newline.
ubi_state read_state(const std::string& device)
{
    ubi_state state;
    std::vector<unsigned char> page(nand_page);
    if (!read_bytes_at(device, 0, page) || page.size() != nand_page)
        return state;
    state.erased = std::all_of(page.begin(), page.end(), [](unsigned char b) { return b == 0xFF; });
    const std::string text(page.begin(), page.end());
    if (text.compare(0, sizeof ubi_header_text - 1, ubi_header_text) != 0)
        return state;
    state.formatted = true;
    const size_t at = text.find("\nvolume ");
    if (at != std::string::npos) {
        const size_t start = at + 8;
        state.volume = text.substr(start, text.find('\n', start) - start);
    }
    return state;
}

// Gives an empty string for a missing or unreadable file, which callers read as "no device".
std::string text_of(const std::string& path)
{
    std::vector<unsigned char> bytes;
    return read_whole_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// A node appears whole: files under /dev keep the size they are created with, so the node is
// written beside the camera's state and moved into place.
bool make_node(const std::string& path, const std::string& text)
{
    // The staged name is the node's last path component, so /dev/ubi0_0 is staged as
    // /.camsim/node-ubi0_0. The stream is closed before the rename so that its bytes are in the
    // file first.
    const std::string staged = "/.camsim/node-" + path.substr(path.rfind('/') + 1);
    UniqueFile file(fopen(staged.c_str(), "we"));
    if (!file)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    return fclose(file.release()) == 0 && written && rename(staged.c_str(), path.c_str()) == 0;
}

// The UBI device node attached to `device` ("/dev/ubi2"), or empty.
std::string attached_node(const std::string& device)
{
    std::string found;
    DIR* dir = opendir(device_directory);
    if (dir == nullptr)
        return found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only ubiN nodes hold the MTD device on their first line. Volume nodes such as ubi0_0 are
        // skipped by their underscore. If several nodes name the device, the last one read wins.
        if (name.rfind("ubi", 0) != 0 || name.find('_') != std::string::npos)
            continue;
        const std::string node = std::string(device_directory) + "/" + name;
        if (first_line(text_of(node)) == device)
            found = node;
    }
    closedir(dir);
    return found;
}

// Pads the bytes with 0xFF, the erased value, up to the device's full size, so no earlier contents
// survive behind them. Bytes longer than the device fail before anything is written.
bool erase_and_write(const std::string& device, const std::vector<unsigned char>& bytes)
{
    uint64_t size = 0;
    if (!file_size(device, size) || bytes.size() > size)
        return false;
    std::vector<unsigned char> image(size, 0xFF);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return write_bytes_at(device, 0, image);
}

}  // namespace

int run_ubiformat(const standin_arguments& arguments, std::string& reason)
{
    // -f, -o, -S, -s, -O and -x take values. Every other letter, -y included, is read as a flag.
    const tool_options options = read_options(arguments, "foSsOx");
    if (!options.error.empty() || options.positional.size() != 1)
        return tool_error("ubiformat", reason, "usage: ubiformat DEVICE [-y] [-f FILE -o OFFSET -S SIZE]");
    const std::string& device = options.positional[0];
    uint64_t device_bytes = 0;
    if (!file_size(device, device_bytes))
        return tool_error("ubiformat", reason, "cannot open " + device);
    if (!attached_node(device).empty())
        return tool_error("ubiformat", reason, device + " is attached to UBI: detach it first");
    // Without -f, the device is erased and given a header that names no volume, so a later
    // ubiattach finds it formatted and without a volume.
    if (!options.has("-f")) {
        if (!erase_and_write(device, ubi_header_page("")))
            return tool_error("ubiformat", reason, "cannot write " + device);
        return 0;
    }
    uint64_t offset = 0, size = 0, file_bytes = 0;
    const std::string file = options.value("-f");
    if (!file_size(file, file_bytes))
        return tool_error("ubiformat", reason, "cannot open " + file);
    // -o defaults to 0 and -S to the whole file. For example, a 4096-byte file with -o 1024 and no
    // -S gives size 4096, which then fails the bounds check below.
    if (!parse_number(options.has("-o") ? options.value("-o") : "0", offset) ||
        !parse_number(options.has("-S") ? options.value("-S") : std::to_string(file_bytes), size))
        return tool_error("ubiformat", reason, "bad -o or -S value");
    // offset is checked first, so the size test can subtract instead of computing offset + size,
    // which could overflow.
    if (offset > file_bytes || size > file_bytes - offset)
        return tool_error("ubiformat", reason, "the image ends before offset + size");
    std::vector<unsigned char> image(size);
    if (!read_bytes_at(file, offset, image) || image.size() != size)
        return tool_error("ubiformat", reason, "cannot read " + file);
    if (image.size() < sizeof ubi_header_text - 1 ||
        memcmp(image.data(), ubi_header_text, sizeof ubi_header_text - 1) != 0)
        return tool_error("ubiformat", reason, "bad UBI image");
    if (image.size() > device_bytes)
        return tool_error("ubiformat", reason, "the image is larger than " + device);
    if (!erase_and_write(device, image))
        return tool_error("ubiformat", reason, "cannot write " + device);
    return 0;
}

int run_ubiattach(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "pdm");
    uint64_t number = 0;
    if (!options.error.empty() || !options.has("-p") || !options.has("-d") ||
        !parse_number(options.value("-d"), number))
        return tool_error("ubiattach", reason, "usage: ubiattach -p MTD_DEVICE -d UBI_NUMBER");
    const std::string device = options.value("-p");
    uint64_t device_bytes = 0;
    if (!file_size(device, device_bytes))
        return tool_error("ubiattach", reason, "cannot open " + device);
    // The node number comes from -d: "-d 2" makes /dev/ubi2.
    const std::string node = std::string(device_directory) + "/ubi" + std::to_string(number);
    // Both refusals come before any write: the device must have no node yet, and the requested
    // number must be free.
    if (!attached_node(device).empty())
        return tool_error("ubiattach", reason, device + " is already attached");
    if (access(node.c_str(), F_OK) == 0)
        return tool_error("ubiattach", reason, "UBI device " + std::to_string(number) + " already exists");
    ubi_state state = read_state(device);
    // A first page that is neither a header nor all 0xFF is refused.
    if (!state.formatted && !state.erased)
        return tool_error("ubiattach", reason, device + " is not a UBI device");
    // An empty flash is formatted on attach, as the UBI driver does.
    if (!state.formatted && !write_bytes_at(device, 0, ubi_header_page("")))
        return tool_error("ubiattach", reason, "cannot write " + device);
    // The node text is the device path and a newline, which attached_node later compares through
    // first_line.
    if (!make_node(node, device + "\n"))
        return tool_error("ubiattach", reason, "cannot create " + node);
    if (!state.volume.empty() && !make_node(node + "_0", device + "\n" + state.volume + "\n"))
        return tool_error("ubiattach", reason, "cannot create " + node + "_0");
    return 0;
}

int run_ubidetach(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "pdm");
    if (!options.error.empty() || !options.has("-p"))
        return tool_error("ubidetach", reason, "usage: ubidetach -p MTD_DEVICE");
    const std::string node = attached_node(options.value("-p"));
    if (node.empty())
        return tool_error("ubidetach", reason, options.value("-p") + " is not attached");
    // The volume node may not exist, so its unlink result is ignored. Only failure to remove the
    // ubiN node fails the tool.
    unlink((node + "_0").c_str());
    if (unlink(node.c_str()) != 0)
        return tool_error("ubidetach", reason, "cannot remove " + node);
    return 0;
}

int run_ubimkvol(const standin_arguments& arguments, std::string& reason)
{
    // -N, -s, -S and -n take values. -m is read as a flag and is not required.
    const tool_options options = read_options(arguments, "NsSn");
    if (!options.error.empty() || options.positional.size() != 1 || !options.has("-N"))
        return tool_error("ubimkvol", reason, "usage: ubimkvol UBI_DEVICE -m -N NAME");
    const std::string& node = options.positional[0];
    // The device path is the first line of the node as ubiattach wrote it. A missing or empty node
    // gives an empty path.
    const std::string device = first_line(text_of(node));
    if (device.empty())
        return tool_error("ubimkvol", reason, node + " is not a UBI device");
    // A volume is refused if the device header already names one or the ubiN_0 node exists.
    if (!read_state(device).volume.empty() || access((node + "_0").c_str(), F_OK) == 0)
        return tool_error("ubimkvol", reason, "a volume exists on " + node);
    // The new volume is empty: nothing of an earlier archive stays behind its header.
    uint64_t device_bytes = 0;
    if (!file_size(device, device_bytes) || device_bytes < 2 * nand_page)
        return tool_error("ubimkvol", reason, "cannot open " + device);
    std::vector<unsigned char> header = ubi_header_page(options.value("-N"));
    // Only the first two pages are written. Pages beyond them keep their contents.
    header.resize(2 * nand_page, 0xFF);
    if (!write_bytes_at(device, 0, header))
        return tool_error("ubimkvol", reason, "cannot write " + device);
    // Holds the device path and then the name: the same two lines ubiattach writes when it finds a
    // named volume.
    if (!make_node(node + "_0", device + "\n" + options.value("-N") + "\n"))
        return tool_error("ubimkvol", reason, "cannot create " + node + "_0");
    return 0;
}
