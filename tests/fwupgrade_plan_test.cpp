// fwupgrade's plan: every upgrade that would leave the camera unable to boot, or format a
// partition nobody named, is refused before the first write with a line that says why, and the
// storage stays byte for byte as it was; the project, the formatting permission and the card
// are the camera user's to decide.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

// 8 MiB is 8388608 bytes, the partition size in the kernel refusals.
constexpr uint32_t mebibyte = 1024 * 1024;

// What a row may change in the package: the images in order, the bootloader version (clearing it
// yields the missing-version refusal) and the project, which defaults to the camera's own
// K5PROJECT.
struct package_choice {
    std::vector<bytes> images;
    std::string version = "1.00";
    std::string project = "K5PROJECT";
};

// what labels a failing row, and nand picks the camera's storage. change edits the camera's files
// or the package before the run, and line is a substring expected in standard error.
struct refusal {
    const char* what;
    bool nand;
    void (*change)(const CameraRoot& camera, package_choice& package);
    const char* line;  // what fwupgrade says
};

// Each row runs on a fresh camera, so no row sees another row's change. In the UBI row, 115 blocks
// of 131072 bytes come to 15073280 bytes. The space left is 128 good blocks less 14 reserved, so
// 114 × 131072 = 14942208, where 14 is 20 × 672 / 1024 = 13.125 rounded up. In the bootloader row,
// the partition holds 4194304 − 512 = 4193792 bytes, and the image is one byte more.
const refusal refusals[] = {
    {"a kernel and a root filesystem only", false, [](const CameraRoot&, package_choice& p) { p.images.resize(2); },
        "fwupgrade: bootloader: the package has no image bootloader.bin, and the camera cannot boot without the "
        "bootloader\n"},
    {"no read-write image", false, [](const CameraRoot&, package_choice& p) { p.images.resize(emmc_rw); },
        "fwupgrade: rw would be formatted: the package has no image rw.img (to accept that: --allow-format rw)\n"},
    {"no /etc/imagetab", false,
        [](const CameraRoot& camera, package_choice&) { unlink(camera.file("/etc/imagetab").c_str()); },
        "fwupgrade: /etc/imagetab cannot be read: no partition can be matched with its image\n"},
    {"no /etc/imagetab on NAND", true,
        [](const CameraRoot& camera, package_choice&) { unlink(camera.file("/etc/imagetab").c_str()); },
        "fwupgrade: /etc/imagetab cannot be read: no partition can be matched with its image\n"},
    {"an empty kernel", false, [](const CameraRoot&, package_choice& p) { p.images[emmc_kernel].clear(); },
        "fwupgrade: uImage: image uImage is empty, and the camera cannot boot without the kernel\n"},
    {"an empty bootloader", false, [](const CameraRoot&, package_choice& p) { p.images[emmc_bootloader].clear(); },
        "fwupgrade: bootloader: image bootloader.bin is empty, and the camera cannot boot without the bootloader\n"},
    {"an empty IPL", true, [](const CameraRoot&, package_choice& p) { p.images[nand_ipl].clear(); },
        "fwupgrade: ipl: image ipl.bin is empty, and the camera cannot boot without the initial program loader\n"},
    {"a kernel larger than its partition", false,
        [](const CameraRoot&, package_choice& p) { p.images[emmc_kernel] = patterned_image(8 * mebibyte + 1, 1); },
        "fwupgrade: uImage: image uImage (8388609 bytes) is larger than the partition (8388608 bytes)\n"},
    {"a NAND kernel larger than its partition", true,
        [](const CameraRoot&, package_choice& p) { p.images[nand_kernel] = patterned_image(8 * mebibyte + 1, 1); },
        "fwupgrade: uImage: image uImage (8388609 bytes) is larger than the partition (8388608 bytes)\n"},
    // 16 MiB of read-write partition is 128 erase blocks of 128 KiB; UBI keeps 20 of every 1024
    // blocks of the chip for bad blocks: 14 of the 672 the NAND partitions list (84 MiB).
    {"a UBI image that fits the partition but not UBI's reserve", true,
        [](const CameraRoot&, package_choice& p) { p.images[nand_rw] = patterned_image(115 * 131072, 5); },
        "fwupgrade: rw: image rw.ubi (15073280 bytes) does not fit the partition's good blocks less UBI's reserve "
        "(14942208 bytes: 128 of 128 blocks good, 14 kept for bad blocks)\n"},
    // 4 MiB of boot partition, less block 0 (img_info).
    {"a bootloader that does not fit behind block 1", false,
        [](const CameraRoot&, package_choice& p) { p.images[emmc_bootloader] = patterned_image(4193793, 3); },
        "fwupgrade: bootloader: image bootloader.bin (4193793 bytes) is larger than the partition (4193792 bytes)\n"},
    {"a text file as the root filesystem", false,
        [](const CameraRoot&, package_choice& p) {
            // 13 bytes of text, the size the message reports.
            const std::string text = "not a rootfs\n";
            p.images[emmc_rootfs].assign(text.begin(), text.end());
        },
        "fwupgrade: platform: image rootfs.img (13 bytes) holds no ext4 filesystem\n"},
    {"a bootloader without a version", false, [](const CameraRoot&, package_choice& p) { p.version.clear(); },
        "fwupgrade: bootloader: the package carries bootloader.bin but no bootloader version, so the installed "
        "bootloader would be kept unseen; build the package with fwpack create --bootloader VERSION\n"},
    {"a package of another camera model", false, [](const CameraRoot&, package_choice& p) { p.project = "K7PROJECT"; },
        "fwupgrade: /tmp/fw.bin does not verify: nothing was written\n"},
    {"a camera that does not know its project", false,
        [](const CameraRoot& camera, package_choice&) { unlink(camera.file("/etc/fwupgrade/project").c_str()); },
        "fwupgrade: no project to check the package against: give --project P, install the camera's project in "
        "/etc/fwupgrade/project, or accept any project with --any-project; nothing was written\n"},
    // The table page reads as nothing at all.
    {"a flash pre-process that fails", true,
        [](const CameraRoot& camera, package_choice&) {
            // The link is made inside the camera root, where the camera sees /tmp/bld_img_tbl.
            EXPECT_EQ(symlink("/dev/null", camera.file("/tmp/bld_img_tbl").c_str()), 0);
        },
        "fwupgrade: the flash pre-process failed: no partition was touched\n"},
};

