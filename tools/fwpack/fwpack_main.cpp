// fwpack: firmware packages for the camera, on a firmware engineer's machine.
//
//   fwpack create OUT --project P --user V --date D [--bootloader B] [--magic QRN|KRX5]
//                 [--imagetab FILE] IMAGE...
//   fwpack info [--imagetab FILE] [--json] PKG
//   fwpack verify PKG [--project P] [--pubkey KEY] [--json]
//   fwpack extract PKG N OUT
//   fwpack keygen --key SECRET --pubkey PUBLIC
//   fwpack sign PKG --key SECRET [--comment TEXT]
//
// Options may stand anywhere after the command. Exit status: 0 success, 1 failure (the package
// is bad, a file cannot be read or written), 2 a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "camera_program.h"
#include "error_line.h"
#include "full_io.h"
#include "fw_package.h"
#include "fw_tables.h"
#include "fw_verify.h"
#include "json_writer.h"
#include "output_capture.h"
#include "package_signing.h"
#include "package_writer.h"
#include "unique_fd.h"

namespace {

// Exit status for a command line that cannot be run; failures of the work itself return 1.
constexpr int bad_command_line = 2;

// Help that was asked for goes to standard output and exits 0; help printed because no command was
// given goes to standard error and exits 2.
int usage(FILE* to)
{
    fprintf(to,
        "usage: fwpack create OUT --project P --user V --date D [--bootloader B] [--magic QRN|KRX5]\n"
        "                     [--imagetab FILE] IMAGE...\n"
        "       fwpack info [--imagetab FILE] [--json] PKG\n"
        "       fwpack verify PKG [--project P] [--pubkey KEY] [--json]\n"
        "       fwpack extract PKG N OUT\n"
        "       fwpack keygen --key SECRET --pubkey PUBLIC\n"
        "       fwpack sign PKG --key SECRET [--comment TEXT]\n"
        "       fwpack --help | --version\n"
        "\n"
        "create   packs 1 to 15 image files, in package order (image 0 is the kernel), or with\n"
        "         --imagetab in the order FILE (the camera's /etc/imagetab) lists their names; an\n"
        "         image named bootloader.bin needs --bootloader, its version\n"
        "info     prints the header, the version texts and the image table (with --imagetab,\n"
        "         the name each image goes to)\n"
        "verify   checks the package as the camera does (magic, project, every checksum); with\n"
        "         --pubkey, also its signature PKG.minisig, in the same pass\n"
        "--json   (info, verify) one JSON object on standard output instead of the text\n"
        "extract  writes image N of the package to OUT\n"
        "keygen   makes a key pair in minisign's formats: the secret key unencrypted, mode 0600;\n"
        "         neither file may exist already\n"
        "sign     writes PKG.minisig, a minisign signature of the package (prehashed, BLAKE2b-512);\n"
        "         TEXT is its trusted comment (default: timestamp, file name, \"hashed\")\n"
        "\n"
        "Options may stand anywhere after the command.\n"
        "Exit status: 0 success, 1 failure, 2 a bad command line.\n");
    return to == stdout ? 0 : bad_command_line;
}

// One "fwpack: " line through verror_line. It always returns 1, so commands can return it as their
// exit status, and bool helpers return failure(...) == 0, which is false.
__attribute__((format(printf, 1, 2))) int failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    verror_line("fwpack: ", "", format, arguments);
    va_end(arguments);
    return 1;
}

// A command line the command cannot take: one line that says why.
__attribute__((format(printf, 2, 3))) int bad_usage(const char* verb, const char* format, ...)
{
    // The verb is one of the fixed command names matched in main, so the prefix fits the 64 bytes.
    char prefix[64];
    snprintf(prefix, sizeof prefix, "fwpack %s: ", verb);
    va_list arguments;
    va_start(arguments, format);
    verror_line(prefix, " (fwpack --help)", format, arguments);
    va_end(arguments);
    return bad_command_line;
}

// What read_command_line gathered: positional keeps the order given, options maps each valued
// option to its one value, and good turns false at the first bad argument.
struct command_line {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;  // options without a value that were given
    const char* verb = "";
    bool good = true;
};

