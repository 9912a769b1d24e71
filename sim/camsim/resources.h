// Where camsim finds its own pieces: the stand-in program, the camera's tool scripts and the
// hardware shims. An installed camsim finds them in PREFIX/libexec/camsim beside its PREFIX/bin;
// one run from its build tree, where it was built. The kernel engine's boot files may be named
// by CAMSIM_KERNEL_BOOT.
#pragma once

#include <string>

struct camsim_resources {
    std::string standin;      // camsim-standin
    std::string tools_dir;    // the camera's tool scripts (dd)
    std::string lib_dir;      // MULTIARCH/libcamshim.so for each architecture
    std::string kernel_dir;   // the kernel engine's launcher and scripts
    std::string kernel_boot;  // its kernel and initramfs, as the build assembled them
};

const camsim_resources& camsim_resources_in_use();