// Writes the package where the camera sees /tmp/fw.bin, replacing any earlier one, then runs
// fwupgrade with the given arguments and the camsim options --timeout 300.
camera_run upgrade(const CameraRoot& camera, const bytes& package, std::initializer_list<std::string> arguments)
{
    write_bytes(camera.file("/tmp/fw.bin"), package);
    return camera.run(FWUPGRADE_PATH, arguments, "", {"--timeout", "300"});
}

// For each row: a fresh camera of the row's storage, its default firmware and the row's change.
// Then one run, which must exit 1, say the row's line and leave every device under /dev unchanged.
TEST(FwupgradePlan, RefusedBeforeTheFirstWriteWithTheReason)
{
    for (const refusal& r : refusals) {
        CameraRoot camera(r.nand);
        ASSERT_TRUE(camera.ok());
        // Brace initialisation sets only images, so version and project keep their defaults unless
        // change edits them.
        package_choice package{r.nand ? nand_firmware(camera) : emmc_firmware(camera)};
        r.change(camera, package);
        // The snapshot is taken after the change, so only what the upgrade itself writes to /dev
        // can fail the comparison.
        const device_contents before = storage_in(camera.file("/dev"));
        const camera_run run =
            upgrade(camera, package_of(package.images, package.version, package.project), {"/tmp/fw.bin"});
        EXPECT_EQ(run.status, 1) << r.what;
        // The line is searched for rather than compared whole, since other lines may come before
        // it.
        EXPECT_NE(run.err.find(r.line), std::string::npos) << r.what << "\n" << run.err;
        EXPECT_TRUE(storage_is(camera.file("/dev"), before)) << r.what << ": the storage changed";
    }
}

// The RAM root and the card, file by file: names and contents (the upgrade lock aside, which
// every run takes, a check too).
std::string ram_and_card(const CameraRoot& camera)
{
    // The listing is written beside the root rather than under it, so it never lists itself.
    const std::string listing = camera.root() + "/../listing";
    // find lists, with its md5sum, each regular file under tmp, backup, the card volume and
    // upgrade.txt. Paths that do not exist only add errors, which 2>/dev/null discards. sort makes
    // two listings of the same files equal as strings.
    const std::string command = "cd '" + camera.root() +
        "' && find tmp backup .camsim/volumes/mmcblk1p1 upgrade.txt -type f ! -name fwupgrade.lock -exec md5sum {} + "
        "2>/dev/null | sort > '" +
        listing + "'";
    (void)!system(command.c_str());
    return read_text(listing);
}

