// flashrescue PACKAGE: the camera's firmware recovery. It never returns: every path ends in a
// forced reboot, except a failed flash command, which leaves the upgrade-error picture on the
// screen and stops there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_program.h"
#include "fw_recovery.h"
#include "fw_screen.h"

// The command line has no room for --version: the binary carries the line for `strings`.
[[gnu::used]] static const char version_line[] = CAMERA_VERSION_LINE("flashrescue");

namespace {

constexpr size_t longest_name = 1024;

void recover(const char* name)
{
    const int result = fw_start_recovery(name);
    if (result >= 0)
        return;
    printf("fw_start_recovery(%s) failed \n", name);
    fw_show_picture(-result);
    sleep(2);
}

}  // namespace

int main(int argc, char** argv)
{
    if (outside_the_simulated_camera(argv[0]))
        return outside_simulation_status;
    // The program's own lines and those of the commands it runs stay in order on a console
    // and in a pipe alike.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2 || argv[1] == nullptr) {
        printf("argc(%d) is invalid or argument is NULL! \n", argc);
    } else if (strlen(argv[1]) == 0) {
        printf("argv[1] strlen is 0 \n");
    } else if (strlen(argv[1]) > longest_name) {
        printf("argv[1] strlen is too long (len=%d)\n", static_cast<int>(strlen(argv[1])));
    } else {
        recover(argv[1]);
    }
    (void)!system("reboot -f");
    for (;;)
        pause();
}
