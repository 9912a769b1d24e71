// fwpack: firmware packages for the camera, on a firmware engineer's machine.
//
//   fwpack create OUT --project P --user V --date D [--bootloader B] [--magic QRN|KRX5] IMAGE...
//   fwpack info PKG
//   fwpack verify PKG [--project P]
//   fwpack extract PKG N OUT
//
// Exit status: 0 success, 1 failure (the package is bad, a file cannot be read or written),
// 2 a bad command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "full_io.h"
#include "fw_package.h"
#include "fw_verify.h"
#include "package_writer.h"
#include "unique_fd.h"

namespace {

constexpr int bad_command_line = 2;

int usage(FILE* to)
{
    fprintf(to,
        "usage: fwpack create OUT --project P --user V --date D [--bootloader B] [--magic QRN|KRX5] IMAGE...\n"
        "       fwpack info PKG\n"
        "       fwpack verify PKG [--project P]\n"
        "       fwpack extract PKG N OUT\n"
        "\n"
        "create   packs 1 to 15 image files, in package order (image 0 is the kernel)\n"
        "info     prints the header, the version texts and the image table\n"
        "verify   checks the package as the camera does (magic, project, every checksum)\n"
        "extract  writes image N of the package to OUT\n"
        "\n"
        "Exit status: 0 success, 1 failure, 2 a bad command line.\n");
    return to == stdout ? 0 : bad_command_line;
}

int failure(const char* format, const std::string& detail)
{
    fprintf(stderr, "fwpack: ");
    fprintf(stderr, format, detail.c_str());
    fputc('\n', stderr);
    return 1;
}

// Package names without a slash would be looked up on the camera's card: here they are files
// of the working directory.
std::string local_path(const std::string& name)
{
    return name.find('/') == std::string::npos ? "./" + name : name;
}

int create(int argc, char** argv)
{
    if (argc < 3)
        return usage(stderr);
    const std::string out = argv[2];
    package_request request;
    bool project = false, user = false, date = false;
    int i = 3;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage(stderr);
        const std::string value = argv[++i];
        if (option == "--project") {
            request.project = value;
            project = true;
        } else if (option == "--user") {
            request.user_version = value;
            user = true;
        } else if (option == "--date") {
            request.date = value;
            date = true;
        } else if (option == "--bootloader") {
            request.bootloader_version = value;
        } else if (option == "--magic") {
            request.magic = value;
        } else {
            return usage(stderr);
        }
    }
    if (!project || !user || !date || i >= argc)
        return usage(stderr);
    request.images.assign(argv + i, argv + argc);
    // The camera compares versions over the package's own length: an empty one always matches,
    // and the installed bootloader would be kept.
    for (const std::string& image : request.images)
        if (request.bootloader_version.empty() && image.substr(image.rfind('/') + 1) == "bootloader.bin")
            return failure("%s: a bootloader image needs its version: --bootloader VERSION", image);
    std::string why;
    if (!write_package(out, request, why))
        return failure("%s", why);
    return 0;
}

// Text of a header field, shown whole even without a terminator.
std::string field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

int info(const std::string& package)
{
    meta header;
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    if (fw_get_info(local_path(package).c_str(), &header, table, &count) != 0)
        return failure("%s: cannot read the header and image table", package);
    printf("package       %s\n", package.c_str());
    printf("magic         %s\n", field(header.magic, sizeof header.magic).c_str());
    printf("user version  %s\n", field(header.ver_user, sizeof header.ver_user - 1).c_str());
    printf("project       %s\n", field(header.ver_proj, sizeof header.ver_proj).c_str());
    printf("date          %s\n", field(header.ver_date, sizeof header.ver_date - 1).c_str());
    printf("bootloader    %s\n", package_bootloader_version(header).c_str());
    printf("images        %u\n", count);
    printf("  #      offset        size  checksum    magic\n");
    for (uint32_t i = 0; i < count && i < fw_max_images; ++i)
        printf("  %-2u %10u  %10u  0x%08x  0x%08x%s\n", i, table[i].offset, table[i].size, table[i].crc32,
            table[i].magic, table[i].magic == fw_entry_magic(i) ? "" : " (wrong)");
    return 0;
}

int verify(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && strcmp(argv[3], "--project") == 0))
        return usage(stderr);
    const char* project = argc == 5 ? argv[4] : nullptr;
    const std::string package = local_path(argv[2]);
    const int result = fw_check_package(package.c_str(), project, true);
    fputc('\n', stderr);
    if (result != 0) {
        printf("%s: FAILED\n", argv[2]);
        return 1;
    }
    printf("%s: OK\n", argv[2]);
    return 0;
}

int extract(const std::string& package, const std::string& number, const std::string& out)
{
    char* end = nullptr;
    const unsigned long index = strtoul(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0')
        return usage(stderr);
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    const std::string path = local_path(package);
    if (fw_get_info(path.c_str(), nullptr, table, &count) != 0)
        return failure("%s: cannot read the header and image table", package);
    if (index >= count)
        return failure("%s", package + " holds " + std::to_string(count) + " images; there is no image " + number);
    const UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd to(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !to)
        return failure("%s", std::string(!in ? package : out) + ": " + strerror(errno));
    std::vector<unsigned char> piece(1 << 20);
    uint64_t left = table[index].size;
    off_t at = table[index].offset;
    while (left > 0) {
        const ssize_t n = pread(in.get(), piece.data(), left < piece.size() ? left : piece.size(), at);
        if (n <= 0)
            return failure("%s", package + ": image " + number + " reaches past the end of the file");
        if (!write_full(to.get(), piece.data(), static_cast<size_t>(n)))
            return failure("%s", out + ": " + strerror(errno));
        left -= static_cast<uint64_t>(n);
        at += n;
    }
    return to.close() == 0 ? 0 : failure("%s", out + ": " + strerror(errno));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help")
        return usage(stdout);
    if (verb == "create")
        return create(argc, argv);
    if (verb == "info" && argc == 3)
        return info(argv[2]);
    if (verb == "verify")
        return verify(argc, argv);
    if (verb == "extract" && argc == 5)
        return extract(argv[2], argv[3], argv[4]);
    return usage(stderr);
}
