// adjtool: the adjustment-data service operations from the camera's shell.
#include <cstring>

#include "adjtool_commands.h"
#include "camera_program.h"

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return print_version("adjtool");
    if (outside_the_simulated_camera(argv[0]))
        return outside_simulation_status;
    return adjtool_main(argc, argv);
}
