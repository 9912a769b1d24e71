// camsim: the simulated camera.
//
//   camsim init ROOT [--nand] [--serial S] [--key FILE.pub]...
//                                            lay out a fresh camera root (eMMC or NAND storage;
//                                            S: the body's serial number; keys fwupgrade trusts)
//   camsim run ROOT [OPTIONS] -- PROGRAM ... run PROGRAM inside the camera
//   camsim test [OPTIONS] -- PROGRAM ...     the same inside a fresh root made for this run
//   camsim status ROOT                       show the camera's state
//   camsim seed-defects ROOT [SEED [COUNT]]  put a seeded defect list into "adj_dpc"
//   camsim hold ROOT on|off                  set or clear the body's recovery hold signal
//   camsim board-version ROOT N              set the body's board version register
//   camsim card ROOT insert [--after S] [FILE...] | remove
//                                            the SD card, with files on it
//   camsim fail ROOT TOOL [--after K] | --clear
//                                            make a camera command fail (after K good calls)
//   camsim force-ro ROOT stick|follow        boot partition switches that ignore writes
//   camsim boot ROOT                         start the camera afresh (as after a power-up)
//   camsim screen ROOT FILE.png              what the camera's display shows, as a PNG
//
// OPTIONS: --arch armhf (PROGRAM is an ARM binary, run under qemu-arm), --uid N,
//          --cut-after-writes N (a power cut at the N-th write to a device file),
//          --cut-landing B (only the first B bytes of that write land; default: half of it),
//          --count-writes (report the device writes of the run on standard error),
//          --small-fs DIR=BYTES (an empty filesystem of that size on DIR, e.g. a full card),
//          --with PATH (a further host program, on the camera's PATH by its name),
//          --timeout SECONDS (stop every process of the camera after that long: status 124),
//          --nand (camsim test: a NAND camera),
//          --kernel (the kernel engine: Debian's armmp kernel under qemu-system-arm runs the ARM
//          PROGRAM with real flash, UBI, ext4 and exFAT; see sim/kernel), with its NAND's
//          faults --bad-block PARTITION:N (erase block N of that partition is bad),
//          --bit-flips N (page reads flip up to N bits now and then), --cut-at C[.M] (a power
//          cut at the program's C-th command) and --kill-at C (the program killed there).
// A run that ends with the camera's reboot command gives status 125. A program that idles for
// ever (pause()) has the camera stopped at once, with status 124 as at a time-out.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera_program.h"
#include "camsim.h"
#include "error_pictures.h"
#include "file_tree.h"
#include "hardware_registers.h"

