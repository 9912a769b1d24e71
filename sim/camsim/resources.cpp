#include "resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

std::string own_directory()
{
    char path[PATH_MAX];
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
    if (stat((installed + "/camsim-standin").c_str(), &st) == 0)
        return {installed + "/camsim-standin", installed + "/tools", installed + "/lib"};
    return {CAMSIM_STANDIN_PATH, CAMSIM_TOOLS_DIR, CAMSIM_LIB_DIR};
}

}  // namespace

const camsim_resources& camsim_resources_in_use()
{
    static const camsim_resources resources = find_resources();
    return resources;
}
