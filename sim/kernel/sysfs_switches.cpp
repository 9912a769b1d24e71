// Makes room in /sys for the switches the camera's kernel has and this one lacks (the eMMC boot
// partitions' force_ro, the card slot's sdcard_support): tmpfs folders laid over /sys/block and
// /sys/devices/platform, where those switches can be plain files, with every real entry kept
// reachable (the block devices as the same symbolic links, the platform devices bound from the
// real sysfs mounted at REAL). One process for the fifty-odd entries: under emulation every
// command the shell starts costs a twentieth of a second.
//   sysfs_switches REAL
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool fail(const std::string& what)
{
    fprintf(stderr, "sysfs_switches: %s: %s\n", what.c_str(), strerror(errno));
    return false;
}

bool lay_tmpfs(const char* target)
{
    return mount("tmpfs", target, "tmpfs", 0, "mode=755") == 0 || fail(target);
}

// Calls visit(name) for every entry of folder but . and ..
template <typename Visit> bool each_entry(const std::string& folder, Visit visit)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return fail(folder);
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            ok = visit(std::string(entry->d_name)) && ok;
    }
    closedir(dir);
    return ok;
}

bool link_block_devices(const std::string& real)
{
    return lay_tmpfs("/sys/block") && each_entry(real + "/block", [&](const std::string& name) {
        char target[PATH_MAX];
        const ssize_t n = readlink((real + "/block/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            return fail(real + "/block/" + name);
        target[n] = '\0';
        return symlink(target, ("/sys/block/" + name).c_str()) == 0 || fail("/sys/block/" + name);
    });
}

bool bind_platform_devices(const std::string& real)
{
    const std::string platform = real + "/devices/platform";
    return lay_tmpfs("/sys/devices/platform") && each_entry(platform, [&](const std::string& name) {
        struct stat st;
        if (lstat((platform + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return true;
        const std::string point = "/sys/devices/platform/" + name;
        if (mkdir(point.c_str(), 0755) != 0)
            return fail(point);
        return mount((platform + "/" + name).c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0 || fail(point);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sysfs_switches REAL_SYSFS\n");
        return 2;
    }
    const bool blocks = link_block_devices(argv[1]);
    const bool platform = bind_platform_devices(argv[1]);
    return blocks && platform ? 0 : 1;
}