namespace {

int usage(FILE* to = stderr)
{
    fprintf(to,
        "usage: camsim init ROOT [--nand] [--serial S] [--key FILE.pub]...\n"
        "       camsim run ROOT [OPTIONS] -- PROGRAM [ARGS...]\n"
        "       camsim test [OPTIONS] -- PROGRAM [ARGS...]\n"
        "       camsim status ROOT\n"
        "       camsim seed-defects ROOT [SEED [COUNT]]\n"
        "       camsim hold ROOT on|off\n"
        "       camsim board-version ROOT N\n"
        "       camsim card ROOT insert [--after SECONDS] [FILE...]\n"
        "       camsim card ROOT remove\n"
        "       camsim fail ROOT TOOL [--after K]\n"
        "       camsim fail ROOT TOOL --clear\n"
        "       camsim force-ro ROOT stick|follow\n"
        "       camsim boot ROOT\n"
        "       camsim screen ROOT FILE.png\n"
        "\n"
        "OPTIONS: --arch armhf, --uid N, --timeout SECONDS, --cut-after-writes N, --cut-landing B,\n"
        "         --count-writes, --small-fs DIR=BYTES, --with PATH, --nand (camsim test),\n"
        "         --kernel (run the ARM PROGRAM on Debian's kernel under qemu-system-arm),\n"
        "         with --bad-block PARTITION:N, --bit-flips N, --cut-at C[.M], --kill-at C\n"
        "\n"
        "PROGRAM with a slash is a host file, made visible read-only inside; a bare name\n"
        "is a command of the camera (its /bin). camsim test removes its root afterwards\n"
        "unless CAMSIM_KEEP_ROOT=1. camsim run exits with the program's status, 124 when\n"
        "--timeout stopped the camera or its program idled for ever (pause), 125 when the\n"
        "camera's reboot command ended the run.\n");
    return to == stdout ? 0 : 2;
}

// Reads the options up to "--" and the command after it; false on a bad command line.
bool parse_run_options(int argc, char** argv, int first, run_options& options)
{
    int i = first;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (option == "--arch" && i + 1 < argc) {
            const std::string arch = argv[++i];
            if (arch == "armhf")
                options.arch = camera_arch::armhf;
            else if (arch != "host")
                return false;
        } else if (option == "--cut-after-writes" && i + 1 < argc) {
            char* end = nullptr;
            options.cut_after_writes = strtoull(argv[++i], &end, 10);
            if (*end != '\0' || options.cut_after_writes == 0)
                return false;
        } else if (option == "--cut-landing" && i + 1 < argc) {
            char* end = nullptr;
            options.cut_landing_bytes = strtoull(argv[++i], &end, 10);
            if (*end != '\0' || options.cut_landing_bytes == UINT64_MAX)
                return false;
        } else if (option == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long seconds = strtoul(argv[++i], &end, 10);
            if (*end != '\0' || seconds == 0 || seconds > 86400)
                return false;
            options.timeout_seconds = static_cast<unsigned>(seconds);
        } else if (option == "--kernel") {
            options.kernel = true;
        } else if ((option == "--bad-block" || option == "--bit-flips" || option == "--cut-at" ||
                       option == "--kill-at") &&
            i + 1 < argc) {
            options.kernel_faults.insert(options.kernel_faults.end(), {option, argv[++i]});
        } else if (option == "--nand") {
            options.storage = storage_kind::nand;
        } else if (option == "--with" && i + 1 < argc) {
            options.host_programs.emplace_back(argv[++i]);
        } else if (option == "--count-writes") {
            options.count_writes = true;
        } else if (option == "--small-fs" && i + 1 < argc) {
            const std::string argument = argv[++i];
            const size_t equals = argument.find('=');
            if (equals == std::string::npos || equals == 0 || argument[0] != '/')
                return false;
            char* end = nullptr;
            const uint64_t bytes = strtoull(argument.c_str() + equals + 1, &end, 10);
            if (*end != '\0' || bytes == 0)
                return false;
            options.small_filesystems.push_back({argument.substr(0, equals), bytes});
        } else if (option == "--uid" && i + 1 < argc) {
            char* end = nullptr;
            const long uid = strtol(argv[++i], &end, 10);
            if (*end != '\0' || uid < 0 || uid > 65534)
                return false;
            options.uid = static_cast<int>(uid);
        } else {
            return false;
        }
    }
    if (i >= argc - 1)
        return false;
    for (++i; i < argc; ++i)
        options.command.emplace_back(argv[i]);
    return true;
}

bool parse_unsigned(const char* text, unsigned long limit, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && errno == 0 && value <= limit;
}

int check_root(const std::string& root)
{
    if (!path_exists(root + "/proc/mounts"))
        return fail("%s: not a camera root (lay one out with camsim init)", root.c_str());
    return 0;
}

int card_command(const std::string& root, int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const std::string action = argv[3];
    if (action == "remove" && argc == 4)
        return remove_card(root) ? 0 : fail("%s: cannot remove the card: %s", root.c_str(), strerror(errno));
    if (action != "insert")
        return usage();
    unsigned long seconds = 0;
    int i = 4;
    if (i + 1 < argc && strcmp(argv[i], "--after") == 0) {
        if (!parse_unsigned(argv[i + 1], 3600, seconds))
            return usage();
        i += 2;
    }
    const std::vector<std::string> files(argv + i, argv + argc);
    for (const std::string& file : files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || access(file.c_str(), R_OK) != 0)
            return fail("%s: cannot put it on the card: %s", file.c_str(), strerror(errno));
    }
    if (!insert_card(root, static_cast<unsigned>(seconds), files))
        return fail("%s: cannot insert the card: %s", root.c_str(), strerror(errno));
    return 0;
}