// The arguments after the verb: the options of `known` (each takes a value) and the flags of
// `known_flags` anywhere, the rest in order. A bad one is reported.
command_line read_command_line(int argc, char** argv, std::initializer_list<const char*> known,
    std::initializer_list<const char*> known_flags = {})
{
    command_line line;
    // main calls a command only when argc is at least 2, so argv[1] is the verb.
    line.verb = argv[1];
    // The loop stops at the first bad argument, so only one reason is printed.
    for (int i = 2; i < argc && line.good; ++i) {
        const std::string argument = argv[i];
        // Anything that does not start with two dashes is positional, including "-" and
        // single-dash words such as "-x".
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            line.positional.push_back(argument);
            continue;
        }
        bool listed = false;
        for (const char* option : known)
            listed = listed || argument == option;
        bool flag = false;
        for (const char* option : known_flags)
            flag = flag || argument == option;
        // Flags are matched first, take no value and may repeat. Any other listed option takes the
        // next argument, whatever it is: "--project --user" gives the project the text "--user".
        if (flag)
            line.flags.push_back(argument);
        else if (!listed)
            line.good = bad_usage(line.verb, "unknown option %s", argument.c_str()) == 0;
        else if (i + 1 >= argc)
            line.good = bad_usage(line.verb, "%s needs a value", argument.c_str()) == 0;
        else if (line.options.count(argument) != 0)
            line.good = bad_usage(line.verb, "%s is given twice", argument.c_str()) == 0;
        else
            line.options[argument] = argv[++i];
    }
    return line;
}

// Package names without a slash would be looked up on the camera's card: here they are files
// of the working directory.
std::string local_path(const std::string& name)
{
    // "pkg.bin" becomes "./pkg.bin"; "out/pkg.bin" is kept as it is.
    return name.find('/') == std::string::npos ? "./" + name : name;
}

// A package file that can be read: reported with the system's reason when not.
bool readable_package(const std::string& name, struct stat& st)
{
    // The checks run in the order that gives the most telling reason: a missing path with errno,
    // then a directory, then any other non-regular file such as a FIFO, then read permission. Each
    // failure is reported and turns into false.
    if (stat(name.c_str(), &st) != 0)
        return failure("%s: %s", name.c_str(), strerror(errno)) == 0;
    if (S_ISDIR(st.st_mode))
        return failure("%s: is a directory, not a package", name.c_str()) == 0;
    if (!S_ISREG(st.st_mode))
        return failure("%s: not a regular file", name.c_str()) == 0;
    if (access(name.c_str(), R_OK) != 0)
        return failure("%s: %s", name.c_str(), strerror(errno)) == 0;
    return true;
}

// Filled by fw_get_info; count comes from the file, so loops over entries also stop at
// fw_max_images.
struct package_table {
    meta header;
    image_entry entries[fw_max_images];
    uint32_t count;
};

