// fwupgrade [options] PACKAGE: a full upgrade of the camera from a firmware package.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "camera_program.h"
#include "camera_status.h"
#include "full_upgrade.h"
#include "upgrade_lock.h"

namespace {

constexpr int bad_command_line = 2;

int usage(FILE* to)
{
    fprintf(to,
        "usage: fwupgrade [--check [--json]] [--project P | --any-project] [--allow-format PARTITION]...\n"
        "                 PACKAGE\n"
        "       fwupgrade --status [--json]\n"
        "       fwupgrade --help | --version\n"
        "\n"
        "Verifies the whole firmware package (a bare name is looked up on the card, /mnt/mmc,\n"
        "which is brought up when it is not mounted), prints the plan (what every partition of\n"
        "/etc/parttab gets: its image, kept by a rule of the procedure, or formatted), checks it,\n"
        "and only then writes every partition through the storage procedure of this camera\n"
        "(eMMC or NAND).\n"
        "\n"
        "Nothing is written when the package does not verify, is built for another project, or\n"
        "when the plan would leave the camera unable to boot: a kernel, bootloader, IPL or other\n"
        "boot image missing, empty or larger than its partition, an ext4 image without an ext4\n"
        "filesystem, a bootloader without a version, or a partition that would be formatted for\n"
        "want of an image.\n"
        "\n"
        "  --project P            the package must be built for project P; without it, the\n"
        "                         camera's project in /etc/fwupgrade/project\n"
        "  --any-project          accept a package of any project, on purpose\n"
        "  --allow-format NAME    partition NAME may be formatted when the package has no image\n"
        "                         for it (repeat for more; never a boot partition)\n"
        "  --check                everything before the first write (the card, the whole\n"
        "                         verification, the plan and its checks, the carry folder) and\n"
        "                         nothing after: prints the plan and the verdict, writes nothing;\n"
        "                         exit 0 when the upgrade would be applied, 1 when refused\n"
        "  --status               what the camera holds, read-only: storage, project, bootloader\n"
        "                         and board versions, img_info or the NAND table page, the\n"
        "                         partitions and their mounts, trusted keys, a carry folder\n"
        "  --json                 with --check or --status: one JSON object on standard output\n"
        "\n"
        "On a NAND camera, what the procedure holds only in RAM is also kept in fwupgrade.carry/\n"
        "beside the package, with a manifest that ties it to this camera and this package, so\n"
        "that an upgrade started again after a power cut or a failure finds it; the folder goes\n"
        "once an upgrade has ended well. A folder of another camera or package is moved aside.\n"
        "\n"
        "One fwupgrade runs at a time: a second one started while one runs stops at once,\n"
        "before it reads the package, and names the first by its process id (the lock,\n"
        "/tmp/fwupgrade.lock, goes with the process that holds it).\n"
        "\n"
        "Exit status: 0 upgraded (--check: would be), 1 refused or failed, 2 a bad command line.\n");
    return to == stdout ? 0 : bad_command_line;
}

struct command_line {
    bool status = false;
    bool json = false;
};

// Options may come before or after the package name.
bool read_command_line(int argc, char** argv, full_upgrade_request& request, command_line& line)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (strcmp(argument, "--project") == 0 && i + 1 < argc && argv[i + 1][0] != '\0' &&
            request.expected_project == nullptr) {
            request.expected_project = argv[++i];
        } else if (strcmp(argument, "--check") == 0) {
            request.check_only = true;
        } else if (strcmp(argument, "--status") == 0) {
            line.status = true;
        } else if (strcmp(argument, "--json") == 0) {
            line.json = true;
            request.json = true;
        } else if (strcmp(argument, "--any-project") == 0) {
            request.any_project = true;
        } else if (strcmp(argument, "--allow-format") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            if (request.format.count == static_cast<int>(std::size(request.format.names)))
                return false;
            request.format.names[request.format.count++] = argv[++i];
        } else if (argument[0] != '-' && argument[0] != '\0' && request.package == nullptr) {
            request.package = argument;
        } else {
            return false;
        }
    }
    if (line.status)  // the camera's state alone
        return argc == (line.json ? 3 : 2);
    return request.package != nullptr && !(request.any_project && request.expected_project != nullptr) &&
        (!line.json || request.check_only);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
        return usage(stdout);
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return print_version("fwupgrade");
    if (outside_the_simulated_camera(argv[0]))
        return outside_simulation_status;
    full_upgrade_request request{};
    command_line line;
    if (!read_command_line(argc, argv, request, line))
        return usage(stderr);
    if (line.status)
        return show_camera_status(line.json);
    if (!take_upgrade_lock())
        return 1;
    const int status = fw_full_upgrade(request);
    if (request.check_only && !request.json)
        printf("fwupgrade: check: the upgrade would be %s; nothing was written\n", status == 0 ? "applied" : "refused");
    return status;
}
