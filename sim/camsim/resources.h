// Where camsim finds its own pieces: the stand-in program, the camera's tool scripts and the
// hardware shims. An installed camsim finds them in PREFIX/libexec/camsim beside its PREFIX/bin;
// one run from its build tree, where it was built.
#pragma once

#include <string>

struct camsim_resources {
    std::string standin;    // camsim-standin
    std::string tools_dir;  // the camera's tool scripts (dd)
    std::string lib_dir;    // MULTIARCH/libcamshim.so for each architecture
};

const camsim_resources& camsim_resources_in_use();
