// Lays out a fresh camera root: the directories, device files and tables of a blank camera.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "camera_storage.h"
#include "camsim.h"
#include "error_pictures.h"
#include "file_tree.h"
#include "hardware_registers.h"
#include "pref_catalogue.h"
#include "resources.h"

namespace {

constexpr uint64_t physical_memory_size = 0x96500000ull;  // up to the end of display memory
// Unit for rounding preference partition sizes up in emmc_partition_sizes.
constexpr uint64_t mebibyte = 1024 * 1024;
constexpr const char host_busybox[] = "/bin/busybox";

// Created first by lay_out, before anything is written into them; the sys/block and sys/devices
// entries receive the switch files of lay_out_switches.
constexpr const char* camera_directories[] = {
    "bin",
    "sbin",
    "dev",
    "dev/shm",
    "etc",
    "proc",
    "sys",
    "tmp",
    "opt",
    "sdcard",
    "mnt",
    "root",
    "usr",
    "usr/sbin",
    "var/log/camsim",
    ".camsim/lib",
    ".camsim/host-sbin",
    ".camsim/fail",
    "sys/block/mmcblk0boot0",
    "sys/block/mmcblk0boot1",
    "sys/devices/platform/dw_mmc_sdcard.0",
};

// Busybox applets that would hide the real tools of the same name under /usr/bin.
constexpr const char* applets_left_to_real_tools[] = {"gzip", "gunzip", "zcat", "lzop", "unlzop", "lzopcat"};

// The camera's own stand-ins for tools this machine lacks, all one program.
constexpr const char* standin_tools[] = {"flash_erase", "nandwrite", "nanddump", "ubiattach", "ubidetach", "ubiformat",
    "ubimkvol", "mount", "umount", "mdev", "reboot", "micom_updater", "pv"};

}  // namespace

// Written as the root's /proc/mounts; camera_status takes the presence of that file as the sign of
// a laid-out camera root.
extern const char camera_initial_mounts[] = "/dev/root / ext4 rw,relatime 0 0\n"
                                            "proc /proc proc rw,relatime 0 0\n"
                                            "sysfs /sys sysfs rw,relatime 0 0\n"
                                            "tmpfs /dev/shm tmpfs rw,relatime 0 0\n"
                                            "tmpfs /tmp tmpfs rw,relatime 0 0\n";

