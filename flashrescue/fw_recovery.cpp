// fw_start_recovery: from the hold signal to a written kernel.
#include "fw_recovery.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fw_physical_memory.h"
#include "mapped_region.h"
#include "unique_fd.h"

namespace {

constexpr uint32_t probe_window = 0x10401000;
constexpr uint32_t probe_window_size = 0x460;
constexpr uint32_t hold_register = 0x1000E3FC;
constexpr char card_device[] = "/dev/mmcblk1p1";
constexpr int card_tests = 11;

void wait_for_hold_signal_to_clear()
{
    // A probe that fails (-1) keeps the wait going, as a set signal does.
    do
        sleep(1);
    while (fw_hold_signal() != 0);
}

bool file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// A package whose kernel is missing, empty or reaches past the end of the file would clear or
// cut the kernel partition: it is refused as unreadable before anything is written.
bool kernel_is_whole(const char* path, uint32_t count, const image_entry& kernel)
{
    if (count == 0) {
        printf("fw_get_info(%s): the package holds no image \n", path);
        return false;
    }
    if (kernel.size == 0) {
        printf("fw_get_info(%s): image 0 is empty \n", path);
        return false;
    }
    struct stat st;
    if (stat(path, &st) == 0 && uint64_t(kernel.offset) + kernel.size > uint64_t(st.st_size)) {
        printf("fw_get_info(%s): image 0 reaches past the end of the file \n", path);
        return false;
    }
    return true;
}

}  // namespace

// The card slot is switched on; the device manager then creates the card's nodes.
bool fw_bring_up_card()
{
    (void)!system("echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support");
    sleep(1);
    (void)!system("mdev -s");
    for (int failed = 0; !file_exists(card_device);) {
        if (++failed == card_tests) {
            printf("card device detection fails.\n");
            return false;
        }
        sleep(1);
        (void)!system("mdev -s");
    }
    if (mount(card_device, fw_card_directory, "exfat", MS_NOATIME | MS_NODIRATIME, "") != 0) {
        printf("card mount fails.\n");
        return false;
    }
    return true;
}

extern "C" int fw_hold_signal(void)
{
    const UniqueFd memory(open("/dev/mem", O_RDWR | O_CLOEXEC));
    if (!memory) {
        printf("/dev/mem open error!\n");
        return 0;
    }
    void* pointer = nullptr;
    void* base = nullptr;
    if (map_phys(memory.get(), probe_window, probe_window_size, &pointer, &base) != 0) {
        printf("Address 0x%08X is not available.", probe_window);
        return -1;
    }
    const MappedRegion probe(base, fw_phys_mapping_length(probe_window, probe_window_size));
    return static_cast<int>((read_phys32(hold_register) >> 4) & 1u);
}

extern "C" int fw_start_recovery(const char* path)
{
    if (path == nullptr) {
        printf("filepath is NULL! \n");
        return -1;
    }
    meta header{};
    image_entry table[fw_max_images] = {};
    uint32_t count = 0;
    char package[fw_path_size];
    // A name too long for the path is a package that cannot be there.
    const bool fits = fw_package_path(path, package);

    wait_for_hold_signal_to_clear();
    if (!fw_bring_up_card())
        return -2;
    if (!fits || !file_exists(package)) {
        printf("There is NO F/W file.(%s)\n", package);
        return -4;
    }
    if (fw_get_info(package, &header, table, &count) < 0) {
        printf("fw_get_info(%s) failed \n", package);
        return -3;
    }
    if (!kernel_is_whole(package, count, table[0]))
        return -3;
    if (!file_exists(package)) {
        printf("There is NO F/W file.(%s)\n", package);
        return -4;
    }
    if (fw_flash_upgrader(package, table) < 0) {
        printf("fw_flash_upgrader(%s) failed \n", package);
        return -5;
    }
    sync();
    wait_for_hold_signal_to_clear();
    return 0;
}
