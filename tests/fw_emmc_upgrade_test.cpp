// Runs inside a fresh eMMC camera root: the plug-in's procedures on the camera's partitions,
// markers, backups and boot partitions.
#include "emmc_upgrade.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fw_boot_partitions.h"
#include "package_test_support.h"
#include "pref_catalogue.h"
#include "pref_manager.h"

namespace {

// camsim's journal of the commands that the camera's tools ran.
constexpr char journal[] = "/var/log/camsim/journal";

// Builds a partition record for the preproc and postproc calls; the casts are needed because
// part_info holds char*. Only the bootloader gets the img_name bootloader.bin, which the version
// check depends on.
part_info record(const char* name, const char* dev, uint32_t size = 0)
{
    part_info p{};
    p.name = const_cast<char*>(name);
    p.dev = const_cast<char*>(dev);
    p.size = size;
    p.img_name = const_cast<char*>(strcmp(name, "bootloader") == 0 ? "bootloader.bin" : "other.img");
    return p;
}

// The firmware descriptor: the new bootloader's version at byte 16.
struct descriptor {
    char head[16] = "test";
    char version[16] = {};
    // snprintf keeps at most 15 characters of the version plus the terminator.
    explicit descriptor(const char* v) { snprintf(version, sizeof version, "%s", v); }
};

template <typename F> std::string captured_stderr(F action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Copies the start of boot0 into an img_info, so boot0 must hold at least sizeof(img_info) bytes.
img_info current_img_info()
{
    img_info block;
    const bytes raw = read_bytes("/dev/mmcblk0boot0");
    memcpy(&block, raw.data(), sizeof block);
    return block;
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

TEST(EmmcPreprocess, BootloaderIsKeptOnlyForTheSameOfficialVersionAndWatchdog)
{
    part_info bootloader = record("bootloader", "/dev/mmcblk0boot0");
    const descriptor same("1.00");
    // The camera: official release 1.00 with the watchdog on; the new release is official.
    write_text("/etc/official_new", "");
    write_text("/etc/watchdog_enable_new", "");
    // Same version, both releases official and the watchdog on in both, so the bootloader is
    // skipped (mkfs_skip 1).
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(fw_emmc_mkfs_preproc(&bootloader, (void*)&same), 0); }),
        "BODY : 1.00, F/W : 1.00\n[bootloader.bin] same version!\n");
    EXPECT_EQ(bootloader.mkfs_skip, 1u);
    EXPECT_EQ(read_text("/sys/block/mmcblk0boot0/force_ro"), "0\n") << "boot0 writable from here on";

    // Removing the new watchdog marker makes the two states differ (old 1, new 0), so the
    // bootloader is rewritten.
    remove("/etc/watchdog_enable_new");
    EXPECT_EQ(captured_stderr([&] { fw_emmc_mkfs_preproc(&bootloader, (void*)&same); }),
        "BODY : 1.00, F/W : 1.00\n[bootloader.bin] same version!\nWatchdog Status is different!\n"
        "Old F/W : 1, New F/W : 0\n");
    EXPECT_EQ(bootloader.mkfs_skip, 0u);

    // A different version alone is enough for the bootloader to be rewritten.
    const descriptor newer("1.01");
    write_text("/etc/watchdog_enable_new", "");
    fw_emmc_mkfs_preproc(&bootloader, (void*)&newer);
    EXPECT_EQ(bootloader.mkfs_skip, 0u);

    // Without /etc/official_old nothing is printed: the version comparison is never reached and
    // the bootloader is rewritten.
    ASSERT_EQ(rename("/etc/official_old", "/tmp/official_old"), 0);
    EXPECT_EQ(captured_stderr([&] { fw_emmc_mkfs_preproc(&bootloader, (void*)&same); }), "");
    EXPECT_EQ(bootloader.mkfs_skip, 0u);
    ASSERT_EQ(rename("/tmp/official_old", "/etc/official_old"), 0);
    remove("/etc/official_new");
    remove("/etc/watchdog_enable_new");
}