// camsim init ROOT [--nand] [--serial S] [--key FILE.pub]...
int init_command(const std::string& root, int argc, char** argv)
{
    storage_kind kind = storage_kind::emmc;
    std::string serial = default_serial;
    std::vector<std::string> keys;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--nand") == 0)
            kind = storage_kind::nand;
        else if (strcmp(argv[i], "--serial") == 0 && i + 1 < argc && argv[i + 1][0] != '\0' &&
            strpbrk(argv[i + 1], "/\n") == nullptr)
            serial = argv[++i];
        else if (strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            keys.emplace_back(argv[++i]);
        else
            return usage();
    }
    for (const std::string& key : keys)
        if (access(key.c_str(), R_OK) != 0)
            return fail("%s: cannot put it among the camera's keys: %s", key.c_str(), strerror(errno));
    if (const int status = camera_init(root, kind, serial))
        return status;
    // The camera's trusted package keys, as its image installs them for fwupgrade.
    const std::string folder = root + "/etc/fwupgrade/keys";
    for (const std::string& key : keys)
        if (!make_directories(folder) || !copy_file(key, folder + "/" + key.substr(key.rfind('/') + 1), 0644))
            return fail("%s: cannot put it among the camera's keys: %s", key.c_str(), strerror(errno));
    return 0;
}

// A camera command told to fail finds /.camsim/fail/TOOL: empty means every call fails, a
// number K lets K more calls succeed first. The stand-ins read it themselves; any other command
// of the camera is reached through a wrapper in /.camsim/fail-bin, first on the camera's PATH.
constexpr char fail_wrapper[] = R"(#!/bin/sh
# camsim fail: TOOL fails while /.camsim/fail/TOOL says so; otherwise the camera's own TOOL runs.
marker=/.camsim/fail/TOOL
if [ -f "$marker" ]; then
    left=$(cat "$marker")
    if [ -z "$left" ] || [ "$left" = 0 ]; then
        echo "tool: TOOL $* -> failed: told to fail" >> /var/log/camsim/journal
        echo "TOOL: error!: told to fail by the simulation" >&2
        exit 1
    fi
    echo $((left - 1)) > "$marker"
fi
PATH=${PATH#/.camsim/fail-bin:}
exec TOOL "$@"
)";

bool is_standin(const std::string& root, const std::string& tool)
{
    char target[64];
    const ssize_t n = readlink((root + "/bin/" + tool).c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<size_t>(n)) == "camsim-standin";
}

// Where the camera finds its commands: its own folders, and the host's /usr it sees.
bool is_camera_command(const std::string& root, const std::string& tool)
{
    struct stat st;
    for (const std::string& folder : {root + "/bin/", root + "/sbin/", root + "/usr/sbin/", std::string("/usr/bin/"),
             std::string("/usr/sbin/"), root + "/.camsim/bin/"})
        if (lstat((folder + tool).c_str(), &st) == 0)
            return true;
    return false;
}

bool install_fail_wrapper(const std::string& root, const std::string& tool)
{
    std::string text = fail_wrapper;
    for (size_t at = text.find("TOOL"); at != std::string::npos; at = text.find("TOOL", at + tool.size()))
        text.replace(at, 4, tool);
    return make_directories(root + "/.camsim/fail-bin") &&
        write_text_file(root + "/.camsim/fail-bin/" + tool, text, 0755);
}

