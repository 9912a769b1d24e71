// adjtool: the adjustment-data service operations from the camera's shell.
#include "adjtool_commands.h"

int main(int argc, char** argv)
{
    return adjtool_main(argc, argv);
}