TEST(EmmcPreprocess, KeptPartitionsByName)
{
    struct expectation {
        const char* name;
        uint32_t skip;
    };
    // Kept by name: adj, pref, pref_default, pref_recovery and snapshot; adjust, vImage, pcache
    // and opt are not kept. adj and adjust show that names are matched whole, not by prefix.
    for (const expectation& e : {expectation{"adj", 1}, {"pref", 1}, {"pref_default", 1}, {"pref_recovery", 1},
             {"adjust", 0}, {"vImage", 0}, {"snapshot", 1}, {"pcache", 0}, {"opt", 0}}) {
        part_info p = record(e.name, "/dev/mmcblk0p12");
        // Starting from 7 proves that preproc writes the flag in every case instead of leaving it
        // as it was.
        p.mkfs_skip = 7;
        EXPECT_EQ(fw_emmc_mkfs_preproc(&p, nullptr), 0);
        EXPECT_EQ(p.mkfs_skip, e.skip) << e.name;
    }
    // ss_upgrade is a global, so it is reset afterwards and later tests see 0.
    ss_upgrade = 1;
    part_info snapshot = record("snapshot", "/dev/mmcblk0p9");
    fw_emmc_mkfs_preproc(&snapshot, nullptr);
    EXPECT_EQ(snapshot.mkfs_skip, 0u) << "a snapshot upgrade rewrites it";
    ss_upgrade = 0;

    // A soft.pl file on the card keeps pcache, which is rewritten otherwise.
    ASSERT_EQ(system("mkdir -p /mnt/mmc && touch /mnt/mmc/soft.pl"), 0);
    part_info pcache = record("pcache", "/dev/mmcblk0p12");
    fw_emmc_mkfs_preproc(&pcache, nullptr);
    EXPECT_EQ(pcache.mkfs_skip, 1u);
    remove("/mnt/mmc/soft.pl");

    // devicem4 lives on boot1: preproc unprotects that partition and postproc protects it again.
    part_info devicem4 = record("devicem4", "/dev/mmcblk0boot1");
    fw_emmc_mkfs_preproc(&devicem4, nullptr);
    EXPECT_EQ(read_text("/sys/block/mmcblk0boot1/force_ro"), "0\n");
    fw_emmc_mkfs_postproc(&devicem4, nullptr);
    EXPECT_EQ(read_text("/sys/block/mmcblk0boot1/force_ro"), "1\n");
}

TEST(EmmcPostprocess, PrefPartitionHoldsTheThreeBackupsAndNothingElse)
{
    // Size 2 gives dd bs=1M count=2, so the whole 2 MiB device is zeroed first.
    part_info pref = record("pref", "/dev/mmcblk0p2", 2);
    ASSERT_EQ(fw_emmc_mkfs_postproc(&pref, nullptr), 0);
    const bytes device = read_bytes("/dev/mmcblk0p2");
    ASSERT_EQ(device.size(), 2u * 1024 * 1024);
    bytes expected(device.size(), 0);
    // Each sector is 512 bytes, so sector 768 is byte 393216, sector 1024 is byte 524288 and
    // sector 2048 is byte 1048576.
    for (const auto& [file, sector] : {std::pair<const char*, size_t>{"/backup/pref/pref_app_restore.backup", 768},
             {"/backup/pref/pref_line.backup", 1024}, {"/backup/pref/pref_sysrw.backup", 2048}}) {
        const bytes backup = read_bytes(file);
        ASSERT_FALSE(backup.empty()) << file;
        std::copy(backup.begin(), backup.end(), expected.begin() + long(sector * 512));
    }
    EXPECT_TRUE(device == expected) << "zeros, with the backups at sectors 768, 1024 and 2048";

    // The store reads them back as valid records.
    for (unsigned id : {1u, 2u, 3u}) {
        ASSERT_EQ(pref_init(id), 0);
        EXPECT_EQ(pref_load(id, NVD_COPY_MAIN), 0) << pref_partition_table[id].name;
    }
    const std::string log = read_text("/upgrade.txt");
    EXPECT_NE(log.find("$ set -o pipefail;dd if=/dev/zero of=/dev/mmcblk0p2 bs=1M count=2\n"), std::string::npos);
    EXPECT_NE(log.find("$ set -o pipefail;pv -tpreb /backup/pref/pref_sysrw.backup | dd of=/dev/mmcblk0p2 obs=512 "
                       "seek=2048\n"),
        std::string::npos);
}

