/*
 * Shows a volume's files at a mount point without a kernel mount. prepare checks the device's
 * format by comparing bytes at fixed offsets and gives the volume a directory under directory_root
 * named after the device. For ext4 and UBI, it refills that directory with a helper program
 * whenever the device's modification time or size differs from the stamp saved beside it; exfat
 * and vfat directories are only created. cover then moves the mount point under covered_root and
 * puts a symlink to the directory in its place. uncover reverses this for a mount point that
 * is_covered recognises by its link target.
 */
#include "volumes.h"

#include "real_calls.h"

#include <limits.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string_view>

// posix_spawn passes this environment on, so each helper sees the same environment as the calling
// process.
extern char** environ;

namespace volumes {
namespace {

constexpr off64_t ext4_magic_offset = 1080;
constexpr unsigned char ext4_magic[] = {0x53, 0xEF};
constexpr off64_t exfat_name_offset = 3;
constexpr char exfat_name[] = "EXFAT   ";
constexpr off64_t boot_signature_offset = 510;
constexpr unsigned char boot_signature[] = {0x55, 0xAA};
// The device's first ubi_header_page bytes are text starting with this header; any tar archive of
// the volume begins right after, so its magic sits at 2048 + 257 = 2305.
constexpr char ubi_header[] = "CAMSIM-UBI 1\n";
constexpr size_t ubi_header_page = 2048;
constexpr off64_t tar_magic_offset = 257;
constexpr char tar_magic[] = "ustar";

bool read_at(const char* path, off64_t offset, void* buffer, size_t length)
{
    const owned_fd fd(real::open64(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // Short reads are resumed and EINTR retried; end of file before length bytes counts as
    // failure.
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            pread64(fd.get(), static_cast<char*>(buffer) + done, length - done, offset + static_cast<off64_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool holds_at(const char* path, off64_t offset, const void* expected, size_t length)
{
    unsigned char found[16];
    // At most 16 bytes are compared; a longer expected value returns false without reading.
    return length <= sizeof found && read_at(path, offset, found, length) && memcmp(found, expected, length) == 0;
}

std::string text_of(const char* path, size_t limit = 4096)
{
    const owned_fd fd(real::open64(path, O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd)
        return text;
    // A single read of up to limit bytes; on failure or an empty file the text is empty.
    text.resize(limit);
    const ssize_t n = ::read(fd.get(), text.data(), limit);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/dev/mtd3" gives "mtd3"; a path without a slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a helper program to completion; true when it exited with 0. Its output is discarded
// unless `input` names a descriptor for its standard input.
bool run(const char* const* argv, int input = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path.
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    // waitpid is retried on EINTR; a helper killed by a signal is not WIFEXITED and so counts as
    // failure.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool remove_tree(const std::string& path)
{
    const char* argv[] = {"/bin/busybox", "rm", "-rf", path.c_str(), nullptr};
    return run(argv);
}

bool make_directory(const std::string& path)
{
    // An existing entry of that name counts as success.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The state of a device when its directory was filled: modification time and size.
std::string device_stamp(const char* device)
{
    struct stat64 st;
    if (stat64(device, &st) != 0)
        return {};
    // With tv_sec 12, tv_nsec 5 and size 4096 the stamp reads "12.5 4096\n"; a device that cannot
    // be stat'ed gives an empty stamp.
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
        std::to_string(st.st_size) + "\n";
}

bool write_text(const std::string& path, const std::string& text)
{
    const owned_fd fd(real::open64(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A short write counts as failure; O_TRUNC replaces any earlier stamp.
    return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool fill_from_ext4(const char* device, const std::string& directory)
{
    // debugfs's rdump copies the device's whole tree from its root into the directory.
    const std::string request = "rdump / " + directory;
    const char* argv[] = {"/usr/sbin/debugfs", "-R", request.c_str(), device, nullptr};
    return run(argv);
}

bool fill_from_ubi(const char* device, const std::string& directory)
{
    // Without tar magic after the header page, the volume is taken as empty: its directory stays
    // empty and this counts as success.
    if (!holds_at(device, ubi_header_page + tar_magic_offset, tar_magic, sizeof tar_magic - 1))
        return true;  // an empty volume
    const owned_fd archive(real::open64(device, O_RDONLY | O_CLOEXEC));
    // The archive is read from byte 2048 onward, through the helper's standard input ("-f -").
    if (!archive || lseek64(archive.get(), ubi_header_page, SEEK_SET) < 0)
        return false;
    const char* argv[] = {"/bin/busybox", "tar", "-x", "-C", directory.c_str(), "-f", "-", nullptr};
    return run(argv, archive.get());
}

// Fills the volume's directory from the device when the device changed since it was filled.
template <typename Fill> int refresh(const char* device, const std::string& directory, Fill fill)
{
    // The stamp lies beside the directory: ".../mtd3" gets ".../mtd3.synced".
    const std::string stamp_path = directory + ".synced";
    const std::string stamp = device_stamp(device);
    // Refilling is skipped only when a stamp exists, matches the saved one and the directory is
    // present; an empty stamp always refills.
    if (!stamp.empty() && text_of(stamp_path.c_str()) == stamp && access(directory.c_str(), F_OK) == 0)
        return 0;
    // Removing the directory before refilling makes files gone from the device disappear; rm -rf
    // exits 0 when nothing is there yet.
    if (!make_directory(directory_root) || !remove_tree(directory) || !make_directory(directory) ||
        !fill(device, directory))
        return EIO;
    // The stamp is written only after a successful fill, so a failed fill is tried again on the
    // next call.
    return write_text(stamp_path, stamp) ? 0 : EIO;
}

// The MTD device and the volume's presence behind a UBI volume node ("/dev/ubi2_0").
int ubi_device_of(const char* node, std::string& device)
{
    // The node is read as text whose first line names the MTD device.
    const std::string text = text_of(node);
    device = first_line(text);
    if (device.empty())
        return EINVAL;
    char header[sizeof ubi_header - 1];
    if (!read_at(device.c_str(), 0, header, sizeof header) || memcmp(header, ubi_header, sizeof header) != 0)
        return EINVAL;
    const std::string page = text_of(device.c_str(), ubi_header_page);
    // The page must hold a line beginning "volume "; the header's own trailing newline lets it
    // directly follow the header.
    return page.find("\nvolume ") != std::string::npos ? 0 : EINVAL;
}

std::string covered_place(const std::string& mount_point)
{
    // covered_root is prefixed to the full mount point, which is expected to start with '/'.
    return std::string(covered_root) + mount_point;
}

bool make_parents(const std::string& path)
{
    // The search starts at index 1 to skip the leading slash, and only prefixes up to the last
    // slash are made: "/a/b/c" creates "/a" and "/a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (!make_directory(path.substr(0, slash)))
            return false;
    return true;
}

}  // namespace

bool shows_files(const char* type)
{
    if (type == nullptr)
        return false;
    const std::string_view t = type;
    // Only these four types, compared exactly, have their files shown; a null type matches none.
    return t == "ext4" || t == "ubifs" || t == "exfat" || t == "vfat";
}

int prepare(const char* source, const char* type, std::string& directory)
{
    if (source == nullptr)
        return ENOENT;
    const std::string_view t = type;
    std::string device = source;
    if (t == "ubifs") {
        // For ubifs, the source is the volume node and device becomes the MTD device its first
        // line names.
        if (const int error = ubi_device_of(source, device))
            return error;
    }
    // The directory is named after the device's last path component, so two mounts of one device
    // share a directory.
    directory = std::string(directory_root) + "/" + base_name(device);
    if (t == "ext4") {
        if (!holds_at(device.c_str(), ext4_magic_offset, ext4_magic, sizeof ext4_magic))
            return EINVAL;
        return refresh(device.c_str(), directory, fill_from_ext4);
    }
    if (t == "ubifs")
        return refresh(device.c_str(), directory, fill_from_ubi);
    // exfat is recognised by its name bytes at offset 3 and vfat by the two signature bytes at
    // 510; neither is filled from the device.
    const bool formatted = t == "exfat" ? holds_at(device.c_str(), exfat_name_offset, exfat_name, sizeof exfat_name - 1)
                                        : holds_at(device.c_str(), boot_signature_offset, boot_signature, 2);
    if (!formatted)
        return EINVAL;
    return make_directory(directory_root) && make_directory(directory) ? 0 : EIO;
}

int cover(const std::string& mount_point, const std::string& directory)
{
    const std::string covered = covered_place(mount_point);
    if (!make_parents(covered))
        return EIO;
    // Renaming moves the real mount point aside, and its errno is returned when that fails.
    if (rename(mount_point.c_str(), covered.c_str()) != 0)
        return errno;
    if (symlink(directory.c_str(), mount_point.c_str()) != 0) {
        const int error = errno;
        // The symlink's errno is saved first, then the mount point is moved back so it is left as
        // it was found.
        rename(covered.c_str(), mount_point.c_str());
        return error;
    }
    return 0;
}

int uncover(const std::string& mount_point)
{
    // A mount point that is not covered returns 0 with nothing changed.
    if (!is_covered(mount_point))
        return 0;
    if (unlink(mount_point.c_str()) != 0)
        return errno;
    const std::string covered = covered_place(mount_point);
    // When the covered original cannot be moved back, an empty directory is made in its place;
    // mkdir's errno is returned if that fails too.
    if (rename(covered.c_str(), mount_point.c_str()) != 0 && mkdir(mount_point.c_str(), 0755) != 0)
        return errno;
    return 0;
}

bool is_covered(const std::string& path)
{
    struct stat64 st;
    if (lstat64(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    // A symlink counts as covering when its target begins with directory_root.
    return strncmp(target, directory_root, sizeof directory_root - 1) == 0;
}

}  // namespace volumes
