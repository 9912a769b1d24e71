// Bootloader and board versions, the boot partitions' write protection and img_info.
#include "fw_boot_partitions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_physical_memory.h"
#include "fw_upgrade_log.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace {

constexpr char version_info_path[] = "/etc/version.info";
constexpr char board_config_path[] = "/etc/bd.conf";
constexpr int version_line = 5;
// fgets reads at most 49 characters at a time, so a longer line is read in pieces, and each piece
// counts as one of the five reads.
constexpr int version_buffer_size = 50;
constexpr uint32_t board_version_address = 0x85180000;
constexpr uint32_t board_version_window = 0x5C0;
constexpr char boot0_device[] = "/dev/mmcblk0boot0";
constexpr char boot0_block[] = "/sys/block/mmcblk0boot0";
constexpr char boot1_block[] = "/sys/block/mmcblk0boot1";
// At most 101 reads, pausing 10 ms only after a read that shows the wrong value, so the wait is at
// most about one second.
constexpr int switch_attempts = 101;
constexpr useconds_t switch_pause = 10 * 1000;

// Indexed by the board version value, from 0 to 7.
constexpr const char* board_version_names[] = {
    "VER_TB1", "VER_TB2", "VER_DV1", "VER_DV2", "VER_PV1", "VER_PV2", "VER_PV4", "VER_PR1"};

// Line 5 of the version file, without its line end.
void read_installed_version(FILE* file, char (&line)[version_buffer_size])
{
    for (int i = 0; i < version_line; ++i) {
        memset(line, 0, sizeof line);
        // At end of file the buffer stays zeroed, so a file of fewer than five lines gives an
        // empty version.
        if (fgets(line, sizeof line, file) == nullptr)
            memset(line, 0, sizeof line);
    }
    const size_t length = strlen(line);
    // Only a line end is taken off: the last line of a file may have none.
    if (length > 0 && line[length - 1] == '\n')
        line[length - 1] = '\0';
}

// The switch's value as a character, or -1 when it cannot be opened or read.
int read_switch(const char* path)
{
    const UniqueFile file(fopen(path, "re"));
    return file ? fgetc(file.get()) : -1;
}

}  // namespace

bool read_installed_bootloader_version(char* version, size_t size)
{
    const UniqueFile file(fopen(version_info_path, "re"));
    // With a size of 0 nothing could be stored, so the call fails instead.
    if (!file || size == 0)
        return false;
    char line[version_buffer_size] = {};
    read_installed_version(file.get(), line);
    // A version longer than size - 1 characters is cut to fit.
    snprintf(version, size, "%s", line);
    return true;
}

extern "C" int fw_check_bootloader_version(const char* img_name, const char* fw_version)
{
    char installed[version_buffer_size] = {};
    // Only bootloader.bin is compared; any other image, a null argument or a missing or unreadable
    // file gives 1, a nonzero result like a mismatch.
    if (img_name == nullptr || strcmp(img_name, "bootloader.bin") != 0 || fw_version == nullptr)
        return 1;
    if (access(version_info_path, R_OK) != 0) {
        fputs("Version information file does NOT exist!\n", stderr);
        return 1;
    }
    const UniqueFile file(fopen(version_info_path, "re"));
    if (!file) {
        fputs("can't open version-info file.\n", stderr);
        return 1;
    }
    read_installed_version(file.get(), installed);
    fprintf(stderr, "BODY : %s, F/W : %s\n", installed, fw_version);
    // Only as many characters as fw_version holds are compared, so an installed "1.10" against
    // "1.1" gives 0.
    return strncmp(installed, fw_version, strlen(fw_version));
}

extern "C" int read_board_version(void)
{
    // Mapped once and kept for the rest of the run.
    static volatile const uint32_t* board_word = nullptr;
    // A failed open or map returns -1 and leaves board_word null, so the next call tries the
    // mapping again.
    if (board_word == nullptr) {
        const UniqueFd memory(open("/dev/mem", O_RDWR | O_CLOEXEC));
        void* pointer = nullptr;
        void* base = nullptr;
        if (!memory || map_phys(memory.get(), board_version_address, board_version_window, &pointer, &base) != 0)
            return -1;
        board_word = static_cast<volatile const uint32_t*>(pointer);
    }
    // The word is read through the volatile pointer on every call rather than cached.
    return static_cast<int>(*board_word);
}