TEST(EmmcPostprocess, SnapshotWritesTheBootEntriesAndLeavesTheRtosEntry)
{
    // Entries 0 to 2 and the header are rewritten; entry 3 and reserved2 must keep their previous
    // bytes.
    const img_info before = current_img_info();
    part_info snapshot = record("snapshot", "/dev/mmcblk0p9");
    ASSERT_EQ(fw_emmc_mkfs_postproc(&snapshot, nullptr), 0);
    const img_info after = current_img_info();
    EXPECT_EQ(after.update_flag, 2);
    EXPECT_EQ(after.count, 4u);
    EXPECT_STREQ(after.chip_name, "KORAX5_");
    EXPECT_STREQ(after.board_name, "K5_DMC_ES__");
    EXPECT_STREQ(after.revision, "REV0000");
    EXPECT_EQ(after.entries[1].start_block, 163841u);
    EXPECT_EQ(after.entries[1].block_count, 6836u);
    EXPECT_EQ(after.entries[1].mem_addr, 0x86007FC0u);
    EXPECT_EQ(after.entries[2].block_count, 293u);
    EXPECT_STREQ(after.entries[0].name, "bootloader.bin");
    EXPECT_EQ(after.vector[0], 0xEA000007u);
    EXPECT_EQ(after.vector[12], 0xEAFFFFFEu);
    EXPECT_EQ(after.vector[18], 0xFFFFFFFFu);
    EXPECT_EQ(memcmp(&after.entries[3], &before.entries[3], sizeof(img_info_entry)), 0);
    EXPECT_EQ(memcmp(after.reserved2, before.reserved2, sizeof after.reserved2), 0);
    EXPECT_EQ(read_text("/sys/block/mmcblk0boot0/force_ro"), "1\n");
}

TEST(EmmcPostprocess, RtosBlockCountRoundsUpAndFallsBackWithoutTheImageTable)
{
    part_info rtos = record("rtos", "/dev/mmcblk0p8");
    // Entry 3 gets the rtos size in 512-byte blocks, rounded up: 1 and 512 give 1 and 513 gives 2.
    // Its start block does not change.
    for (const auto& [size, blocks] : {std::pair<uint32_t, uint32_t>{1, 1}, {512, 1}, {513, 2}}) {
        image_entry entry{};
        entry.size = size;
        EXPECT_EQ(fw_emmc_mkfs_postproc(&rtos, &entry), 0);
        EXPECT_EQ(current_img_info().entries[3].block_count, blocks) << size;
        EXPECT_EQ(current_img_info().entries[3].start_block, 184321u);
    }
    // Without /etc/imagetab the image number cannot be found, so postproc fails and the block
    // count becomes 58594 instead of the 2 that 513 bytes would give.
    ASSERT_EQ(rename("/etc/imagetab", "/tmp/imagetab"), 0);
    image_entry entry{};
    entry.size = 513;
    int result = 0;
    const std::string err = captured_stderr([&] { result = fw_emmc_mkfs_postproc(&rtos, &entry); });
    EXPECT_LT(result, 0);
    EXPECT_NE(err.find("fw_get_image_num() error! (ret : -1)"), std::string::npos) << err;
    EXPECT_EQ(current_img_info().entries[3].block_count, 58594u);
    ASSERT_EQ(rename("/tmp/imagetab", "/etc/imagetab"), 0);
}

