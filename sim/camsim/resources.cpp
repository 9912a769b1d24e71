/*
 * Finds camsim's resource paths once per process. It uses the build-tree paths, replaced by the
 * installed libexec/camsim layout when camsim-standin sits there; a non-empty CAMSIM_KERNEL_BOOT
 * overrides the kernel boot files.
 */
#include "resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

std::string own_directory()
{
    char path[PATH_MAX];
    // readlink adds no terminator, so its length n builds the string, and /usr/bin/camsim gives
    // /usr/bin.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

camsim_resources find_resources()
{
    const std::string installed = own_directory() + "/../libexec/camsim";
    struct stat st;
    camsim_resources found{
        CAMSIM_STANDIN_PATH, CAMSIM_TOOLS_DIR, CAMSIM_LIB_DIR, CAMSIM_KERNEL_DIR, CAMSIM_KERNEL_BOOT};
    if (stat((installed + "/camsim-standin").c_str(), &st) == 0)
        found = {installed + "/camsim-standin", installed + "/tools", installed + "/lib", installed + "/kernel",
            installed + "/kernel"};
    if (const char* boot = getenv("CAMSIM_KERNEL_BOOT"); boot != nullptr && boot[0] != '\0')
        found.kernel_boot = boot;
    return found;
}

}  // namespace

const camsim_resources& camsim_resources_in_use()
{
    static const camsim_resources resources = find_resources();
    return resources;
}
