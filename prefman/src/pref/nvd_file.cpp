// Record files: whole records kept as plain files (defaults, backups on the card).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "nvd.h"
#include "umask_guard.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

// Both pointers are checked before either can reach fopen, open or the std::string built from
// path; each failure prints its own line on standard output.
[[nodiscard]] bool valid_file_request(const void* buf, const char* path)
{
    if (buf == nullptr) {
        puts("buf is NULL! ");
        return false;
    }
    if (path == nullptr) {
        puts("filepath is NULL! ");
        return false;
    }
    return true;
}

// Gives the directory to sync after the rename: "/opt/pref/pref_app.bin" gives "/opt/pref", "/x"
// gives "/", and a bare "x" gives ".".
std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is durable only once the directory entry itself is on the device.
void sync_directory(const std::string& path)
{
    // A directory that cannot be opened is skipped without a report, because the rename has
    // already taken place and the save still returns success.
    UniqueFd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (dir)
        fsync(dir.get());
}

}  // namespace

// Succeeds only when the file's length equals size exactly; a seek failure returns fseek's own
// non-zero result, and other failures return -1.
extern "C" int nvd_load_from_file(void* buf, uint32_t size, const char* path)
{
    if (!valid_file_request(buf, path))
        return -1;
    UniqueFile file(fopen(path, "r"));
    if (!file) {
        printf("fopen(%s, r) failed \n", path);
        return -1;
    }
    int rval = fseek(file.get(), 0, SEEK_END);
    if (rval != 0) {
        printf("fseek(fp, 0, SEEK_END) failed (%s, rval=%d) \n", path, rval);
        return rval;
    }
    const long length = ftell(file.get());
    // ftell gives -1 on error, so the test below 1 rejects both an error and an empty file.
    if (length < 1) {
        printf("filesize is wrong! (filesize=%ld) \n", length);
        return -1;
    }
    if (length != long(size)) {
        printf("filesize is not same as buffer. (%s, %d/%ld)! \n", path, int(size), length);
        return -1;
    }
    rval = fseek(file.get(), 0, SEEK_SET);
    if (rval != 0) {
        printf("fseek(fp, 0, SEEK_SET) failed (%s, rval=%d) \n", path, rval);
        return rval;
    }
    // Zeroing first means a short read leaves zeros, not stale bytes, after whatever fread managed
    // to copy.
    memset(buf, 0, size_t(length));
    const size_t got = fread(buf, 1, size_t(length), file.get());
    if (got != size_t(length)) {
        printf("fread(0x%x, 1, %ld, fp) failed, ret=%d (%s)\n", unsigned(reinterpret_cast<uintptr_t>(buf)), length,
            int(got), path);
        printf(" errno=%s \n", strerror(errno));
        return -1;
    }
    return 0;
}

// The record goes to a temporary file beside the target, which replaces the target only
// once it is complete and on the device: a save cut short (card pulled, power lost, card
// full) leaves the previous file as it was.
extern "C" int nvd_save_to_file(const void* buf, uint32_t size, const char* path)
{
    if (!valid_file_request(buf, path))
        return -1;
    printf("nvd_save_to_file enter\n");

    UmaskGuard world_writable(0);
    // The temporary name is the target plus ".tmp" in the same directory, so the final rename
    // never crosses file systems.
    const std::string temporary = std::string(path) + ".tmp";
    // O_TRUNC makes a ".tmp" file left by an earlier interrupted save start again from empty.
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) {
        printf("open(%s, w) failed \n", path);
        printf("  errno=%d(%s) \n", errno, strerror(errno));
        return -1;
    }

    const auto* rest = static_cast<const unsigned char*>(buf);
    // write may take fewer bytes than asked, so the loop advances by each result. For example,
    // with size 29832 and a first write of 4096, rest moves on 4096 bytes and 25736 remain.
    for (uint32_t remaining = size; remaining > 0;) {
        const ssize_t n = write(fd.get(), rest, remaining);
        // A zero return counts as failure as well, so the loop cannot spin forever; the temporary
        // file is closed and removed before returning.
        if (n <= 0) {
            printf("write(%d, 0x%x, %d) failed, ret=%d (%s)\n", fd.get(), unsigned(reinterpret_cast<uintptr_t>(rest)),
                int(remaining), int(n), path);
            fd.reset();
            unlink(temporary.c_str());
            return n < 0 ? int(n) : -1;
        }
        rest += n;
        remaining -= uint32_t(n);
    }

    // The data must be on the device before the rename swaps it in.
    const int synced = fdatasync(fd.get());
    printf("nvd_save(%s): fdatasync() done. (ret=%d) \n", path, synced);
    const int closed = fd.close();
    // Either failure discards the temporary file; the return is the sync's result, or -1 when only
    // the close failed.
    if (synced != 0 || closed != 0) {
        unlink(temporary.c_str());
        return synced != 0 ? synced : -1;
    }
    if (rename(temporary.c_str(), path) != 0) {
        printf("rename(%s, %s) failed \n", temporary.c_str(), path);
        printf("  errno=%d(%s) \n", errno, strerror(errno));
        unlink(temporary.c_str());
        return -1;
    }
    sync_directory(path);
    // synced is 0 on this path.
    return synced;
}