// Same device and inode, so two spellings of one path, or two hard links to one file, count as the
// same; a path that cannot be stat'ed never matches.
bool same_file(const struct stat& a, const std::string& path)
{
    struct stat b;
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool has_flag(const command_line& line, const char* flag)
{
    for (const std::string& given : line.flags)
        if (given == flag)
            return true;
    return false;
}

std::string base_name(const std::string& path)
{
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0: "bootloader.bin" stays
    // whole, and "img/bootloader.bin" gives "bootloader.bin".
    return path.substr(path.rfind('/') + 1);
}

// The image names an image table (the camera's /etc/imagetab format) lists, in its order; false,
// reported, when it cannot be read or lists none.
bool read_image_names(const std::string& path, std::vector<std::string>& names)
{
    // One slot more than fw_max_images, with count starting at that capacity, so a table that
    // lists too many names can show up and be refused below.
    char* listed[fw_max_images + 1] = {};
    int count = fw_max_images + 1;
    const int result = fw_get_image_info_with_fit(path.c_str(), listed, &count);
    for (int i = 0; result == 0 && i < count; ++i) {
        names.emplace_back(listed[i]);
        // Each returned name is copied and then released with free.
        free(listed[i]);
    }
    if (result != 0)
        return failure("%s: the image table cannot be read", path.c_str()) == 0;
    if (names.empty())
        return failure("%s: the image table lists no image", path.c_str()) == 0;
    if (names.size() > fw_max_images)
        return failure("%s: the image table lists more than %u images", path.c_str(), fw_max_images) == 0;
    return true;
}

// The images in the order the table lists their names, matched by base name; false, reported,
// when a listed name has no image, an image is not listed, or two images share a name.
bool order_by_table(const std::string& table, std::vector<std::string>& images)
{
    std::vector<std::string> names;
    if (!read_image_names(table, names))
        return false;
    // Keyed by base name, so "a/rootfs.img" and "b/rootfs.img" clash and are refused even though
    // the paths differ.
    std::map<std::string, std::string> by_name;
    for (const std::string& image : images)
        if (!by_name.emplace(base_name(image), image).second)
            return failure("%s: two images are named %s", image.c_str(), base_name(image).c_str()) == 0;
    std::vector<std::string> ordered;
    for (const std::string& name : names) {
        const auto found = by_name.find(name);
        if (found == by_name.end())
            return failure("%s lists %s, and no image given is named so: nothing was written", table.c_str(),
                       name.c_str()) == 0;
        ordered.push_back(found->second);
        // Each match is removed, so what is left after the loop is an image the table does not
        // list; a name the table lists twice finds no image the second time.
        by_name.erase(found);
    }
    if (!by_name.empty())
        return failure(
                   "%s: %s does not list it: nothing was written", by_name.begin()->second.c_str(), table.c_str()) == 0;
    // images changes only when every name matched; on any failure it is left as given.
    images = ordered;
    return true;
}

bool read_table(const std::string& name, package_table& table, struct stat& st)
{
    // Zeroed first, so count reads 0 and the entries are defined when any step below fails.
    memset(&table, 0, sizeof table);
    if (!readable_package(name, st))
        return false;
    // The name itself was stat'ed, while fw_get_info gets the "./" form, which for a bare name is
    // the same file.
    if (fw_get_info(local_path(name).c_str(), &table.header, table.entries, &table.count) != 0)
        return failure("%s: not a package: the header and image table cannot be read (%lld bytes)", name.c_str(),
                   static_cast<long long>(st.st_size)) == 0;
    return true;
}

// The checks come in this order: the options, then at least the output and one image, then the
// output against the images, then the image table's order, then the bootloader's version, and only
// then is anything written.
int create(int argc, char** argv)
{
    const command_line line =
        read_command_line(argc, argv, {"--project", "--user", "--date", "--bootloader", "--magic", "--imagetab"});
    if (!line.good)
        return bad_command_line;
    for (const char* needed : {"--project", "--user", "--date"})
        if (line.options.count(needed) == 0)
            return bad_usage("create", "%s is missing", needed);
    if (line.positional.size() < 2)
        return bad_usage("create", "name the package and at least one image");
    package_request request;
    request.project = line.options.at("--project");
    request.user_version = line.options.at("--user");
    request.date = line.options.at("--date");
    if (line.options.count("--bootloader") != 0)
        request.bootloader_version = line.options.at("--bootloader");
    if (line.options.count("--magic") != 0)
        request.magic = line.options.at("--magic");
    const std::string& out = line.positional[0];
    request.images.assign(line.positional.begin() + 1, line.positional.end());
    // The package is written beside its name and renamed over it: an image given as the output
    // would be lost.
    struct stat out_st;
    // An output that does not exist yet cannot be one of the images, so the check is skipped.
    if (stat(out.c_str(), &out_st) == 0)
        for (const std::string& image : request.images)
            if (same_file(out_st, image))
                return failure(
                    "%s: the output is the image %s itself: nothing was written", out.c_str(), image.c_str());
    // Reordering changes only the order, not which files are images. The bootloader check after it
    // compares base names, so "images/bootloader.bin" without --bootloader is refused as well.
    if (line.options.count("--imagetab") != 0 && !order_by_table(line.options.at("--imagetab"), request.images))
        return 1;
    // The camera compares versions over the package's own length: an empty one always matches,
    // and the installed bootloader would be kept.
    for (const std::string& image : request.images)
        if (request.bootloader_version.empty() && image.substr(image.rfind('/') + 1) == "bootloader.bin")
            return failure("%s: a bootloader image needs its version: --bootloader VERSION", image.c_str());
    std::string why;
    if (!write_package(out, request, why))
        return failure("%s", why.c_str());
    return 0;
}

// Text of a header field, shown whole even without a terminator.
std::string field(const char* text, size_t size)
{
    // strnlen stops at size, so a field that fills its bytes without a terminator is shown whole;
    // the callers pass one byte less for the user version and the date.
    return std::string(text, strnlen(text, size));
}

// Whether every image lies inside the file; the reason on standard error when not.
int check_whole(const std::string& package, const package_table& table, const struct stat& st)
{
    // Returns 0, or the exit status 1. A package with no image is refused before any entry is
    // looked at.
    if (table.count == 0)
        return failure("%s: the package holds no image", package.c_str());
    // The sum is taken in 64 bits: offset 0xFFFFFF00 with size 0x200 gives 0x100000100, which
    // stays above a small file's size instead of wrapping to 0x100.
    for (uint32_t i = 0; i < table.count && i < fw_max_images; ++i)
        if (uint64_t(table.entries[i].offset) + table.entries[i].size > uint64_t(st.st_size))
            return failure("%s: the file ends (%lld bytes) before its last image: it is cut short", package.c_str(),
                static_cast<long long>(st.st_size));
    return 0;
}

int info_json(const std::string& package, const package_table& table, const struct stat& st,
    const std::vector<std::string>& names)
{
    // The whole object is printed first and check_whole judges afterwards, so a cut-short package
    // is still described, with inside_file false, and exits with 1.
    const meta& header = table.header;
    JsonWriter json(stdout);
    json.begin_object();
    json.text("package", package);
    json.text("magic", field(header.magic, sizeof header.magic));
    json.text("user_version", field(header.ver_user, sizeof header.ver_user - 1));
    json.text("project", field(header.ver_proj, sizeof header.ver_proj));
    json.text("date", field(header.ver_date, sizeof header.ver_date - 1));
    json.text("bootloader_version", package_bootloader_version(header));
    json.number("file_size", static_cast<unsigned long long>(st.st_size));
    json.begin_list("images");
    for (uint32_t i = 0; i < table.count && i < fw_max_images; ++i) {
        const image_entry& entry = table.entries[i];
        json.begin_object();
        json.number("number", i);
        json.number("offset", entry.offset);
        json.number("size", entry.size);
        json.number("checksum", entry.crc32);
        json.number("magic", entry.magic);
        json.boolean("magic_expected", entry.magic == fw_entry_magic(i));
        json.boolean("inside_file", uint64_t(entry.offset) + entry.size <= uint64_t(st.st_size));
        // The name key appears only when an image table was given; images beyond the table's names
        // get null.
        if (!names.empty()) {
            if (i < names.size())
                json.text("name", names[i]);
            else
                json.null("name");
        }
        json.end_object();
    }
    json.end_list();
    json.end_object();
    json.finish();
    return check_whole(package, table, st);
}

// The table is printed whole, marking wrong magics and entries past the end, before the exit
// status is decided below.
int info(int argc, char** argv)
{
    const command_line line = read_command_line(argc, argv, {"--imagetab"}, {"--json"});
    if (!line.good)
        return bad_command_line;
    if (line.positional.size() != 1)
        return bad_usage("info", "name one package");
    const std::string& package = line.positional[0];
    package_table table;
    struct stat st;
    if (!read_table(package, table, st))
        return 1;
    std::vector<std::string> names;
    // The image table is read after the package, so a bad package is reported first.
    if (line.options.count("--imagetab") != 0 && !read_image_names(line.options.at("--imagetab"), names))
        return 1;
    const meta& header = table.header;
    if (has_flag(line, "--json"))
        return info_json(package, table, st, names);
    printf("package       %s\n", package.c_str());
    printf("magic         %s\n", field(header.magic, sizeof header.magic).c_str());
    printf("user version  %s\n", field(header.ver_user, sizeof header.ver_user - 1).c_str());
    printf("project       %s\n", field(header.ver_proj, sizeof header.ver_proj).c_str());
    printf("date          %s\n", field(header.ver_date, sizeof header.ver_date - 1).c_str());
    printf("bootloader    %s\n", package_bootloader_version(header).c_str());
    printf("images        %u\n", table.count);
    printf("  #      offset        size  checksum    magic%s\n", names.empty() ? "" : "       name");
    // Starts false for an empty package; that case is reported first below.
    bool whole = table.count != 0;
    for (uint32_t i = 0; i < table.count && i < fw_max_images; ++i) {
        const image_entry& entry = table.entries[i];
        const bool inside = uint64_t(entry.offset) + entry.size <= uint64_t(st.st_size);
        whole = whole && inside;
        printf("  %-2u %10u  %10u  0x%08x  0x%08x", i, entry.offset, entry.size, entry.crc32, entry.magic);
        if (!names.empty())
            printf("  %s", i < names.size() ? names[i].c_str() : "(not in the table)");
        printf(
            "%s%s\n", entry.magic == fw_entry_magic(i) ? "" : " (wrong)", inside ? "" : " (past the end of the file)");
    }
    if (table.count == 0)
        return failure("%s: the package holds no image", package.c_str());
    if (!whole)
        return failure("%s: the file ends (%lld bytes) before its last image: it is cut short", package.c_str(),
            static_cast<long long>(st.st_size));
    return 0;
}

// Runs the camera's check, or with --pubkey the combined check of package and signature, and
// prints OK or FAILED, or with --json one object.
int verify(int argc, char** argv)
{
    const command_line line = read_command_line(argc, argv, {"--project", "--pubkey"}, {"--json"});
    if (!line.good)
        return bad_command_line;
    if (line.positional.size() != 1)
        return bad_usage("verify", "name one package");
    const std::string& package = line.positional[0];
    const char* project = line.options.count("--project") != 0 ? line.options.at("--project").c_str() : nullptr;
    const bool json = has_flag(line, "--json");
    const bool signed_check = line.options.count("--pubkey") != 0;
    std::optional<output_capture> capture;
    // In JSON mode, descriptor 2 (standard error) is captured, so the messages of the checks
    // become the reasons list instead of text on the terminal.
    if (json)
        capture.emplace(2);
    struct stat st;
    const bool readable = readable_package(package, st);
    // In text mode readable_package has already printed why; in JSON mode the object is still
    // printed, with that reason among the captured lines.
    if (!readable && !json)
        return 1;
    signature_report signature;
    const int result = !readable ? 1
        : signed_check ? check_signed_package(local_path(package), project, line.options.at("--pubkey"), &signature)
                       : fw_check_package(local_path(package).c_str(), project, true);
    if (readable && !signed_check)
        fputc('\n', stderr);
    if (json) {
        const std::vector<std::string> reasons = capture->lines();
        JsonWriter out(stdout);
        out.begin_object();
        out.text("package", package);
        out.boolean("verified", result == 0);
        out.begin_list("reasons");
        // Reasons are listed only when the package failed; anything captured on success is
        // dropped.
        for (const std::string& reason : result == 0 ? std::vector<std::string>{} : reasons)
            out.text(nullptr, reason);
        out.end_list();
        // "none" without --pubkey, "good" when the combined check passed, "unchecked" when the
        // report says the package itself failed, and "bad" otherwise.
        out.text("signature",
            !signed_check                  ? "none"
                : result == 0              ? "good"
                : signature.package_failed ? "unchecked"
                                           : "bad");
        // key_id appears only when the signature check named a signer.
        if (signed_check && !signature.signer.empty())
            out.text("key_id", signature.signer);
        out.end_object();
        out.finish();
        return result == 0 ? 0 : 1;
    }
    if (result != 0) {
        printf("%s: FAILED\n", package.c_str());
        return 1;
    }
    printf("%s: OK\n", package.c_str());
    return 0;
}

// Image `index` into `to`; false, reported, on any failure.
bool copy_out(const std::string& package, const image_entry& entry, uint32_t index, int to, const std::string& out)
{
    // The package is opened again here, by its "./" form for a bare name, and read with pread from
    // the entry's offset.
    const UniqueFd in(open(local_path(package).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return failure("%s: %s", package.c_str(), strerror(errno)) == 0;
    // Copied in 1 MiB pieces: a 2.5 MiB image takes reads of 1 MiB, 1 MiB and 0.5 MiB.
    std::vector<unsigned char> piece(1 << 20);
    uint64_t left = entry.size;
    off_t at = entry.offset;
    while (left > 0) {
        const ssize_t n = pread(in.get(), piece.data(), left < piece.size() ? left : piece.size(), at);
        if (n < 0)
            return failure("%s: %s", package.c_str(), strerror(errno)) == 0;
        // pread returns 0 at the end of the file, which means the entry claims more bytes than the
        // file holds.
        if (n == 0)
            return failure("%s: image %u reaches past the end of the file", package.c_str(), index) == 0;
        if (!write_full(to, piece.data(), static_cast<size_t>(n)))
            return failure("%s: %s", out.c_str(), strerror(errno)) == 0;
        left -= static_cast<uint64_t>(n);
        at += n;
    }
    return true;
}

int extract(int argc, char** argv)
{
    const command_line line = read_command_line(argc, argv, {});
    if (!line.good)
        return bad_command_line;
    if (line.positional.size() != 3)
        return bad_usage("extract", "name the package, the image number and the output file");
    const std::string& package = line.positional[0];
    const std::string& number = line.positional[1];
    const std::string& out = line.positional[2];
    char* end = nullptr;
    const unsigned long index = strtoul(number.c_str(), &end, 10);
    // strtoul would turn "-1" into a huge number and accept "3x" as 3, so a leading minus,
    // trailing text and an empty number are refused here.
    if (number.empty() || *end != '\0' || number[0] == '-')
        return bad_usage("extract", "the image number %s is not a number", number.c_str());
    package_table table;
    struct stat st;
    if (!read_table(package, table, st))
        return 1;
    // The number is checked against the package's own count before its entry is used.
    if (index >= table.count)
        return failure("%s holds %u images; there is no image %lu", package.c_str(), table.count, index);
    // Compared by device and inode with the package's stat, so any path to the package is refused
    // before anything is opened for writing.
    if (same_file(st, out))
        return failure("%s: the output is the package itself: nothing was written", out.c_str());
    // The image goes to a file beside the output and takes its name only when it is whole.
    const std::string temporary = out + ".partial";
    UniqueFd to(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!to)
        return failure("%s: cannot be written: %s", out.c_str(), strerror(errno));
    const bool copied = copy_out(package, table.entries[index], static_cast<uint32_t>(index), to.get(), out);
    // closed is true only when the copy, the fsync and the close all succeeded; the close goes
    // through the wrapper so that its result is seen.
    const bool closed = copied && (fsync(to.get()) == 0 && to.close() == 0);
    // A copy failure was already reported by copy_out; a failed fsync or close is reported here.
    if (copied && !closed)
        failure("%s: %s", out.c_str(), strerror(errno));
    // On any failure the .partial file is removed and OUT, if it existed, is left as it was; a
    // failed rename is reported only when the close had succeeded.
    if (!closed || rename(temporary.c_str(), out.c_str()) != 0) {
        if (closed)
            failure("%s: %s", out.c_str(), strerror(errno));
        unlink(temporary.c_str());
        return 1;
    }
    return 0;
}

// A command name and its handler; each handler gets the whole argv, with its verb at argv[1].
struct command {
    const char* verb;
    int (*run)(int argc, char** argv);
};

int keygen(int argc, char** argv)
{
    const command_line line = read_command_line(argc, argv, {"--key", "--pubkey"});
    if (!line.good)
        return bad_command_line;
    // keygen takes no positional argument and needs both options; the result of make_key_pair is
    // the exit status.
    if (!line.positional.empty() || line.options.count("--key") == 0 || line.options.count("--pubkey") == 0)
        return bad_usage("keygen", "give --key SECRET and --pubkey PUBLIC, nothing else");
    return make_key_pair(line.options.at("--key"), line.options.at("--pubkey"));
}

int sign(int argc, char** argv)
{
    const command_line line = read_command_line(argc, argv, {"--key", "--comment"});
    if (!line.good)
        return bad_command_line;
    if (line.positional.size() != 1 || line.options.count("--key") == 0)
        return bad_usage("sign", "name one package and give --key SECRET");
    struct stat st;
    // The package must be readable before signing; otherwise the system's reason is printed and
    // the status is 1.
    if (!readable_package(line.positional[0], st))
        return 1;
    // Without --comment, sign_package gets nullptr.
    const auto comment = line.options.find("--comment");
    return sign_package(line.positional[0], line.options.at("--key"),
        comment != line.options.end() ? comment->second.c_str() : nullptr);
}

constexpr command commands[] = {
    {"create", create},
    {"info", info},
    {"verify", verify},
    {"extract", extract},
    {"keygen", keygen},
    {"sign", sign},
};

}  // namespace

int main(int argc, char** argv)
{
    // No command at all: the help goes to standard error and the status is 2.
    if (argc < 2)
        return usage(stderr);
    const std::string verb = argv[1];
    // Help and version are checked before the command table, so these words are never looked up as
    // verbs.
    if (verb == "--help" || verb == "-h" || verb == "help")
        return usage(stdout);
    if (verb == "--version")
        return print_version("fwpack");
    // Verbs are matched exactly, in the table's order.
    for (const command& c : commands)
        if (verb == c.verb)
            return c.run(argc, argv);
    fprintf(stderr, "fwpack: unknown command %s (fwpack --help)\n", argv[1]);
    return bad_command_line;
}
