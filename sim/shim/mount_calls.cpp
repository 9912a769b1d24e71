// mount, umount and umount2 keep the camera's mount table instead of mounting anything: a
// sandboxed process may not mount. The camera's filesystems are directories of the root,
// shown at their mount points while mounted (volumes.h).
#include "real_calls.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "journal.h"
#include "mount_table.h"
#include "volumes.h"

namespace {

constexpr unsigned long propagation_flags = MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE;

int write_all_at(int fd, std::string_view data, off64_t offset)
{
    while (!data.empty()) {
        const ssize_t n = real::pwrite64(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return 0;
}

// The table is one bind-mounted file, which cannot be replaced by a rename: it is rewritten
// in place, under an exclusive flock on the file itself.
class locked_table {
public:
    locked_table()
        : fd_(real::open(mount_table::file_path, O_RDWR | O_CLOEXEC))
    {
        error_ = fd_ ? lock_and_read() : errno;
    }

    int error() const { return error_; }
    std::string_view text() const { return text_; }
    std::optional<mount_table::span> entry_at(std::string_view mount_point) const
    {
        return mount_table::last_entry_at(text_, mount_point);
    }

    int append(std::string_view entry) { return write_all_at(fd_.get(), entry, static_cast<off64_t>(text_.size())); }

    int replace(const std::string& text)
    {
        if (const int error = write_all_at(fd_.get(), text, 0))
            return error;
        return real::ftruncate64(fd_.get(), static_cast<off64_t>(text.size())) == 0 ? 0 : errno;
    }

private:
    int lock_and_read()
    {
        while (flock(fd_.get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return errno;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                return 0;
            text_.append(buffer, static_cast<size_t>(n));
        }
    }

    owned_fd fd_;
    int error_ = 0;
    std::string text_;
};

struct mount_request {
    const char* source;
    const char* target;
    const char* type;
    unsigned long flags;
    const char* data;
};

bool path_exists(const char* path)
{
    struct stat64 st;
    return stat64(path, &st) == 0;
}

// A mount point covered by a volume is a symbolic link to the volume's directory; it is
// named by the link's own path.
bool resolve_covered_mount_point(const char* path, std::string& resolved)
{
    const std::string text = path;
    const size_t slash = text.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    char buffer[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || realpath(parent.c_str(), buffer) == nullptr)
        return false;
    const std::string candidate = std::string(buffer) + (buffer[1] == '\0' ? "" : "/") + name;
    if (!volumes::is_covered(candidate))
        return false;
    resolved = candidate;
    return true;
}

// Mount points are kept as the kernel keeps them: absolute, with every symbolic link resolved.
int resolve_mount_point(const char* path, std::string& resolved)
{
    if (path == nullptr)
        return EFAULT;
    if (resolve_covered_mount_point(path, resolved))
        return 0;
    char buffer[PATH_MAX];
    if (realpath(path, buffer) == nullptr)
        return errno;
    resolved = buffer;
    return 0;
}

int resolve_directory(const char* path, std::string& resolved)
{
    if (const int error = resolve_mount_point(path, resolved))
        return error;
    if (volumes::is_covered(resolved))
        return 0;
    struct stat64 st;
    if (stat64(resolved.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Pseudo filesystems name no device ("tmpfs", "none"); only a source given as a path is
// looked up. The camera's block devices are regular files here, so existing is enough.
int check_source(const mount_request& request)
{
    if (request.source == nullptr)
        return (request.flags & MS_BIND) != 0 ? EFAULT : 0;
    const bool is_path = (request.flags & MS_BIND) != 0 || strchr(request.source, '/') != nullptr;
    return !is_path || path_exists(request.source) ? 0 : ENOENT;
}

int new_mount(locked_table& table, const std::string& mount_point, const mount_request& request)
{
    if (request.type == nullptr && (request.flags & MS_BIND) == 0)
        return EINVAL;
    if (const int error = check_source(request))
        return error;
    if (table.entry_at(mount_point))
        return EBUSY;
    const bool read_only = (request.flags & MS_RDONLY) != 0;
    const std::string entry =
        mount_table::entry(request.source, mount_point, request.type, mount_table::options(read_only, request.data));
    if ((request.flags & MS_BIND) != 0 || !volumes::shows_files(request.type))
        return table.append(entry);

    std::string directory;
    if (const int error = volumes::prepare(request.source, request.type, directory))
        return error;
    if (const int error = volumes::cover(mount_point, directory))
        return error;
    const int error = table.append(entry);
    if (error != 0)
        volumes::uncover(mount_point);
    return error;
}

// The volume directory a covered mount point shows, or empty.
std::string shown_directory(const std::string& mount_point)
{
    if (!volumes::is_covered(mount_point))
        return {};
    char target[PATH_MAX];
    const ssize_t n = readlink(mount_point.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

int remount(locked_table& table, const std::string& mount_point, const mount_request& request)
{
    const auto where = table.entry_at(mount_point);
    if (!where)
        return EINVAL;
    // A bind remount changes only the mount's own flags, not the filesystem's options.
    const char* data = (request.flags & MS_BIND) != 0 ? nullptr : request.data;
    const std::string options = mount_table::options((request.flags & MS_RDONLY) != 0, data);
    const std::string_view text = table.text();
    return table.replace(std::string(text.substr(0, where->begin)) + mount_table::with_field(text, *where, 3, options) +
        std::string(text.substr(where->end)));
}

int move_mount(locked_table& table, const std::string& mount_point, const mount_request& request)
{
    std::string from;
    if (const int error = resolve_mount_point(request.source, from))
        return error;
    const auto where = table.entry_at(from);
    if (!where)
        return EINVAL;
    if (table.entry_at(mount_point))
        return EBUSY;
    const std::string directory = shown_directory(from);
    if (!directory.empty()) {
        if (const int error = volumes::uncover(from))
            return error;
        if (const int error = volumes::cover(mount_point, directory))
            return error;
    }
    const std::string_view text = table.text();
    return table.replace(std::string(text.substr(0, where->begin)) +
        mount_table::with_field(text, *where, 1, mount_point) + std::string(text.substr(where->end)));
}

// Mounting needs CAP_SYS_ADMIN on the camera: only root may.
int mount_error(const mount_request& request)
{
    if (geteuid() != 0)
        return EPERM;
    std::string mount_point;
    if (const int error = resolve_directory(request.target, mount_point))
        return error;
    locked_table table;
    if (table.error())
        return table.error();
    if ((request.flags & MS_REMOUNT) != 0)
        return remount(table, mount_point, request);
    if ((request.flags & propagation_flags) != 0)
        return table.entry_at(mount_point) ? 0 : EINVAL;
    if ((request.flags & MS_MOVE) != 0)
        return move_mount(table, mount_point, request);
    return new_mount(table, mount_point, request);
}

// Forced, lazy (MNT_DETACH) and expiring unmounts all simply drop the entry: nothing here is
// ever busy.
int umount_error(const char* target)
{
    if (geteuid() != 0)
        return EPERM;
    std::string mount_point;
    if (const int error = resolve_mount_point(target, mount_point))
        return error;
    locked_table table;
    if (table.error())
        return table.error();
    const auto where = table.entry_at(mount_point);
    if (!where)
        return EINVAL;
    if (const int error = volumes::uncover(mount_point))
        return error;
    const std::string_view text = table.text();
    return table.replace(std::string(text.substr(0, where->begin)) + std::string(text.substr(where->end)));
}

std::string journal_field(const char* text)
{
    return mount_table::escaped(text != nullptr ? text : "none");
}

int umount_call(const char* target, int flags)
{
    const int error = umount_error(target);
    journal_line(
        "umount: %s 0x%x -> %s", journal_field(target).c_str(), static_cast<unsigned>(flags), result_name(error));
    return error == 0 ? 0 : fail_with(error);
}

}  // namespace

// Journal: mount: <source> <target> <type> 0x<flags> "<data>" -> <0 or errno name>
SHIM_EXPORT int mount(
    const char* source, const char* target, const char* type, unsigned long flags, const void* data) noexcept
{
    const mount_request request{source, target, type, flags, static_cast<const char*>(data)};
    const int error = mount_error(request);
    journal_line("mount: %s %s %s 0x%lx \"%s\" -> %s", journal_field(source).c_str(), journal_field(target).c_str(),
        journal_field(type).c_str(), flags, mount_table::escaped(request.data != nullptr ? request.data : "").c_str(),
        result_name(error));
    return error == 0 ? 0 : fail_with(error);
}

// Journal: umount: <target> 0x<flags> -> <0 or errno name>
SHIM_EXPORT int umount(const char* target) noexcept
{
    return umount_call(target, 0);
}

SHIM_EXPORT int umount2(const char* target, int flags) noexcept
{
    return umount_call(target, flags);
}