// --check: the plan and the verdict of a real run, and nothing written: not a device byte, no
// upgrade log, no carry folder made, moved or changed.
TEST(FwupgradePlan, CheckGivesTheVerdictAndWritesNothing)
{
    // status is the exit code expected from --check, and line a substring expected on standard
    // output, where --check writes its plan and verdict.
    struct check_case {
        const char* what;
        bool nand;
        void (*change)(const CameraRoot& camera, package_choice& package);
        int status;
        const char* line;
    };
    // The first two rows would apply. The oversized kernel is refused as a real run would refuse
    // it. The last row puts a carry folder with another camera's manifest beside /tmp/fw.bin.
    const check_case cases[] = {
        {"an eMMC upgrade", false, nullptr, 0, "fwupgrade: check: the upgrade would be applied; nothing was written\n"},
        {"a NAND upgrade", true, nullptr, 0, "fwupgrade: check: no carry folder waits beside the package\n"},
        {"a kernel larger than its partition", false,
            [](const CameraRoot&, package_choice& p) { p.images[emmc_kernel] = patterned_image(8 * mebibyte + 1, 1); },
            1, "fwupgrade: check: the upgrade would be refused; nothing was written\n"},
        {"a carry folder of another camera", true,
            [](const CameraRoot& camera, package_choice&) {
                // The folder goes in /tmp because the package is /tmp/fw.bin, and the carry folder
                // is looked for beside it.
                EXPECT_EQ(mkdir(camera.file("/tmp/fwupgrade.carry").c_str(), 0755), 0);
                write_text(camera.file("/tmp/fwupgrade.carry/manifest"),
                    "fwupgrade carry-over 1\ncamera adjust 1 0x00000000\npackage 1\n");
            },
            1,
            "fwupgrade: check: /tmp/fwupgrade.carry is not for this camera and package (it belongs to another "
            "camera): an upgrade would move it aside and write nothing\n"},
    };
    for (const check_case& c : cases) {
        CameraRoot camera(c.nand);
        ASSERT_TRUE(camera.ok());
        package_choice package{c.nand ? nand_firmware(camera) : emmc_firmware(camera)};
        // Rows without a change run the camera's own firmware unaltered.
        if (c.change != nullptr)
            c.change(camera, package);
        write_bytes(camera.file("/tmp/fw.bin"), package_of(package.images, package.version, package.project));
        const device_contents before = storage_in(camera.file("/dev"));
        // Taken before the run, this comparison also covers the upgrade log, the carry folder and
        // the card, which the device snapshot does not.
        const std::string files_before = ram_and_card(camera);
        const camera_run run = camera.run(FWUPGRADE_PATH, {"--check", "/tmp/fw.bin"}, "", {"--timeout", "300"});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.what << "\n" << run.out;
        // Every case prints the plan header, whether it is refused or not.
        EXPECT_NE(run.out.find("fwupgrade: the plan for /tmp/fw.bin on this "), std::string::npos) << c.what;
        EXPECT_TRUE(storage_is(camera.file("/dev"), before)) << c.what << ": the storage changed";
        EXPECT_EQ(ram_and_card(camera), files_before) << c.what << ": a file of the RAM root or the card changed";

        // The same check for a script: the verdict, the reasons and the plan, the image sizes
        // those of the package's own images.
        const camera_run json =
            camera.run(FWUPGRADE_PATH, {"--check", "--json", "/tmp/fw.bin"}, "", {"--timeout", "300"});
        // The JSON run must end with the same exit status as the text run.
        EXPECT_EQ(json.status, c.status) << c.what;
        const nlohmann::json said = nlohmann::json::parse(json.out);
        EXPECT_EQ(said["package"], "/tmp/fw.bin");
        // verdict follows the exit status, apply for 0 and refuse otherwise, and reasons are empty
        // exactly when the verdict is apply.
        EXPECT_EQ(said["verdict"], c.status == 0 ? "apply" : "refuse") << c.what;
        EXPECT_EQ(said["reasons"].empty(), c.status == 0) << c.what << json.out;
        ASSERT_TRUE(said["partitions"].is_array()) << json.out;
        // Partitions with a null image take nothing from the package and are skipped. For the
        // rest, image is an index into the package's images, and size must be that image's length,
        // such as 8388609 for the oversized kernel.
        for (const nlohmann::json& partition : said["partitions"]) {
            if (partition["image"].is_null())
                continue;
            const size_t image = partition["image"].get<size_t>();
            ASSERT_LT(image, package.images.size());
            EXPECT_EQ(partition["size"], package.images[image].size()) << c.what << " " << partition["name"];
        }
        // The kernel's device depends on the storage.
        const std::string kernel_device = c.nand ? "/dev/mtd2" : "/dev/mmcblk0p7";
        // The uImage entry is matched as text, so the key order is checked too: name, device,
        // step, then image 0, since the kernel is the package's first image.
        EXPECT_NE(
            json.out.find("{\"name\":\"uImage\",\"device\":\"" + kernel_device + "\",\"step\":\"write\",\"image\":0,"),
            std::string::npos)
            << json.out;
        // The JSON run must write nothing to the devices either.
        EXPECT_TRUE(storage_is(camera.file("/dev"), before)) << c.what << ": the storage changed";
    }
}

