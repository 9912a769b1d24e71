// What every program of the project shares at its entry: the version line, and for the host
// builds of the camera programs the refusal to run outside the simulated camera.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include "camera_tools_version.h"
#include "source_revision.h"

// "NAME VERSION (REVISION)", or without the revision when the sources were not a git checkout.
#define CAMERA_VERSION_LINE(name) name " " CAMERA_TOOLS_VERSION CAMERA_TOOLS_REVISION_SUFFIX

// The version line on standard output, for --version; 0.
inline int print_version(const char* name)
{
    printf("%s %s%s\n", name, CAMERA_TOOLS_VERSION, CAMERA_TOOLS_REVISION_SUFFIX);
    return 0;
}

// The host builds of the camera programs use the camera's real paths and calls: /dev/mem, flash
// devices, mount, the shell's "reboot -f". On a workstation those are the workstation's own, so
// these builds run only inside a simulated camera, whose root holds /.camsim. The camera builds
// have no such check. True when the program must stop (after saying how to run it).
inline bool outside_the_simulated_camera(const char* program)
{
#if CAMERA_HOST_BUILD
    struct stat st;
    if (stat("/.camsim", &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    fprintf(stderr,
        "%s: this host build runs only inside a simulated camera: camsim run ROOT -- %s ARGS... (see the "
        "README)\n",
        program, program);
    return true;
#else
    (void)program;
    return false;
#endif
}

// The exit status of a program that refused to start outside the simulated camera.
constexpr int outside_simulation_status = 2;
