// fwupgrade PACKAGE: a full upgrade of the camera from a firmware package.
#include <cstdio>
#include <cstring>

#include "full_upgrade.h"

namespace {

constexpr int bad_command_line = 2;

int usage(FILE* to)
{
    fprintf(to,
        "usage: fwupgrade [--project P] PACKAGE\n"
        "\n"
        "Verifies the whole firmware package (a bare name is looked up on the card, /mnt/mmc),\n"
        "then writes every partition of /etc/parttab from it through the storage plug-in of\n"
        "this camera (eMMC or NAND). Nothing is written when the package does not verify;\n"
        "with --project the package must be built for project P. On a NAND camera, what the\n"
        "procedure holds only in RAM is also kept in fwupgrade.carry/ beside the package, so\n"
        "that an upgrade started again after a power cut finds it; the folder goes once an\n"
        "upgrade has ended well.\n"
        "\n"
        "Exit status: 0 upgraded, 1 failed, 2 a bad command line.\n");
    return to == stdout ? 0 : bad_command_line;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
        return usage(stdout);
    full_upgrade_request request{nullptr, nullptr};
    if (argc == 2 && argv[1][0] != '-' && argv[1][0] != '\0')
        request.package = argv[1];
    else if (argc == 4 && strcmp(argv[1], "--project") == 0 && argv[3][0] != '\0')
        request = {argv[3], argv[2]};
    else
        return usage(stderr);
    return fw_full_upgrade(request);
}