namespace {

// Each eMMC partition holding preference copies is made large enough for the furthest copy,
// rounded up to whole mebibytes.
std::map<std::string, uint64_t> emmc_partition_sizes()
{
    // Keyed by device path, so several preference devices on one eMMC partition share one entry
    // and the largest size wins; operator[] starts a new entry at 0, which makes the first max
    // take the copy's own size.
    std::map<std::string, uint64_t> sizes;
    for (const nvd_device& device : nvd_device_table) {
        for (const nvd_copy& copy : device.copies) {
            // An empty path marks a copy that does not exist on this camera.
            if (copy.path[0] == '\0')
                continue;
            // Worked example: a copy ending at byte 1,572,865 rounds to (1,572,865 + 1,048,575) /
            // 1,048,576 = 2 whole mebibytes, so 2,097,152.
            const uint64_t end = (uint64_t(copy.start) + copy.count) * NVD_SECTOR_SIZE;
            uint64_t& size = sizes[copy.path];
            size = std::max(size, (end + mebibyte - 1) / mebibyte * mebibyte);
        }
    }
    return sizes;
}

// Copies the host busybox into /bin, then links every applet it reports to it. The links point to
// the relative name "busybox", so they resolve inside the camera root.
bool install_busybox(const std::string& root)
{
    const std::string bin = root + "/bin";
    if (!copy_file(host_busybox, bin + "/busybox", 0755))
        return false;
    // The applet list comes from running the host binary itself, the same program just copied.
    std::unique_ptr<FILE, decltype(&pclose)> list(popen("/bin/busybox --list", "r"), &pclose);
    if (!list)
        return false;
    char applet[256];
    while (fgets(applet, sizeof applet, list.get()) != nullptr) {
        // Strips the newline fgets keeps; blank lines and busybox's own name are skipped so no
        // link replaces the binary.
        applet[strcspn(applet, "\n")] = '\0';
        if (applet[0] == '\0' || strcmp(applet, "busybox") == 0)
            continue;
        const std::string link = bin + "/" + applet;
        // EEXIST is tolerated so a name already present in /bin does not stop the layout.
        if (symlink("busybox", link.c_str()) != 0 && errno != EEXIST)
            return false;
    }
    // Removing these runs after all links are made; ENOENT is fine when the applet was never
    // listed.
    for (const char* applet : applets_left_to_real_tools)
        if (unlink((bin + "/" + applet).c_str()) != 0 && errno != ENOENT)
            return false;
    return true;
}

// The camera keeps scripts of its own in /usr/sbin; the host's tools there (mkfs.ext4,
// debugfs) are reached through links to /.camsim/host-sbin, where camsim run shows them.
bool link_host_sbin(const std::string& root)
{
    // Each host entry gets an absolute link into /.camsim/host-sbin. A name that already exists in
    // the camera's /usr/sbin counts as done, so the camera's own scripts keep their names.
    return for_each_entry("/usr/sbin", [&](const std::string& name) {
        const std::string link = root + "/usr/sbin/" + name;
        return symlink(("/.camsim/host-sbin/" + name).c_str(), link.c_str()) == 0 || errno == EEXIST;
    });
}

bool install_standins(const std::string& root)
{
    const std::string program = root + "/bin/camsim-standin";
    if (!copy_file(camsim_resources_in_use().standin, program, 0755))
        return false;
    for (const char* tool : standin_tools) {
        const std::string link = root + "/bin/" + tool;
        unlink(link.c_str());
        if (symlink("camsim-standin", link.c_str()) != 0)
            return false;
    }
    return true;
}

// The kernel's switches as files: the boot partitions start write-protected, the card slot
// disabled.
bool lay_out_switches(const std::string& root)
{
    // Chained with && so the first failed write stops the rest; /dev/fb0 is only an empty file.
    return write_text_file(root + "/sys/block/mmcblk0boot0/force_ro", "1\n") &&
        write_text_file(root + "/sys/block/mmcblk0boot1/force_ro", "1\n") &&
        write_text_file(root + "/sys/devices/platform/dw_mmc_sdcard.0/sdcard_support", "0\n") &&
        write_text_file(root + "/dev/fb0", "");
}

// The camera's own stand-ins (dd, and the flash tools of later layers) replace applets.
bool install_tools(const std::string& root)
{
    // Every file in the resources' tools directory is copied into /bin. Any applet link of the
    // same name is removed first so the copied tool takes its place.
    const std::string& tools = camsim_resources_in_use().tools_dir;
    return for_each_entry(tools, [&](const std::string& name) {
        const std::string target = root + "/bin/" + name;
        unlink(target.c_str());
        return copy_file(tools + "/" + name, target, 0755);
    });
}

bool lay_out(const std::string& root, storage_kind kind, const std::string& serial)
{
    for (const char* dir : camera_directories)
        if (!make_directories(root + "/" + dir))
            return false;
    // The links are relative, so /lib and /lib64 resolve inside the root; symlink fails if they
    // already exist, which a fresh root rules out.
    if (symlink("usr/lib", (root + "/lib").c_str()) != 0 || symlink("usr/lib64", (root + "/lib64").c_str()) != 0)
        return false;
    // Set explicitly to world-writable with the sticky bit, since the mode given at directory
    // creation is reduced by the umask.
    if (chmod((root + "/tmp").c_str(), 01777) != 0)
        return false;

    if (!make_sparse_file(root + "/dev/mem", physical_memory_size))
        return false;
    for (const auto& [path, size] : emmc_partition_sizes())
        if (!make_sparse_file(root + path, size))
            return false;

    return write_text_file(root + "/proc/mounts", camera_initial_mounts) &&
        write_text_file(root + "/etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\n"
            "service:x:1000:1000:service engineer:/tmp:/bin/sh\n") &&
        write_text_file(root + "/etc/group", "root:x:0:\nservice:x:1000:\n") &&
        write_text_file(root + "/var/log/camsim/journal", "") && install_busybox(root) && install_tools(root) &&
        install_standins(root) && link_host_sbin(root) && lay_out_switches(root) &&
        lay_out_storage(root, kind, serial) && set_board_version(root, factory_board_version) &&
        write_error_pictures(root);
}

}  // namespace

// Returns 0 on success, otherwise the result of fail with a message. An existing empty directory
// is accepted as well as a missing one.
int camera_init(const std::string& root, storage_kind kind, const std::string& serial)
{
    if (path_exists(root) && !is_empty_directory(root))
        return fail("%s: exists and is not empty; a camera root must be laid out in a new directory", root.c_str());
    if (!make_directories(root))
        return fail("%s: cannot create: %s", root.c_str(), strerror(errno));
    if (!lay_out(root, kind, serial))
        return fail("%s: cannot lay out the camera: %s", root.c_str(), strerror(errno));
    return 0;
}
