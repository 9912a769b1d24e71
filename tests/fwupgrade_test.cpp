// fwupgrade end to end: the shipped binary upgrades a whole eMMC and a whole NAND camera from
// one package, and the tests read back every partition, the markers, the backups and the order
// in which the partitions were handled.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

// One mebibyte, the length of the snapshot partition's start that an upgrade must leave zeroed
// while the rest stays as it was.
constexpr uint64_t mebibyte = 1024 * 1024;

// Wraps the text in single quotes, so a path with spaces or shell characters reaches system() as
// one word.
std::string shell_quoted(const std::string& text)
{
    return "'" + text + "'";
}

// A directory tree staged on the host, as an ext4 image or a simulated UBI image.
struct staged_tree {
    // Host path of the staged tree, work/name; the image methods write their image next to it as
    // directory.ext4 or directory.tar.
    std::string directory;
    // Builds the tree from scratch: any tree already staged under that name is removed first, so
    // files from an earlier test cannot leak into the image.
    staged_tree(
        const std::string& work, const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
        : directory(work + "/" + name)
    {
        // Failures are recorded with EXPECT rather than ASSERT, because a constructor cannot
        // return early the way ASSERT does; staging carries on and the test is still marked
        // failed.
        EXPECT_EQ(system(("rm -rf " + shell_quoted(directory) + " && mkdir -p " + shell_quoted(directory)).c_str()), 0);
        for (const auto& [path, text] : files) {
            const std::string full = directory + "/" + path;
            // Creates the file's parent directory. full always contains the slash added after
            // directory, so rfind always finds one; for "pref/default/pref.bin" this creates
            // .../opt/pref/default.
            EXPECT_EQ(system(("mkdir -p " + shell_quoted(full.substr(0, full.rfind('/')))).c_str()), 0);
            write_text(full, text);
        }
    }

    // Makes a sparse file of the given size with truncate, then has mkfs.ext4 -d fill it with the
    // staged tree. For example, 8 gives an 8388608-byte image labelled as asked, returned whole as
    // bytes.
    bytes ext4_image(const std::string& label, unsigned mebibytes) const
    {
        const std::string image = directory + ".ext4";
        EXPECT_EQ(system(("rm -f " + image + " && truncate -s " + std::to_string(mebibytes) + "M " + image +
                      " && /usr/sbin/mkfs.ext4 -q -F -L " + label + " -d " + shell_quoted(directory) + " " + image +
                      " >/dev/null 2>&1")
                             .c_str()),
            0);
        return read_bytes(image);
    }

    // The simulation's UBI image: a header page naming the volume, then its files as tar.
    bytes ubi_image(const std::string& volume) const
    {
        // Packs the tree as a ustar archive taken from inside the directory (-C ... .), so member
        // paths are relative to the tree's root.
        const std::string archive = directory + ".tar";
        EXPECT_EQ(system(("tar --format=ustar -C " + shell_quoted(directory) + " -cf " + archive + " .").c_str()), 0);
        std::string header = "CAMSIM-UBI 1\nvolume " + volume + "\n";
        // Pads the header to one 2048-byte page with 0xFF bytes, so the tar always starts at
        // offset 2048. For volume "rw", the 23 header bytes get 2025 bytes of 0xFF.
        header.resize(2048, '\xFF');
        bytes image(header.begin(), header.end());
        const bytes tar = read_bytes(archive);
        image.insert(image.end(), tar.begin(), tar.end());
        return image;
    }
};

bool starts_with(const bytes& device, const bytes& image, size_t at = 0)
{
    // True when image appears byte for byte at offset at. The size test comes first so that
    // std::equal never reads past the device's end; for example, a 1000-byte image at 512 needs at
    // least 1512 device bytes.
    return device.size() >= at + image.size() && std::equal(image.begin(), image.end(), device.begin() + long(at));
}

// Shared fixture. work_ is built from camera_.root(), so camera_ must stay declared before work_:
// members are initialised in declaration order.
class Fwupgrade : public testing::Test {
protected:
    camera_run upgrade(const CameraRoot& camera, const bytes& package) const
    {
        // The package is placed inside the camera's root at /tmp/fw.bin, and fwupgrade is given
        // that camera-side path with a 300-second timeout.
        write_bytes(camera.file("/tmp/fw.bin"), package);
        return camera.run(FWUPGRADE_PATH, {"/tmp/fw.bin"}, "", {"--timeout", "300"});
    }
    CameraRoot camera_;
    std::string work_ = camera_.root() + "/../images";
};

TEST_F(Fwupgrade, EmmcCameraGetsEveryImageAndKeepsWhatTheRulesKeep)
{
    ASSERT_TRUE(camera_.ok());
    const staged_tree rootfs(
        work_, "rootfs", {{"etc/sysassert_enable", ""}, {"etc/watchdog_enable", ""}, {"etc/os-release", "K5 2.00\n"}});
    const staged_tree opt(work_, "opt", {{"pref/default/pref.bin", "new default preferences"}, {"etc/bd.conf", "5\n"}});
    const staged_tree rw(work_, "rw", {{"goldname.txt", "K5-000123\n"}});
    // uImage, rootfs.img, bootloader.bin, devicem4.bin, rom.bin, snapshot.img, opt.img,
    // pref_default.bin, pcache.img, rw.img
    const std::vector<bytes> images = {patterned_image(300000, 1), rootfs.ext4_image("platform", 8),
        patterned_image(40000, 3), patterned_image(20000, 4), patterned_image(70001, 5), patterned_image(4096, 6),
        opt.ext4_image("opt", 4), patterned_image(1000, 8), patterned_image(50000, 9), rw.ext4_image("rw", 4)};
    // Snapshots of the partitions the upgrade must leave untouched, taken before the run so they
    // can be compared byte for byte afterwards.
    const bytes adj_before = read_bytes(camera_.file("/dev/mmcblk0p1"));
    const bytes recovery_before = read_bytes(camera_.file("/dev/mmcblk0p3"));
    const bytes boot0_before = read_bytes(camera_.file("/dev/mmcblk0boot0"));
    const bytes snapshot_before = read_bytes(camera_.file("/dev/mmcblk0p9"));

    // The same official bootloader version: the bootloader stays.
    const camera_run r = upgrade(camera_, package_of(images, "1.00"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Each written image must open its partition: uImage in p7, rootfs in p6, devicem4 in boot1,
    // rom in p8, opt in p10, pcache in p12 and rw in p13.
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p7")), images[0]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p6")), images[1]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0boot1")), images[3]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p8")), images[4]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p10")), images[6]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p12")), images[8]));
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0p13")), images[9]));
    // The first 512 bytes of boot0 hold img_info, which the run rewrites, so only the bytes after
    // them show whether the bootloader was kept.
    const bytes boot0 = read_bytes(camera_.file("/dev/mmcblk0boot0"));
    EXPECT_EQ(bytes(boot0.begin() + 512, boot0.end()), bytes(boot0_before.begin() + 512, boot0_before.end()))
        << "the bootloader was kept";
    EXPECT_EQ(read_bytes(camera_.file("/dev/mmcblk0p1")), adj_before);
    EXPECT_EQ(read_bytes(camera_.file("/dev/mmcblk0p3")), recovery_before);
    const bytes snapshot = read_bytes(camera_.file("/dev/mmcblk0p9"));
    // The snapshot partition's first mebibyte is zeroed, and everything after it matches the
    // earlier copy.
    EXPECT_EQ(bytes(snapshot.begin(), snapshot.begin() + long(mebibyte)), bytes(mebibyte, 0));
    EXPECT_EQ(bytes(snapshot.begin() + long(mebibyte), snapshot.end()),
        bytes(snapshot_before.begin() + long(mebibyte), snapshot_before.end()));
    // p11 must start with pref.bin taken from the new opt tree, not with the pref_default.bin
    // image in the package.
    EXPECT_TRUE(
        starts_with(read_bytes(camera_.file("/dev/mmcblk0p11")), read_bytes(opt.directory + "/pref/default/pref.bin")));

    // The preference partition holds the three backups, zeros elsewhere.
    const bytes pref = read_bytes(camera_.file("/dev/mmcblk0p2"));
    // Backups sit at sector 768 (byte 393216) and sector 2048 (byte 1048576) of the preference
    // partition; the 768 sectors before the first must be zero.
    EXPECT_TRUE(starts_with(pref, read_bytes(camera_.file("/backup/pref/pref_app_restore.backup")), 768 * 512));
    EXPECT_TRUE(starts_with(pref, read_bytes(camera_.file("/backup/pref/pref_sysrw.backup")), 2048 * 512));
    EXPECT_EQ(bytes(pref.begin(), pref.begin() + 768 * 512), bytes(768 * 512, 0));

    // img_info as the snapshot and rtos post-processes leave it.
    const bytes info(boot0.begin(), boot0.begin() + 512);
    // img_info entries are 32 bytes apart from offset 288, each with a little-endian 32-bit field
    // 4 bytes in; entry 3 is rtos.
    EXPECT_EQ(info[448], 2);
    // 70001 / 512 = 136.7, so whole 512-byte blocks round up to 137.
    EXPECT_EQ(get_le32(info, 288 + 32 * 3 + 4), 137u) << "70001 bytes of rtos take 137 blocks";
    EXPECT_EQ(get_le32(info, 288 + 32 + 4), 6836u);

    // bd.conf comes from the new opt tree, "5\n"; force_ro "1\n" shows boot1 was made read-only
    // again after it was written.
    EXPECT_EQ(camera_.text("/etc/bd.conf"), "5\n");
    EXPECT_EQ(camera_.text("/etc/official_new"), "");
    EXPECT_EQ(camera_.text("/sys/block/mmcblk0boot1/force_ro"), "1\n");

    // Table order, one partition after the other.
    size_t at = 0;
    // Each name must be found at or after the previous name's position, which checks the order. If
    // one name is missing, at becomes npos and every later name fails too.
    for (const char* name : {"platform", "bootloader", "uImage", "devicem4", "rtos", "snapshot", "opt", "pref_default",
             "pref", "pref_recovery", "adj", "pcache", "rw"}) {
        const size_t found = r.out.find(std::string("fwupgrade: ") + name + ":", at);
        EXPECT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_NE(r.out.find("fwupgrade: pref_recovery: kept\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fwupgrade: bootloader: kept\n"), std::string::npos);

    // A newer bootloader is written, from the second block on.
    const camera_run newer = upgrade(camera_, package_of(images, "2.00"));
    ASSERT_EQ(newer.status, 0) << newer.err;
    EXPECT_TRUE(starts_with(read_bytes(camera_.file("/dev/mmcblk0boot0")), images[2], 512));
}

