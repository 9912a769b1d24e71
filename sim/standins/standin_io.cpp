#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "full_io.h"
#include "standin.h"
#include "unique_fd.h"

// The caller sets bytes.size() to the count wanted. On success the vector is cut to the count
// actually read, so reading near the end of a file can give fewer bytes without failing.
bool read_bytes_at(const std::string& path, uint64_t offset, std::vector<unsigned char>& bytes)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    const ssize_t n = read_full(fd.get(), bytes.data(), bytes.size());
    if (n < 0)
        return false;
    bytes.resize(static_cast<size_t>(n));
    return true;
}

bool write_bytes_at(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) >= 0 &&
        write_full(fd.get(), bytes.data(), bytes.size()) && fdatasync(fd.get()) == 0 && fd.close() == 0;
}

bool file_size(const std::string& path, uint64_t& size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool read_whole_file(const std::string& path, std::vector<unsigned char>& bytes)
{
    uint64_t size = 0;
    if (!file_size(path, size))
        return false;
    bytes.assign(size, 0);
    return read_bytes_at(path, 0, bytes) && bytes.size() == size;
}

bool parse_number(const std::string& text, uint64_t& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 reads a 0x prefix as hex and a leading 0 as octal, so "0x80" gives 128. The leading
    // minus is refused above because strtoull would accept it and wrap the value.
    value = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

std::vector<unsigned char> ubi_header_page(const std::string& volume)
{
    std::string text = ubi_header_text;
    if (!volume.empty())
        text += "volume " + volume + "\n";
    std::vector<unsigned char> page(nand_page, 0xFF);
    memcpy(page.data(), text.data(), text.size());
    return page;
}
