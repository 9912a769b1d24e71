/*
 * Simulates the body's registers and the SD card slot inside a camera root. A register is the
 * 32-bit word at byte offset address of the root's dev/mem file. The card is a directory of files,
 * a sparse device image and a marker that holds its insertion time. insert_card copies the files,
 * makes the image once, fixes the files' modes and writes the marker last.
 */
#include "hardware_registers.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "file_tree.h"
#include "unique_fd.h"

namespace {

constexpr uint64_t hold_register = 0x1000E3FC;
constexpr uint32_t hold_bit = 1u << 4;
constexpr uint64_t board_version_register = 0x85180000;
constexpr uint64_t card_bytes = 64ull * 1024 * 1024;
constexpr char card_device[] = "/dev/mmcblk1p1";

bool read_word(const std::string& root, uint64_t address, uint32_t& value)
{
    const UniqueFd fd(open((root + "/dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
    return fd && pread(fd.get(), &value, sizeof value, static_cast<off_t>(address)) == sizeof value;
}

bool write_word(const std::string& root, uint64_t address, uint32_t value)
{
    UniqueFd fd(open((root + "/dev/mem").c_str(), O_WRONLY | O_CLOEXEC));
    return fd && pwrite(fd.get(), &value, sizeof value, static_cast<off_t>(address)) == sizeof value && fd.close() == 0;
}

// The card's device file carries an exFAT boot sector name, so that it mounts as exFAT.
bool make_card_device(const std::string& path)
{
    // The image is a sparse file of card_bytes (64 MiB), so only the boot sector written at offset
    // 0 takes space; sizeof boot_sector - 1 leaves out the string's terminating zero.
    if (!make_sparse_file(path, card_bytes))
        return false;
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    static constexpr char boot_sector[] = "\xEB\x76\x90"
                                          "EXFAT   ";
    return fd && pwrite(fd.get(), boot_sector, sizeof boot_sector - 1, 0) == ssize_t(sizeof boot_sector - 1) &&
        fd.close() == 0;
}

}  // namespace

bool set_hold_signal(const std::string& root, bool held)
{
    uint32_t word = 0;
    if (!read_word(root, hold_register, word))
        return false;
    // A read-modify-write keeps the other bits: a word of 0x23 becomes 0x33 when held and goes
    // back to 0x23 when released.
    return write_word(root, hold_register, held ? word | hold_bit : word & ~hold_bit);
}

bool set_board_version(const std::string& root, uint32_t value)
{
    return write_word(root, board_version_register, value);
}

std::string card_volume(const std::string& root)
{
    return root + "/.camsim/volumes/mmcblk1p1";
}

bool show_card_modes(const std::string& root)
{
    const std::string volume = card_volume(root);
    if (!path_exists(volume))
        return true;
    return nftw(
               volume.c_str(),
               [](const char* path, const struct stat* st, int type, FTW*) {
                   if (type != FTW_F && type != FTW_D)
                       return 0;
                   // Only plain files and directories are changed, and only when their permission
                   // bits differ from 0755; a failing chmod returns -1, which stops the walk.
                   return (st->st_mode & 07777) == 0755 || chmod(path, 0755) == 0 ? 0 : -1;
               },
               16, FTW_PHYS) == 0;
}

bool insert_card(const std::string& root, unsigned seconds, const std::vector<std::string>& files)
{
    const std::string volume = card_volume(root);
    if (!make_directories(volume))
        return false;
    for (const std::string& file : files) {
        const size_t slash = file.rfind('/');
        // Each file is copied under its base name, so a/b/c.txt lands as volume/c.txt, and a later
        // file with the same name overwrites an earlier one.
        if (!copy_file(file, volume + "/" + (slash == std::string::npos ? file : file.substr(slash + 1)), 0644))
            return false;
    }
    const std::string device = root + "/.camsim/card-device";
    if (!path_exists(device) && !make_card_device(device))
        return false;
    if (!show_card_modes(root))
        return false;
    // The device manager (the mdev stand-in) creates the node once the card is in.
    return write_text_file(root + "/.camsim/card-inserted-at", std::to_string(time(nullptr) + seconds) + "\n");
}

bool remove_card(const std::string& root)
{
    const std::string node = root + card_device;
    return (unlink((root + "/.camsim/card-inserted-at").c_str()) == 0 || errno == ENOENT) &&
        (unlink(node.c_str()) == 0 || errno == ENOENT);
}