TEST_F(Fwupgrade, PackageThatDoesNotVerifyWritesNothing)
{
    ASSERT_TRUE(camera_.ok());
    // Flips the lowest bit of the fifth-last byte of a two-image package, so the checksum of image
    // 1 no longer matches.
    bytes package = build_package({patterned_image(1000, 1), patterned_image(2000, 2)});
    package[package.size() - 5] ^= 1;
    const bytes kernel_before = read_bytes(camera_.file("/dev/mmcblk0p7"));
    // Only the journal text appended after this offset belongs to this run; it must not contain
    // "set -o pipefail".
    const size_t journal_at = camera_.text("/var/log/camsim/journal").size();
    const camera_run r = upgrade(camera_, package);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1: [IMG-CRC32]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not verify: nothing was written"), std::string::npos);
    EXPECT_EQ(read_bytes(camera_.file("/dev/mmcblk0p7")), kernel_before);
    EXPECT_EQ(camera_.text("/var/log/camsim/journal").substr(journal_at).find("set -o pipefail"), std::string::npos);

    // Status 2 for no argument and for two arguments; --help prints usage and exits with 0.
    EXPECT_EQ(camera_.run(FWUPGRADE_PATH, {}).status, 2);
    EXPECT_EQ(camera_.run(FWUPGRADE_PATH, {"a", "b"}).status, 2);
    const camera_run help = camera_.run(FWUPGRADE_PATH, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: fwupgrade"), std::string::npos);
}

// A run killed between a procedure's mount and its unmount leaves the filesystem mounted; the
// next run unmounts it, the last mounted first, before it writes the partition (a check only
// says so).
TEST_F(Fwupgrade, FilesystemsLeftMountedAreUnmountedBeforeTheirPartitionsAreWritten)
{
    ASSERT_TRUE(camera_.ok());
    const bytes package = camera_firmware(camera_, false);
    // A first upgrade puts the package in place and leaves known filesystems on p6 and p13 to
    // mount.
    ASSERT_EQ(upgrade(camera_, package).status, 0);
    // Mounts platform first and rw last, so the unmount order can be checked against the mount
    // order.
    ASSERT_EQ(camera_
                  .run("sh",
                      {"-c",
                          "mkdir -p /opt/rootfs && mount -t ext4 /dev/mmcblk0p6 /opt/rootfs && "
                          "mkdir -p /mnt/root && mount -t ext4 /dev/mmcblk0p13 /mnt/root"})
                  .status,
        0);
    const std::string mounted = camera_.text("/proc/mounts");
    ASSERT_NE(mounted.find("/dev/mmcblk0p13 /mnt/root ext4"), std::string::npos) << mounted;

    // --check reports the mount but must leave /proc/mounts exactly as it was.
    const camera_run check = camera_.run(FWUPGRADE_PATH, {"--check", "/tmp/fw.bin"}, "", {"--timeout", "300"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("fwupgrade: platform (/dev/mmcblk0p6) is mounted on /opt/rootfs: the upgrade unmounts it "
                             "before it writes\n"),
        std::string::npos)
        << check.out;
    EXPECT_EQ(camera_.text("/proc/mounts"), mounted) << "a check unmounts nothing";

    const camera_run again = upgrade(camera_, package);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // rw was mounted last, so its unmount message must come before platform's, and platform's
    // before platform's first write message.
    const size_t rw = again.out.find("fwupgrade: rw (/dev/mmcblk0p13) was still mounted on /mnt/root: unmounted before "
                                     "it is written\n");
    const size_t platform = again.out.find("fwupgrade: platform (/dev/mmcblk0p6) was still mounted on /opt/rootfs: "
                                           "unmounted before it is written\n");
    EXPECT_NE(rw, std::string::npos) << again.out;
    EXPECT_NE(platform, std::string::npos);
    EXPECT_LT(rw, platform) << "the last mounted first";
    EXPECT_LT(platform, again.out.find("fwupgrade: platform:")) << "before the first write";
    const std::string after = camera_.text("/proc/mounts");
    EXPECT_EQ(after.find("/dev/mmcblk0p6 "), std::string::npos) << after;
    EXPECT_EQ(after.find("/dev/mmcblk0p13 "), std::string::npos) << after;
}

// Adds a NAND camera; the eMMC camera_ from the base fixture is still built and is used by
// NothingOutsideTheCameraRootIsTouched.
class FwupgradeNand : public Fwupgrade {
protected:
    CameraRoot nand_{true};
};

TEST_F(FwupgradeNand, NandCameraGetsEveryImageTheTableAndItsReadWriteData)
{
    ASSERT_TRUE(nand_.ok());
    const staged_tree rootfs(work_, "nand-rootfs", {{"etc/sysassert_enable", ""}, {"etc/os-release", "K5 2.00\n"}});
    const staged_tree rw(work_, "nand-rw", {{"README", "a fresh read-write partition\n"}});
    // uImage, ipl.bin, pnlbl.bin, rootfs.ubi, snapshot.img, adjust.bin, pcache.img, rw.ubi
    const std::vector<bytes> images = {patterned_image(200000, 1), patterned_image(5000, 2), patterned_image(3000, 3),
        rootfs.ubi_image("platform"), patterned_image(4096, 5), patterned_image(4096, 6), patterned_image(10000, 7),
        rw.ubi_image("rw")};
    const bytes adjust_before = read_bytes(nand_.file("/dev/mtd5"));
    const bytes backup_before = read_bytes(nand_.file("/backup/pref/pref_sysrw.backup"));
    const camera_run r = upgrade(nand_, package_of(images, "1.00"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // ipl goes to mtd0, pnlbl to mtd1, uImage to mtd2, rootfs to mtd3 and pcache to mtd6;
    // adjust.bin in the package does not replace mtd5.
    EXPECT_TRUE(starts_with(read_bytes(nand_.file("/dev/mtd2")), images[0]));
    const bytes mtd0 = read_bytes(nand_.file("/dev/mtd0"));
    EXPECT_TRUE(starts_with(mtd0, images[1]));
    EXPECT_TRUE(starts_with(read_bytes(nand_.file("/dev/mtd1")), images[2]));
    EXPECT_TRUE(starts_with(read_bytes(nand_.file("/dev/mtd3")), images[3]));
    EXPECT_TRUE(starts_with(read_bytes(nand_.file("/dev/mtd6")), images[6]));
    EXPECT_EQ(read_bytes(nand_.file("/dev/mtd5")), adjust_before) << "adjust is kept";

    // The table page: sizes aligned, behind the IPL in page 63.
    const bytes page(mtd0.begin() + 63 * 2048, mtd0.begin() + 64 * 2048);
    // Sizes are rounded up to whole pages: 5000 bytes of ipl become three 2048-byte pages, 6144,
    // and 3000 bytes become 4096.
    EXPECT_EQ(get_le32(page, 12), 6144u);
    EXPECT_EQ(get_le32(page, 24), 4096u);
    // 200000 rounded up to a 131072 multiple is 262144, and one more 131072 is added.
    EXPECT_EQ(get_le32(page, 36), 262144u + 131072u);
    // Only the first 512 bytes of the page hold data; the remaining 1536 bytes stay 0xFF.
    EXPECT_EQ(bytes(page.begin() + 512, page.end()), bytes(1536, 0xFF));

    // The read-write partition: the new volume, goldname.txt carried across, the log moved in.
    const std::string volume = nand_.file("/.camsim/volumes/mtd7");
    EXPECT_EQ(read_text(volume + "/README"), "a fresh read-write partition\n");
    // goldname.txt is not in the new rw image, so this value must have been carried over from the
    // volume as it was before.
    EXPECT_EQ(read_text(volume + "/goldname.txt"), "K5-000123\n");
    EXPECT_NE(read_text(volume + "/fw/log/upgrade.txt").find("ubiformat /dev/mtd7 -f /tmp/fw.bin"), std::string::npos);
    EXPECT_EQ(read_bytes(nand_.file("/backup/pref/pref_sysrw.backup")), backup_before);
    EXPECT_NE(r.out.find("> aligned size: \n"), std::string::npos);
}

// Two upgrades started at once on one camera: the second stops before it reads the package and
// names the first by its process id; the flash is as one upgrade leaves it. A lock file that a
// killed run left behind stops no one.
TEST_F(FwupgradeNand, OneUpgradeAtATime)
{
    ASSERT_TRUE(nand_.ok());
    // A second NAND camera, upgraded alone afterwards, gives the flash contents that a single run
    // leaves.
    CameraRoot single{true};
    ASSERT_TRUE(single.ok());
    const bytes package = camera_firmware(nand_, true);
    write_bytes(nand_.file("/tmp/fw.bin"), package);
    // The first run goes to the background with its output in /tmp/first.out. The loop waits until
    // the lock file is non-empty, so the second run and the check start only while the first holds
    // the lock.
    const camera_run both = nand_.run("sh",
        {"-c",
            "fwupgrade /tmp/fw.bin > /tmp/first.out 2>&1 & first=$!; "
            "while [ ! -s /tmp/fwupgrade.lock ]; do sleep 0.05; done; "
            "fwupgrade /tmp/fw.bin; echo \"second $?\"; fwupgrade --check /tmp/fw.bin; echo \"check $?\"; "
            "wait $first; echo \"first $? $first\""},
        "", {"--timeout", "300", "--with", FWUPGRADE_PATH});
    const size_t first = both.out.find("first 0 ");
    ASSERT_NE(first, std::string::npos) << both.out << both.err << read_text(nand_.file("/tmp/first.out"));
    EXPECT_NE(both.out.find("second 1\ncheck 1\n"), std::string::npos) << both.out;
    // "first 0 " is 8 characters, so the first run's process id is the text from first+8 to the
    // end of that line.
    const std::string first_pid = both.out.substr(first + 8, both.out.find('\n', first) - first - 8);
    const std::string refusal =
        "fwupgrade: another fwupgrade (process " + first_pid + ") is running: this one stops, nothing was done\n";
    // stderr here holds only the second run's and the check's messages, since the first run's
    // output went to a file: exactly two identical refusals.
    EXPECT_EQ(both.err, refusal + refusal) << "an upgrade, then a check, refused while the first runs";

    ASSERT_EQ(upgrade(single, package).status, 0);
    // mtd0 to mtd6 must match the single run byte for byte; mtd7 is a volume directory, so only
    // goldname.txt is checked there.
    for (const char* device :
        {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2", "/dev/mtd3", "/dev/mtd4", "/dev/mtd5", "/dev/mtd6"})
        EXPECT_EQ(read_bytes(nand_.file(device)), read_bytes(single.file(device))) << device;
    EXPECT_EQ(read_text(nand_.file("/.camsim/volumes/mtd7/goldname.txt")), "K5-000123\n");

    // A lock file naming a process that is not running must not stop the next upgrade.
    write_text(nand_.file("/tmp/fwupgrade.lock"), "4242\n");  // a run killed while it held the lock
    const camera_run again = upgrade(nand_, package);
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace

namespace {

// Names and modification times of everything below `path` (a few levels deep), to see that
// nothing there changed.
std::string listing(const std::string& path, int depth)
{
    // -xdev keeps find on one filesystem; each line is the path, modification time and size. sort
    // makes the text independent of find's traversal order.
    const std::string command =
        "find " + path + " -xdev -maxdepth " + std::to_string(depth) + " -printf '%p %T@ %s\\n' 2>/dev/null | sort";
    std::string text;
    // If popen fails the listing is empty; long lines that fgets reads in pieces are still joined
    // back together in text.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr)
            text += line;
        pclose(pipe);
    }
    return text;
}

// What the tools and procedures make or change on a camera, which must never appear on the
// host running the simulation.
constexpr const char* camera_only_paths[] = {"/tmp/bld_img_tbl", "/tmp/ipl", "/tmp/micom.hex", "/upgrade.txt",
    "/pref_sysrw.backup", "/goldname.txt", "/etc/official_new", "/etc/watchdog_enable_new", "/etc/bd.conf",
    "/etc/parttab", "/dev/ubi0", "/dev/ubi1", "/dev/mmcblk1p1", "/mnt/root/fw", "/opt/rootfs", "/backup",
    "/tmp/fwupgrade.carry"};

}  // namespace

TEST_F(FwupgradeNand, NothingOutsideTheCameraRootIsTouched)
{
    ASSERT_TRUE(nand_.ok());
    // Only paths absent on the host before the runs are checked afterwards; paths that already
    // exist there cannot show a change this way.
    std::vector<std::string> absent;
    for (const char* path : camera_only_paths)
        if (access(path, F_OK) != 0)
            absent.push_back(path);
    const std::string etc_before = listing("/etc", 2);
    const std::string dev_before = listing("/dev", 1);
    ASSERT_EQ(upgrade(nand_, camera_firmware(nand_, true)).status, 0);
    ASSERT_TRUE(camera_.ok());
    // Both camera kinds are upgraded in turn before the host is compared with its earlier state.
    ASSERT_EQ(upgrade(camera_, camera_firmware(camera_, false)).status, 0);
    for (const std::string& path : absent)
        EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " appeared on the host";
    EXPECT_EQ(listing("/etc", 2), etc_before);
    EXPECT_EQ(listing("/dev", 1), dev_before);
}
