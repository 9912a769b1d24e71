/*
 * Boolean-returning POSIX helpers for laying out and clearing a file tree: making directory
 * chains, writing, sizing and copying files, removing trees, and testing or listing directories.
 * Writes go through write_all, and files opened for writing are closed explicitly, so an error
 * reported only at close also returns false.
 */
#include "file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "unique_fd.h"

namespace {

// Retries a write interrupted by a signal and carries on after a short one; an error or a
// zero-byte write returns false. For example, 10 of 25 bytes taken leaves 15 for the next call.
bool write_all(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool make_directories(const std::string& path, unsigned mode)
{
    // Tries mkdir on each prefix that ends at a slash and on the whole path, so "a/b/c" makes "a",
    // "a/b" and "a/b/c"; an entry that already exists counts as made.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool write_text_file(const std::string& path, const std::string& text, unsigned mode)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    return fd && write_all(fd.get(), text.data(), text.size()) && fd.close() == 0;
}

bool make_sparse_file(const std::string& path, uint64_t size)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd && ftruncate(fd.get(), static_cast<off_t>(size)) == 0 && fd.close() == 0;
}

bool copy_file(const std::string& from, const std::string& to, unsigned mode)
{
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!in || !out)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!write_all(out.get(), buffer, static_cast<size_t>(n)))
            return false;
    }
    // open applies mode, less the umask, only when it creates the file; fchmod sets it exactly, on
    // an existing target as well.
    return fchmod(out.get(), mode) == 0 && out.close() == 0;
}

bool remove_tree(const std::string& path)
{
    auto remove_one = [](const char* p, const struct stat*, int, FTW*) { return remove(p); };
    // FTW_DEPTH removes a directory's entries before the directory itself, and FTW_PHYS removes
    // symbolic links instead of following them; the first remove that fails ends the walk.
    return nftw(path.c_str(), remove_one, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

bool is_empty_directory(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool for_each_entry(const std::string& directory, const std::function<bool(const std::string&)>& visit)
{
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    // Skipping names that start with a dot also drops "." and ".."; visit is called before ok is
    // combined, so a false result stops no later visit.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ok = visit(entry->d_name) && ok;
    closedir(dir);
    return ok;
}