int fail_command(const std::string& root, int argc, char** argv)
{
    if (argc < 4 || strchr(argv[3], '/') != nullptr || argv[3][0] == '.' || argv[3][0] == '\0')
        return usage();
    const std::string tool = argv[3];
    const std::string marker = root + "/.camsim/fail/" + tool;
    if (argc == 5 && strcmp(argv[4], "--clear") == 0)
        return unlink(marker.c_str()) == 0 || errno == ENOENT ? 0 : fail("%s: %s", marker.c_str(), strerror(errno));
    unsigned long after = 0;
    if (argc == 6 && strcmp(argv[4], "--after") == 0) {
        if (!parse_unsigned(argv[5], 1000000, after))
            return usage();
    } else if (argc != 4) {
        return usage();
    }
    if (!is_camera_command(root, tool))
        return fail("%s: the camera has no command %s", root.c_str(), tool.c_str());
    if (!is_standin(root, tool) && !install_fail_wrapper(root, tool))
        return fail("%s: cannot make %s fail: %s", root.c_str(), tool.c_str(), strerror(errno));
    const std::string text = argc == 6 ? std::to_string(after) + "\n" : "";
    if (!make_directories(root + "/.camsim/fail") || !write_text_file(marker, text))
        return fail("%s: %s", marker.c_str(), strerror(errno));
    return 0;
}

// A boot partition switch that sticks keeps its value whatever is written to it.
int force_ro_command(const std::string& root, const std::string& how)
{
    if (how != "stick" && how != "follow")
        return usage();
    for (const char* boot : {"mmcblk0boot0", "mmcblk0boot1"}) {
        const std::string path = root + "/sys/block/" + boot + "/force_ro";
        if (chmod(path.c_str(), how == "stick" ? 0444 : 0644) != 0)
            return fail("%s: %s", path.c_str(), strerror(errno));
    }
    return 0;
}

}  // namespace

int fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("camsim: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];

    if (verb == "init" && argc >= 3)
        return init_command(argv[2], argc, argv);
    if (verb == "status" && argc == 3)
        return camera_status(argv[2]);
    if (argc >= 3 && verb != "run" && verb != "test" && verb != "init" && verb != "seed-defects") {
        if (const int error = check_root(argv[2]))
            return error;
    }
    if (verb == "hold" && argc == 4 && (strcmp(argv[3], "on") == 0 || strcmp(argv[3], "off") == 0))
        return set_hold_signal(argv[2], strcmp(argv[3], "on") == 0) ? 0
                                                                    : fail("%s: cannot set the hold signal", argv[2]);
    if (verb == "board-version" && argc == 4) {
        unsigned long value = 0;
        if (!parse_unsigned(argv[3], 0xFFFFFFFFul, value))
            return usage();
        return set_board_version(argv[2], static_cast<uint32_t>(value))
            ? 0
            : fail("%s: cannot set the board version", argv[2]);
    }
    if (verb == "card")
        return card_command(argv[2], argc, argv);
    if (verb == "fail")
        return fail_command(argv[2], argc, argv);
    if (verb == "force-ro" && argc == 4)
        return force_ro_command(argv[2], argv[3]);
    if (verb == "boot" && argc == 3)
        return camera_boot(argv[2]);
    if (verb == "screen" && argc == 4)
        return camera_screen(argv[2], argv[3]);
    if (verb == "seed-defects" && argc >= 3 && argc <= 5) {
        const unsigned seed = argc > 3 ? unsigned(strtoul(argv[3], nullptr, 0)) : 1;
        const unsigned count = argc > 4 ? unsigned(strtoul(argv[4], nullptr, 0)) : 3000;
        return camera_seed_defects(argv[2], seed, count);
    }
    if (verb == "run" && argc >= 3) {
        run_options options;
        if (!parse_run_options(argc, argv, 3, options))
            return usage();
        return camera_run(argv[2], options);
    }
    if (verb == "test") {
        run_options options;
        if (!parse_run_options(argc, argv, 2, options))
            return usage();
        return camera_test(options);
    }
    if (verb == "--help" || verb == "-h")
        return usage(stdout);
    if (verb == "--version")
        return print_version("camsim");
    return usage();
}
