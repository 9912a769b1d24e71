// A power-up of the simulated camera: what the kernel and its device manager keep only while
// the camera runs is gone, what storage holds stays.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "camsim.h"
#include "file_tree.h"

namespace {

constexpr char volumes_directory[] = "/.camsim/volumes/";

std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kernel's escapes (\040 for a blank and so on) undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// A mount point that shows a volume is a link into /.camsim/volumes; its own directory waits
// under /.camsim/covered.
bool uncover(const std::string& root, const std::string& mount_point)
{
    const std::string path = root + mount_point;
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return true;
    target[n] = '\0';
    if (strncmp(target, volumes_directory, sizeof volumes_directory - 1) != 0)
        return true;
    if (unlink(path.c_str()) != 0)
        return false;
    const std::string covered = root + "/.camsim/covered" + mount_point;
    return rename(covered.c_str(), path.c_str()) == 0 || make_directories(path);
}

bool uncover_all(const std::string& root)
{
    std::istringstream table(text_of(root + "/proc/mounts"));
    std::string line;
    bool ok = true;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string source, mount_point;
        if (fields >> source >> mount_point)
            ok = uncover(root, unescaped(mount_point)) && ok;
    }
    return ok;
}

// Nodes that the UBI driver and the device manager make at run time.
bool remove_run_time_nodes(const std::string& root)
{
    DIR* dir = opendir((root + "/dev").c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("ubi", 0) == 0 || name == "mmcblk1p1")
            ok = (unlink((root + "/dev/" + name).c_str()) == 0 || errno == ENOENT) && ok;
    }
    closedir(dir);
    return ok;
}

// A switch file gets its power-up value even when a test made it stick (read-only).
bool reset_switch(const std::string& path, const char* value)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return write_text_file(path, value);
    if (chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
        return false;
    const bool written = write_text_file(path, value);
    return chmod(path.c_str(), st.st_mode & 07777) == 0 && written;
}

bool empty_directory(const std::string& path)
{
    return remove_tree(path) && make_directories(path) && chmod(path.c_str(), 01777) == 0;
}

}  // namespace

int camera_boot(const std::string& root)
{
    const bool ok = uncover_all(root) && write_text_file(root + "/proc/mounts", camera_initial_mounts) &&
        remove_run_time_nodes(root) && reset_switch(root + "/sys/block/mmcblk0boot0/force_ro", "1\n") &&
        reset_switch(root + "/sys/block/mmcblk0boot1/force_ro", "1\n") &&
        reset_switch(root + "/sys/devices/platform/dw_mmc_sdcard.0/sdcard_support", "0\n") &&
        empty_directory(root + "/tmp");
    if (!ok)
        return fail("%s: cannot start the camera afresh: %s", root.c_str(), strerror(errno));
    return 0;
}