// --status: what the camera holds, each field as the camera's own files and devices have it.
TEST(FwupgradePlan, StatusShowsWhatTheCameraHolds)
{
    // Both kinds of storage, each on a fresh camera.
    for (const bool nand : {false, true}) {
        CameraRoot camera(nand);
        ASSERT_TRUE(camera.ok());
        const device_contents before = storage_in(camera.file("/dev"));
        const camera_run run = camera.run(FWUPGRADE_PATH, {"--status", "--json"}, "", {"--timeout", "120"});
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json state = nlohmann::json::parse(run.out);
        EXPECT_EQ(state["storage"], nand ? "nand" : "emmc");
        const std::string project = read_text(camera.file("/etc/fwupgrade/project"));
        // The project is the file's first line, without its newline.
        EXPECT_EQ(state["project"], project.substr(0, project.find('\n')));
        // Line 5 of the version file.
        std::string version = read_text(camera.file("/etc/version.info"));
        for (int line = 1; line < 5; ++line)
            version.erase(0, version.find('\n') + 1);
        EXPECT_EQ(state["bootloader_version"], version.substr(0, version.find('\n')));
        EXPECT_TRUE(state["board_version"].is_number());
        if (nand) {
            // 40 bytes of the NAND table page at 63 × 2048 = 129024. The three sizes are
            // little-endian 32-bit words at 12, 24 and 36.
            const bytes page = camera.bytes("/dev/mtd0", 63 * 2048, 40);
            EXPECT_EQ(state["nand_table"]["ipl_image_size"], get_le32(page, 12));
            EXPECT_EQ(state["nand_table"]["pnlbl_image_size"], get_le32(page, 24));
            EXPECT_EQ(state["nand_table"]["kernel_image_size"], get_le32(page, 36));
        } else {
            // The first 512 bytes of the eMMC boot partition: kernel_blocks is the little-endian
            // word at 324, and update_flag is the single byte at 448.
            const bytes block = camera.bytes("/dev/mmcblk0boot0", 0, 512);
            EXPECT_EQ(state["img_info"]["kernel_blocks"], get_le32(block, 324));
            EXPECT_EQ(state["img_info"]["update_flag"], block[448]);
        }
        size_t listed = 0;
        std::istringstream parttab(read_text(camera.file("/etc/parttab")));
        // A line counts unless it is empty or starts with #, and each counted line must give one
        // entry in partitions.
        for (std::string line; std::getline(parttab, line);)
            listed += !line.empty() && line[0] != '#';
        EXPECT_EQ(state["partitions"].size(), listed);
        // A fresh camera has no keys and no carry folder, so keys is empty and carry is null.
        EXPECT_TRUE(state["keys"].empty());
        EXPECT_TRUE(state["carry"].is_null());
        EXPECT_TRUE(storage_is(camera.file("/dev"), before)) << "--status writes nothing";
        const camera_run text = camera.run(FWUPGRADE_PATH, {"--status"}, "", {"--timeout", "120"});
        EXPECT_EQ(text.status, 0);
        // The text form reports the storage on a line padded to a fixed column.
        EXPECT_NE(text.out.find(nand ? "storage          NAND\n" : "storage          eMMC\n"), std::string::npos)
            << text.out;
    }
}