extern "C" const char* board_version_name(int value)
{
    constexpr int count = sizeof board_version_names / sizeof board_version_names[0];
    // Values outside 0 to 7, including the -1 of a failed map, are named "VER_UNKNOWN".
    return value >= 0 && value < count ? board_version_names[value] : "VER_UNKNOWN";
}

extern "C" int fw_check_board_version(void)
{
    const UniqueFile file(fopen(board_config_path, "re"));
    if (!file)
        return 1;
    const int first = fgetc(file.get());
    // Only the first character of the file counts: "3" gives 3 ("VER_DV2"), and a non-digit gives
    // 0.
    const int image_version = first >= '0' && first <= '9' ? first - '0' : 0;
    const int body_version = read_board_version();
    fprintf(stderr, "Body Boardversion : %s(%d)\n", board_version_name(body_version), body_version);
    fprintf(stderr, "F/W Snapshot Img. Boardversion: %s(%d)\n", board_version_name(image_version), image_version);
    // A missing config file or a failed map (-1) also gives 1.
    return body_version != image_version ? 1 : 0;
}

extern "C" int set_boot_force_ro(int boot, int read_only)
{
    char path[64];
    // Any boot value other than 0 selects boot1.
    snprintf(path, sizeof path, "%s/force_ro", boot == 0 ? boot0_block : boot1_block);
    const int wanted = read_only != 0 ? 1 : 0;
    char command[96];
    snprintf(command, sizeof command, "echo %d > %s", wanted, path);
    (void)!system(command);

    int last = 0;
    for (int attempt = 0; attempt < switch_attempts; ++attempt) {
        const int value = read_switch(path);
        // A switch that cannot be read uses up an attempt but is retried at once, without the
        // pause.
        if (value < 0)
            continue;
        last = value;
        // The switch holds a digit character, so '1' minus '0' is compared with the wanted 1.
        if (value - '0' == wanted)
            return 0;
        print_log("> setting rw for boot partition.\n");
        usleep(switch_pause);
    }
    print_log("> time out.(set RW boot partition. value : %d)\n", last);
    (void)!system(command);
    return -1;
}

extern "C" int read_img_info(void* block)
{
    UniqueFd device(open(boot0_device, O_RDONLY | O_CLOEXEC));
    if (!device) {
        print_log("> open failed (%s) \n", strerror(errno));
        (void)!system("echo 1 > /sys/block/mmcblk0boot0/force_ro");
        return -1;
    }
    ssize_t n;
    // Interrupted reads are retried. A short read is returned as its byte count, so callers must
    // compare it with img_info_size.
    do
        n = pread(device.get(), block, img_info_size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        print_log(" can't read img info.(%s)\n", strerror(errno));
    fsync(device.get());
    return static_cast<int>(n);
}

extern "C" int write_img_info(const void* block)
{
    // Write protection is lifted before the open and restored afterwards on every path, an open
    // failure included.
    set_boot_force_ro(0, 0);
    int result = -1;
    {
        // The descriptor lives only in this block, so it is closed before write protection is
        // turned back on.
        UniqueFd device(open(boot0_device, O_RDWR | O_CLOEXEC));
        if (!device) {
            print_log("> open failed (%s) \n", strerror(errno));
        } else {
            ssize_t n;
            do
                n = pwrite(device.get(), block, img_info_size, 0);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                print_log(" can't write img info.(%s)\n", strerror(errno));
            // The block counts as written only once it is on the device.
            if (fdatasync(device.get()) != 0 && n >= 0) {
                print_log(" can't write img info.(%s)\n", strerror(errno));
                n = -1;
            }
            result = static_cast<int>(n);
        }
    }
    set_boot_force_ro(0, 1);
    return result;
}
