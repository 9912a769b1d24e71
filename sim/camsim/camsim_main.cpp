// camsim: the simulated camera.
//
//   camsim init ROOT                         lay out a fresh camera root
//   camsim run ROOT [OPTIONS] -- PROGRAM ... run PROGRAM inside the camera
//   camsim test [OPTIONS] -- PROGRAM ...     the same inside a fresh root made for this run
//   camsim status ROOT                       show the camera's state
//   camsim seed-defects ROOT [SEED [COUNT]]  put a seeded defect list into "adj_dpc"
//
// OPTIONS: --arch armhf (PROGRAM is an ARM binary, run under qemu-arm), --uid N,
//          --cut-after-writes N (a power cut at the N-th write to a device file),
//          --count-writes (report the device writes of the run on standard error),
//          --small-fs DIR=BYTES (an empty filesystem of that size on DIR, e.g. a full card),
//          --with PATH (a further host program, on the camera's PATH by its name).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim.h"

namespace {

int usage()
{
    fprintf(stderr,
        "usage: camsim init ROOT\n"
        "       camsim run ROOT [--arch armhf] [--uid N] -- PROGRAM [ARGS...]\n"
        "       camsim test [--arch armhf] [--uid N] -- PROGRAM [ARGS...]\n"
        "       camsim status ROOT\n"
        "\n"
        "PROGRAM with a slash is a host file, made visible read-only inside; a bare name\n"
        "is a command of the camera (its /bin). camsim test removes its root afterwards\n"
        "unless CAMSIM_KEEP_ROOT=1.\n");
    return 2;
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

    if (verb == "init" && argc == 3)
        return camera_init(argv[2]);
    if (verb == "status" && argc == 3)
        return camera_status(argv[2]);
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
    if (verb == "--help" || verb == "-h") {
        usage();
        return 0;
    }
    return usage();
}
