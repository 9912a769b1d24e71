// Firmware for full upgrades of the simulated cameras: packages in the order of the camera's
// /etc/imagetab, whose filesystem images are the camera's own (so that the post-processes find
// what they look for), and what a power-up gives the camera's RAM root again.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "camera_driver.h"
#include "package_test_support.h"

// Image numbers of the eMMC camera's /etc/imagetab.
enum emmc_image {
    emmc_kernel,
    emmc_rootfs,
    emmc_bootloader,
    emmc_devicem4,
    emmc_rom,
    emmc_snapshot,
    emmc_opt,
    emmc_pref_default,
    emmc_pcache,
    emmc_rw
};
// Image numbers of the NAND camera's /etc/imagetab.
enum nand_image { nand_kernel, nand_ipl, nand_pnlbl, nand_rootfs, nand_snapshot, nand_adjust, nand_pcache, nand_rw };

// A package of `images` with the new bootloader's version in the header's reserved bytes.
inline bytes package_of(
    const std::vector<bytes>& images, const std::string& bootloader_version, const std::string& project = "K5PROJECT")
{
    package_texts texts;
    texts.proj = project;
    bytes package = build_package(images, texts);
    std::copy(bootloader_version.begin(), bootloader_version.end(), package.begin() + 48);
    return package;
}

// A small ext4 filesystem (2 MiB) holding `files` (path, text), made in the camera's work folder.
inline bytes small_ext4(
    const CameraRoot& camera, const std::string& label, const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string tree = camera.root() + "/../firmware/" + label;
    const std::string image = tree + ".ext4";
    if (system(("rm -rf '" + tree + "' && mkdir -p '" + tree + "'").c_str()) != 0)
        return {};
    for (const auto& [path, text] : files) {
        const std::string full = tree + "/" + path;
        if (system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()) != 0)
            return {};
        write_text(full, text);
    }
    if (system(("rm -f '" + image + "' && truncate -s 2M '" + image + "' && /usr/sbin/mkfs.ext4 -q -F -L " + label +
            " -d '" + tree + "' '" + image + "' >/dev/null 2>&1")
                   .c_str()) != 0)
        return {};
    return read_bytes(image);
}

// The root filesystem says the release is official with the watchdog on, as the installed one
// does; opt carries default preferences and the board version; rw is new and empty.
inline std::vector<bytes> emmc_firmware(const CameraRoot& camera)
{
    return {patterned_image(200000, 1),
        small_ext4(camera, "platform",
            {{"etc/sysassert_enable", ""}, {"etc/watchdog_enable", ""}, {"etc/os-release", "K5 2.00\n"}}),
        patterned_image(30000, 3), patterned_image(20000, 4), patterned_image(9000, 5), patterned_image(4096, 6),
        small_ext4(camera, "opt", {{"pref/default/pref.bin", "default preferences of 2.00"}, {"etc/bd.conf", "4\n"}}),
        patterned_image(1000, 8), patterned_image(30000, 9), small_ext4(camera, "rw", {{"README", "rw of 2.00\n"}})};
}

// The read-write volume is a new, empty one: what the camera keeps on it must come across.
inline std::vector<bytes> nand_firmware(const CameraRoot& camera)
{
    bytes rootfs = read_bytes(camera.file("/dev/mtd3"));
    rootfs.resize(64 * 1024);  // the header page and the archive of the camera's own volume
    std::string rw_header = "CAMSIM-UBI 1\nvolume rw\n";
    rw_header.resize(2048, '\xFF');
    return {patterned_image(150000, 1), patterned_image(5000, 2), patterned_image(3000, 3), rootfs,
        patterned_image(4096, 5), patterned_image(4096, 6), patterned_image(10000, 7),
        bytes(rw_header.begin(), rw_header.end())};
}

// The camera's own firmware with the installed bootloader's version, as a package.
inline bytes camera_firmware(const CameraRoot& camera, bool nand)
{
    return package_of(nand ? nand_firmware(camera) : emmc_firmware(camera), "1.00");
}

// What the recovery environment provides again after a power-up: the RAM root's files as in
// the prepared camera; what an interrupted run left in RAM is gone.
inline bool restore_ram(const CameraRoot& camera, const CameraRoot& prepared)
{
    const std::string root = camera.root();
    const std::string from = prepared.root();
    const std::string command = "rm -rf '" + root + "/etc' '" + root + "/backup' '" + root + "/tmp/'* '" + root +
        "/upgrade.txt' '" + root + "/pref_sysrw.backup' '" + root + "/goldname.txt' && cp -a '" + from + "/etc' '" +
        from + "/backup' '" + root + "/'";
    return system(command.c_str()) == 0;
}

// What the recovery environment does after a power-up before it starts an upgrade: the card
// slot on, the card's node made, the card mounted (unless it is still mounted). True when the
// card is mounted.
inline bool mount_card(const CameraRoot& camera)
{
    const char* bring_up = "grep -q ' /mnt/mmc ' /proc/mounts || { echo 2 > "
                           "/sys/devices/platform/dw_mmc_sdcard.0/sdcard_support && mdev -s && "
                           "mount -t exfat /dev/mmcblk1p1 /mnt/mmc; }";
    return camera.run("sh", {"-c", bring_up}).status == 0;
}

// The files of the camera's card, as the host sees them.
inline std::string card_file(const CameraRoot& camera, const std::string& name)
{
    return camera.file("/.camsim/volumes/mmcblk1p1/" + name);
}