// --allow-format may name partitions the package lacks. Naming the kernel, though, refuses the
// whole run, even beside names that are allowed.
TEST(FwupgradePlan, NamedPartitionsMayBeFormattedButNeverABootPartition)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    std::vector<bytes> images = emmc_firmware(camera);
    // Cut at emmc_pcache, the package lacks pcache and the images after it, rw included, so both
    // of those partitions would be formatted.
    images.resize(emmc_pcache);
    const bytes package = package_of(images, "1.00");

    const device_contents before = storage_in(camera.file("/dev"));
    // pcache and rw alone would pass; adding uImage refuses the run before any write.
    const camera_run boot = upgrade(camera, package,
        {"--allow-format", "pcache", "--allow-format", "rw", "--allow-format", "uImage", "/tmp/fw.bin"});
    EXPECT_EQ(boot.status, 1);
    EXPECT_NE(boot.err.find("fwupgrade: --allow-format uImage: the camera cannot boot without the kernel: it is never "
                            "formatted\n"),
        std::string::npos)
        << boot.err;
    EXPECT_TRUE(storage_is(camera.file("/dev"), before));

    const camera_run allowed =
        upgrade(camera, package, {"--allow-format", "pcache", "/tmp/fw.bin", "--allow-format", "rw"});
    ASSERT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    EXPECT_NE(allowed.out.find("rw.img in the package (allowed by --allow-format)\n"), std::string::npos)
        << allowed.out;
    EXPECT_NE(allowed.out.find("fwupgrade: rw: formatted\n"), std::string::npos);
    // An ext4 filesystem labelled after the partition (superblock at 1024: magic at 56, label at 120).
    const bytes superblock = camera.bytes("/dev/mmcblk0p13", 1024, 1024);
    // The ext4 magic 0xEF53 is stored little-endian, so bytes 56 and 57 are combined low byte
    // first.
    EXPECT_EQ(superblock[56] | superblock[57] << 8, 0xEF53);
    // Three bytes, so the label's terminating zero is checked too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&superblock[120]), 3), std::string("rw\0", 3));
    // pcache, which has no image, is cleared: its first mebibyte reads as zeros.
    EXPECT_EQ(camera.bytes("/dev/mmcblk0p12", 0, mebibyte), bytes(mebibyte, 0)) << "pcache cleared";
}

// The project comes from --project, else from the camera's /etc/fwupgrade/project; --any-project
// takes any on purpose. Options may stand before or after the package name. A package that
// passes its check gets its plan made; this one's plan is then refused (no read-write image),
// so that nothing needs writing to show which project was accepted.
TEST(FwupgradePlan, ProjectFromTheOptionTheCameraOrAnyOnPurpose)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    std::vector<bytes> images = emmc_firmware(camera);
    // Without rw.img every plan here is refused, so no run writes anything. The exit status is 1
    // both when the project is rejected and when the plan is refused.
    images.resize(emmc_rw);
    const bytes other = package_of(images, "1.00", "K7PROJECT");
    // A run counts as accepted when it exits 1 and also prints the plan line, which appears once
    // the package has passed its check.
    const auto accepted = [](const camera_run& r) {
        return r.status == 1 && r.out.find("fwupgrade: the plan for /tmp/fw.bin") != std::string::npos;
    };
    EXPECT_FALSE(accepted(upgrade(camera, other, {"/tmp/fw.bin"}))) << "the camera's own project is K5PROJECT";
    // --project after the package name is taken over the camera's own file.
    EXPECT_TRUE(accepted(upgrade(camera, other, {"/tmp/fw.bin", "--project", "K7PROJECT"})));
    const camera_run any = upgrade(camera, other, {"--any-project", "/tmp/fw.bin"});
    EXPECT_TRUE(accepted(any));
    EXPECT_NE(any.out.find("fwupgrade: a package of any project is accepted (--any-project)\n"), std::string::npos);
    // --any-project and --project together are a usage error, exit status 2.
    EXPECT_EQ(upgrade(camera, other, {"--any-project", "--project", "K7PROJECT", "/tmp/fw.bin"}).status, 2);
    // Once the camera's own file says K7PROJECT, no option is needed.
    write_text(camera.file("/etc/fwupgrade/project"), "K7PROJECT\n");
    EXPECT_TRUE(accepted(upgrade(camera, other, {"/tmp/fw.bin"})));
}

// A bare name lies on the card, which fwupgrade brings up as the recovery does.
TEST(FwupgradePlan, BareNameBringsTheCardUp)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    write_bytes(camera.file("/tmp/fw.bin"), camera_firmware(camera, false));
    ASSERT_EQ(camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}), 0);
    // The journal's length before the run, so that only this run's entries are searched.
    const size_t journal_at = camera.text("/var/log/camsim/journal").size();
    const camera_run run = camera.run(FWUPGRADE_PATH, {"fw.bin"}, "", {"--timeout", "300"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string journal = camera.text("/var/log/camsim/journal").substr(journal_at);
    // This run's journal must show card support switched on through sysfs and the card's first
    // partition mounted at /mnt/mmc as exfat.
    EXPECT_NE(
        journal.find("system: echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support\n"), std::string::npos);
    EXPECT_NE(journal.find("mount: /dev/mmcblk1p1 /mnt/mmc exfat 0xc00 \"\" -> 0\n"), std::string::npos) << journal;

    // A bare name that is not on the card is reported with its card path and the system's error
    // text, with exit status 1.
    const camera_run missing = camera.run(FWUPGRADE_PATH, {"nosuch.bin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.err, "fwupgrade: /mnt/mmc/nosuch.bin: not found (No such file or directory): nothing was written\n");
}

}  // namespace