TEST(EmmcPostprocess, OptAndPlatformCarryDefaultsBoardVersionAndMarkers)
{
    // The file is removed first so that the file compared below is the one postproc writes.
    remove("/backup/pref/pref_default.bin");
    part_info opt = record("opt", "/dev/mmcblk0p10");
    ASSERT_EQ(fw_emmc_mkfs_postproc(&opt, nullptr), 0);
    uint32_t size = 0;
    const unsigned char* defaults = pref_get_default(0, &size);
    EXPECT_EQ(read_bytes("/backup/pref/pref_default.bin"), bytes(defaults, defaults + size));
    // The opt postproc also writes board version 4 to /etc/bd.conf, runs the restore script and
    // unmounts /opt.
    EXPECT_EQ(read_text("/etc/bd.conf"), "4\n");
    EXPECT_NE(read_text(journal).find("system: /usr/sbin/restore_files.sh --restore"), std::string::npos);
    EXPECT_EQ(read_text("/proc/mounts").find(" /opt "), std::string::npos) << "unmounted again";

    part_info pref_default = record("pref_default", "/dev/mmcblk0p11");
    ASSERT_EQ(fw_emmc_mkfs_postproc(&pref_default, nullptr), 0);
    const bytes device = read_bytes("/dev/mmcblk0p11");
    // The pref_default partition starts with the same defaults.
    EXPECT_TRUE(std::equal(defaults, defaults + size, device.begin()));

    // The platform postproc recreates both markers and leaves nothing mounted under /opt/rootfs.
    remove("/etc/official_new");
    part_info platform = record("platform", "/dev/mmcblk0p6");
    ASSERT_EQ(fw_emmc_mkfs_postproc(&platform, nullptr), 0);
    EXPECT_TRUE(exists("/etc/official_new"));
    EXPECT_TRUE(exists("/etc/watchdog_enable_new"));
    EXPECT_EQ(read_text("/proc/mounts").find("/opt/rootfs"), std::string::npos);
}

TEST(EmmcFlash, PreAndPostProcessShowWhatTheyDo)
{
    // The file is removed first so the comparison below proves that the pre-process copied the
    // MICOM image.
    remove("/tmp/micom.hex");
    const std::string pre = captured_stderr([] { EXPECT_EQ(fw_emmc_flash_preproc(), 0); });
    const std::string line(64, '=');
    const std::string banner = line + "\n  Pre Process\n" + line + "\n";
    EXPECT_EQ(pre.substr(0, banner.size()), banner);
    EXPECT_NE(
        pre.find(std::string(64, '-') + "\nFetch MICOM image from F/W file\nCopied MICOM image to /tmp from ramfs.\n"),
        std::string::npos)
        << pre;
    EXPECT_EQ(read_text("/tmp/micom.hex"), read_text("/etc/micom.hex"));

    const std::string post = captured_stderr([] { EXPECT_EQ(fw_emmc_flash_postproc(), 0); });
    // The post-process prints the img_info table, with the address padded to a fixed width, as in
    // "0x 2000200".
    EXPECT_NE(post.find("print image information\n\n[bootloader.bin]\nStart  block : 0\nBlock count : 125\n"
                        "Mem. Address : 0x 2000200\n"),
        std::string::npos)
        << post;
}

TEST(EmmcFlash, KernelUpgradeWithoutAKernelPartitionTouchesNothing)
{
    // The partition table has only a snapshot line, so the upgrader returns -1 before it touches
    // boot0.
    write_text("/etc/parttab", "snapshot /dev/mmcblk0p9 16 s.img 0 None raw\n");
    const bytes before = read_bytes("/dev/mmcblk0boot0");
    image_entry kernel{};
    kernel.size = 10;
    const std::string err = captured_stderr([&] { EXPECT_EQ(fw_emmc_flash_upgrader("/tmp/none.bin", &kernel), -1); });
    EXPECT_EQ(err, "[fw_emmc_flash_upgrader():00381] fw_flash_upgrader(): no uImage partition \n");
    EXPECT_EQ(read_bytes("/dev/mmcblk0boot0"), before);
}

}  // namespace
