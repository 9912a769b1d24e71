// Runs inside a fresh camera root: the writers run the camera's tools on its device files, and
// the tests read back the commands in the journal and the bytes on the devices.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_ops.h"
#include "fw_mount.h"
#include "package_test_support.h"
#include "part_test_support.h"

namespace {

// Every tool the writers run is logged here, and the tests read it back from the offset stored in
// SetUp.
constexpr char journal[] = "/var/log/camsim/journal";
// The package file shared by package_with and by every expected command line.
constexpr char package_path[] = "/tmp/pkg.bin";
constexpr uint64_t mebibyte = 1024 * 1024;

// The commands the run started, as the runner hands them to the shell.
std::vector<std::string> commands_since(size_t from)
{
    const std::string text = read_text(journal).substr(from);
    std::vector<std::string> commands;
    const std::string tag = "system: set -o pipefail;";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        commands.push_back(text.substr(at + tag.size(), text.find('\n', at) - at - tag.size()));
    return commands;
}

// Returns an empty buffer when the range runs past the device's end. The caller's comparison then
// fails instead of reading out of bounds.
bytes device_bytes(const std::string& dev, uint64_t offset, size_t length)
{
    bytes all = read_bytes(dev);
    if (offset + length > all.size())
        return {};
    // The offsets are cast to long for the iterator arithmetic.
    return bytes(all.begin() + long(offset), all.begin() + long(offset + length));
}

// A package holding `image` as its only image; the entry says where.
image_entry package_with(const bytes& image)
{
    // The package has a 64-byte header followed by one 24-byte table entry, so its only image
    // begins at 64 + 24 = 88. That is why the expected commands say --offset 88 and -O 88.
    write_bytes(package_path, build_package({image}));
    image_entry entry{};
    entry.size = uint32_t(image.size());
    entry.offset = 64 + 24;
    return entry;
}

class Writers : public testing::Test {
protected:
    // Each test sees only the commands it started itself.
    void SetUp() override { journal_at_ = read_text(journal).size(); }
    std::vector<std::string> commands() const { return commands_since(journal_at_); }
    size_t journal_at_ = 0;
};

TEST_F(Writers, RawImageStreamsThroughPvAndDd)
{
    const bytes image = patterned_image(300000, 1);
    image_entry entry = package_with(image);
    part_info rtos = record("rtos", "/dev/mmcblk0p8", FW_FS_RAW);
    // The 4096 bytes right after where the image will end are taken before writing. Comparing them
    // afterwards proves dd wrote no more than --length.
    const bytes after_before = device_bytes("/dev/mmcblk0p8", image.size(), 4096);
    ASSERT_EQ(fw_part_mkfs(&rtos, &entry, package_path), 0);
    EXPECT_EQ(commands(),
        std::vector<std::string>{"pv -tpreb /tmp/pkg.bin --offset 88 --length 300000 | dd of=/dev/mmcblk0p8 bs=1M"});
    EXPECT_EQ(device_bytes("/dev/mmcblk0p8", 0, image.size()), image);
    EXPECT_EQ(device_bytes("/dev/mmcblk0p8", image.size(), 4096), after_before) << "nothing past the image";
}

TEST_F(Writers, CompressedImagesAreDecompressedOnTheWay)
{
    const bytes plain = patterned_image(200000, 2);
    write_bytes("/tmp/plain", plain);
    // Writes gzip and lzop copies of the same plain data. After decompression, both must leave the
    // same bytes on the device.
    ASSERT_EQ(system("gzip -c /tmp/plain > /tmp/plain.gz && lzop -c /tmp/plain > /tmp/plain.lzo"), 0);
    struct compressed {
        uint32_t comp;
        const char* file;
        const char* tool;
    };
    for (const compressed& c :
        {compressed{FW_COMP_GZIP, "/tmp/plain.gz", "gzip"}, {FW_COMP_LZO, "/tmp/plain.lzo", "lzop"}}) {
        // Reset on each pass, so commands() shows only this compression's pipeline.
        journal_at_ = read_text(journal).size();
        const bytes packed = read_bytes(c.file);
        image_entry entry = package_with(packed);
        part_info pcache = record("pcache", "/dev/mmcblk0p12", FW_FS_RAW, c.comp);
        ASSERT_EQ(fw_part_mkfs(&pcache, &entry, package_path), 0);
        EXPECT_EQ(commands(),
            std::vector<std::string>{"pv -tpreb /tmp/pkg.bin --offset 88 --length " + std::to_string(packed.size()) +
                " | " + c.tool + " -d -c |dd of=/dev/mmcblk0p12 bs=1M"});
        EXPECT_EQ(device_bytes("/dev/mmcblk0p12", 0, plain.size()), plain) << c.tool;
    }
}

TEST_F(Writers, BootloaderStartsAtTheSecondBlock)
{
    const bytes plain = patterned_image(70000, 3);
    write_bytes("/tmp/boot", plain);
    ASSERT_EQ(system("gzip -c /tmp/boot > /tmp/boot.gz"), 0);
    const bytes packed = read_bytes("/tmp/boot.gz");
    image_entry entry = package_with(packed);
    // The boot area is made writable for the test and set read-only again at the end.
    ASSERT_EQ(system("echo 0 > /sys/block/mmcblk0boot0/force_ro"), 0);
    const bytes block0 = device_bytes("/dev/mmcblk0boot0", 0, 512);
    part_info bootloader = record("bootloader", "/dev/mmcblk0boot0", FW_FS_RAW, FW_COMP_GZIP);
    ASSERT_EQ(fw_part_mkfs(&bootloader, &entry, package_path), 0);
    EXPECT_EQ(commands(),
        std::vector<std::string>{"pv -tpreb /tmp/pkg.bin --offset 88 --length " + std::to_string(packed.size()) +
            " | gzip -d -c |dd of=/dev/mmcblk0boot0 obs=512 seek=1"});
    EXPECT_EQ(device_bytes("/dev/mmcblk0boot0", 0, 512), block0) << "img_info stays";
    EXPECT_EQ(device_bytes("/dev/mmcblk0boot0", 512, plain.size()), plain);
    ASSERT_EQ(system("echo 1 > /sys/block/mmcblk0boot0/force_ro"), 0);
}

TEST_F(Writers, RawWithoutImageClearsTheFirstMebibyte)
{
    part_info snapshot = record("snapshot", "/dev/mmcblk0p9", FW_FS_RAW);
    const bytes tail = device_bytes("/dev/mmcblk0p9", mebibyte, 4096);
    image_entry empty{};
    // A zeroed entry has size 0, which counts as no image. Two 512k blocks are 2 × 524288 =
    // 1,048,576 bytes, exactly one mebibyte; the 4096 bytes after it must stay as they were.
    ASSERT_EQ(fw_part_mkfs(&snapshot, &empty, package_path), 0) << "a size of 0 is no image";
    EXPECT_EQ(commands(), std::vector<std::string>{"dd if=/dev/zero of=/dev/mmcblk0p9 bs=512k count=2"});
    EXPECT_EQ(device_bytes("/dev/mmcblk0p9", 0, mebibyte), bytes(mebibyte, 0));
    EXPECT_EQ(device_bytes("/dev/mmcblk0p9", mebibyte, 4096), tail);
}

TEST_F(Writers, SkippedRawPartitionsKeepTheirContents)
{
    // The whole partition is taken before the call. With mkfs_skip set, none of its bytes may
    // change.
    const bytes pref_before = read_bytes("/dev/mmcblk0p2");
    part_info pref = record("pref", "/dev/mmcblk0p2", FW_FS_RAW);
    pref.mkfs_skip = 1;
    image_entry entry = package_with(patterned_image(1000, 4));
    ASSERT_EQ(fw_part_mkfs(&pref, &entry, package_path), 0);
    EXPECT_EQ(read_bytes("/dev/mmcblk0p2"), pref_before);

    // A kept page cache still loses its first mebibyte: it must never be resumed.
    part_info pcache = record("pcache", "/dev/mmcblk0p12", FW_FS_RAW);
    pcache.mkfs_skip = 1;
    ASSERT_EQ(fw_part_mkfs(&pcache, &entry, package_path), 0);
    // journal_at_ still dates from SetUp, so this single dd also shows that the kept pref
    // partition started no command.
    EXPECT_EQ(commands(), std::vector<std::string>{"dd if=/dev/zero of=/dev/mmcblk0p12 bs=512k count=2"});

    // A kept partition whose device is missing is written all the same, with a note.
    part_info gone = record("extra", "/dev/mmcblk0p20", FW_FS_RAW);
    gone.mkfs_skip = 1;
    // Removing the file first makes any note found afterwards come from this call. A failure
    // because the file did not exist is ignored.
    remove("/upgrade.txt");
    ASSERT_EQ(fw_part_mkfs(&gone, &entry, package_path), 0);
    EXPECT_NE(
        read_text("/upgrade.txt").find("mkfs_skip, but /dev/mmcblk0p20 not exist, create it! \n"), std::string::npos);
}

TEST_F(Writers, Ext4WithoutImageIsFormattedWithThePartitionsLabel)
{
    // "-Fq" becomes the record's mkfs.ext4 options. With no image, the first 2 MiB are zeroed and
    // then the partition is formatted with its name as label.
    part_info opt = record("opt", "/dev/mmcblk0p10", FW_FS_EXT4, FW_COMP_LZO, "-Fq");
    ASSERT_EQ(fw_part_mkfs(&opt, nullptr, package_path), 0);
    EXPECT_EQ(commands(),
        (std::vector<std::string>{
            "dd if=/dev/zero of=/dev/mmcblk0p10 bs=1M count=2", "mkfs.ext4 -Fq -L opt /dev/mmcblk0p10"}));
    // The ext4 superblock starts at byte 1024. Its magic sits little-endian at 0x38 and its volume
    // label at 0x78.
    const bytes super = device_bytes("/dev/mmcblk0p10", 1024, 256);
    EXPECT_EQ(super[0x38], 0x53);
    EXPECT_EQ(super[0x39], 0xEF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&super[0x78]), 3), "opt");

    // Without options the formatter refuses, instead of running a broken command line.
    part_info bare = record("opt", "/dev/mmcblk0p10", FW_FS_EXT4);
    testing::internal::CaptureStderr();
    // With no options the call fails and logs to stderr. The null package path is never used
    // because there is no image.
    EXPECT_EQ(fw_part_mkfs(&bare, nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fw_mkfs_ext4(): ext4 partition opt has no mkfs.ext4 options \n");
}

TEST_F(Writers, KeptExt4PartitionIsMountedOnceToProveIt)
{
    // The last field, "/mnt/root", is the mount point a kept ext4 partition is test-mounted on.
    part_info rw = record("rw", "/dev/mmcblk0p13", FW_FS_EXT4, FW_COMP_NONE, "-Fq", "/mnt/root");
    rw.mkfs_skip = 1;
    const bytes before = read_bytes("/dev/mmcblk0p13");
    ASSERT_EQ(fw_part_mkfs(&rw, nullptr, nullptr), 0);
    EXPECT_EQ(read_bytes("/dev/mmcblk0p13"), before);
    const std::string log = read_text(journal).substr(journal_at_);
    // The journal records both the mount and the umount, each with result 0, while the device
    // bytes stay unchanged.
    EXPECT_NE(log.find("mount: /dev/mmcblk0p13 /mnt/root ext4 0xc00 \"\" -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("umount: /mnt/root 0x0 -> 0"), std::string::npos);
    EXPECT_EQ(is_mounted("ext4", "/mnt/root"), 0);

    // Not mountable: written after all.
    part_info snapshot = record("snapshot", "/dev/mmcblk0p9", FW_FS_EXT4, FW_COMP_NONE, "-Fq", "/mnt/snap");
    snapshot.mkfs_skip = 1;
    remove("/upgrade.txt");
    ASSERT_EQ(fw_part_mkfs(&snapshot, nullptr, nullptr), 0);
    EXPECT_NE(
        read_text("/upgrade.txt").find("mkfs_skip, but cannot mount (/mnt/snap), create it! \n"), std::string::npos);
}

TEST_F(Writers, MtdPartitionIsErasedThenWrittenByNandwrite)
{
    // The device is renamed back at the end of the test so other tests find it.
    ASSERT_EQ(rename("/dev/mmcblk0p12", "/dev/mtd3"), 0);  // any device file serves as flash here
    const bytes image = patterned_image(5000, 5);
    image_entry entry = package_with(image);
    part_info adjust = record("adjust", "/dev/mtd3", FW_FS_MTD, FW_COMP_LZO);
    ASSERT_EQ(fw_part_mkfs(&adjust, &entry, package_path), 0);
    EXPECT_EQ(commands(),
        (std::vector<std::string>{"flash_erase /dev/mtd3 0 0", "nandwrite -p -O 88 -S 5000 /dev/mtd3 /tmp/pkg.bin"}));
    bytes expected = image;
    // 5000 bytes need ceil(5000 / 2048) = 3 pages, which is 6144 bytes. The 1144 bytes after the
    // image read 0xFF, the erased value.
    expected.resize(3 * 2048, 0xFF);  // padded to whole pages, the rest erased
    EXPECT_EQ(device_bytes("/dev/mtd3", 0, expected.size()), expected);

    journal_at_ = read_text(journal).size();
    // Without an image the flash is only erased, so the first four pages read all 0xFF.
    ASSERT_EQ(fw_part_mkfs(&adjust, nullptr, nullptr), 0);
    EXPECT_EQ(commands(), std::vector<std::string>{"flash_erase /dev/mtd3 0 0"});
    EXPECT_EQ(device_bytes("/dev/mtd3", 0, 8192), bytes(8192, 0xFF));
    ASSERT_EQ(rename("/dev/mtd3", "/dev/mmcblk0p12"), 0);
}

TEST_F(Writers, UbifsWithoutImageEndsDetachedWithOneEmptyVolume)
{
    ASSERT_EQ(rename("/dev/mmcblk0p12", "/dev/mtd6"), 0);
    // For ubifs the option field names the UBI node. Its number 4 shows up as "-d 4" in ubiattach.
    part_info rw = record("rw", "/dev/mtd6", FW_FS_UBIFS, FW_COMP_NONE, "/dev/ubi4", "/mnt/root");
    ASSERT_EQ(fw_part_mkfs(&rw, nullptr, nullptr), 0);
    EXPECT_EQ(commands(),
        (std::vector<std::string>{"flash_erase /dev/mtd6 0 0", "ubiformat /dev/mtd6 -y", "ubiattach -p /dev/mtd6 -d 4",
            "ubimkvol /dev/ubi4 -m -N rw", "ubidetach -p /dev/mtd6 2>/dev/null"}));
    EXPECT_NE(access("/dev/ubi4", F_OK), 0) << "detached again";
    // The first 22 bytes are the 13 of "CAMSIM-UBI 1\n" plus the 9 of "volume rw": a formatted
    // device with one volume named after the record.
    const bytes header = device_bytes("/dev/mtd6", 0, 22);
    EXPECT_EQ(std::string(header.begin(), header.end()), "CAMSIM-UBI 1\nvolume rw");

    // Kept: attached, found, mounted and let go again, not rewritten.
    rw.mkfs_skip = 1;
    journal_at_ = read_text(journal).size();
    const bytes before = read_bytes("/dev/mtd6");
    ASSERT_EQ(fw_part_mkfs(&rw, nullptr, nullptr), 0);
    EXPECT_EQ(read_bytes("/dev/mtd6"), before);
    // A kept partition is attached and detached twice, without erase, format or mkvol, and its
    // bytes stay the same.
    EXPECT_EQ(commands(),
        (std::vector<std::string>{"ubiattach -p /dev/mtd6 -d 4", "ubidetach -p /dev/mtd6 2>/dev/null",
            "ubiattach -p /dev/mtd6 -d 4", "ubidetach -p /dev/mtd6 2>/dev/null"}));
    EXPECT_EQ(is_mounted("ubifs", "/mnt/root"), 0);
    EXPECT_NE(access("/dev/ubi4", F_OK), 0);

    // An image replaces the device's contents whole.
    std::string image_text = "CAMSIM-UBI 1\nvolume rw\n";
    // The image text is padded with 0xFF to 2048 bytes. ubiformat then writes it from offset 88
    // with -S 2048.
    image_text.resize(2048, '\xFF');
    image_entry entry = package_with(bytes(image_text.begin(), image_text.end()));
    rw.mkfs_skip = 0;
    journal_at_ = read_text(journal).size();
    ASSERT_EQ(fw_part_mkfs(&rw, &entry, package_path), 0);
    EXPECT_EQ(commands(),
        (std::vector<std::string>{"flash_erase /dev/mtd6 0 0", "ubiformat /dev/mtd6 -f /tmp/pkg.bin -o 88 -S 2048"}));
    ASSERT_EQ(rename("/dev/mtd6", "/dev/mmcblk0p12"), 0);
}

TEST_F(Writers, RecordsWithoutTheirOptionsFailWithoutCrashing)
{
    // No option field means no UBI node and no mount point. Both calls fail with a message and run
    // no command.
    part_info ubifs = record("rw", "/dev/mmcblk0p12", FW_FS_UBIFS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_part_mkfs(&ubifs, nullptr, nullptr), -1);
    EXPECT_EQ(fw_part_mount(&ubifs, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "fw_mkfs_ubifs(): ubifs partition rw names no UBI device node \n"
        "fw_mount_mtd_ubifs(): partition rw has no device or mount point \n");
    EXPECT_EQ(commands(), std::vector<std::string>{});

    // Raw and MTD partitions cannot be mounted, and a raw one cannot be unmounted. A null record
    // fails before anything else.
    part_info raw = record("rtos", "/dev/mmcblk0p8", FW_FS_RAW);
    EXPECT_EQ(fw_part_mount(&raw, 0), -1);
    EXPECT_EQ(fw_part_umount(&raw), -1);
    part_info mtd = record("ipl", "/dev/mtd0", FW_FS_MTD);
    EXPECT_EQ(fw_part_mount(&mtd, 0), -1);
    EXPECT_EQ(fw_part_mkfs(nullptr, nullptr, nullptr), -1);
}

TEST(MountByPath, FirstRecordWithTheMountPointIsMounted)
{
    // Records a and b share /mnt/both, and c has no mount point. The first matching record, a on
    // /dev/mmcblk0p13, is the one mounted.
    write_text("/etc/parttab",
        "a /dev/mmcblk0p13 16 a.img 0 None ext4 -Fq /mnt/both\n"
        "b /dev/mmcblk0p10 16 b.img 1 None ext4 -Fq /mnt/both\n"
        "c /dev/mmcblk0p6 16 c.img 2 None ext4\n");
    EXPECT_EQ(fw_mount_by_path("/mnt/both", 0), 0);
    EXPECT_NE(read_text("/proc/mounts").find("/dev/mmcblk0p13 /mnt/both ext4"), std::string::npos);
    // Mounting a path that is already mounted returns 0 again.
    EXPECT_EQ(fw_mount_by_path("/mnt/both", 0), 0) << "mounted already";
    EXPECT_EQ(fw_umount_by_path("/mnt/both"), 0);
    // No record names /mnt/none, and a null path fails outright.
    EXPECT_EQ(fw_mount_by_path("/mnt/none", 0), -1);
    EXPECT_EQ(fw_mount_by_path(nullptr, 0), -1);
}

}  // namespace
