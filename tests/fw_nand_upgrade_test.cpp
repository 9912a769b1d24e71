// Runs inside a fresh NAND camera root: the plug-in's procedures on the camera's flash, its
// bootloader image table and its read-write UBIFS partition.
#include "nand_upgrade.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fs_ops.h"
#include "fw_upgrade_log.h"
#include "package_test_support.h"
#include "part_test_support.h"
#include "proc_plugin.h"

namespace {

// Byte offset of page 63 on mtd0, with 2048-byte pages; the bootloader image table is kept in that
// page.
constexpr size_t table_page_offset = 63 * 2048;

bytes table_page()
{
    const bytes mtd0 = read_bytes("/dev/mtd0");
    return bytes(mtd0.begin() + long(table_page_offset), mtd0.begin() + long(table_page_offset + 2048));
}

// stdout is flushed before it is collected, because text still held in the stdio buffer would
// otherwise be missed by the capture.
template <typename F> std::string captured_stdout(F action)
{
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs first: nothing has loaded the table yet.
TEST(NandFlash, PostProcessWithoutATableWritesNothing)
{
    const bytes before = read_bytes("/dev/mtd0");
    // Without a loaded table, post-processing prints nothing and leaves mtd0 unchanged byte for
    // byte.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(fw_mtd_flash_postproc(), 0); }), "");
    EXPECT_EQ(read_bytes("/dev/mtd0"), before);
    part_info ipl = record("ipl", "/dev/mtd0");
    image_entry entry{};
    entry.size = 5;
    // A size given before any table is loaded is accepted and returns 0.
    EXPECT_EQ(fw_mtd_mkfs_postproc(&ipl, &entry), 0) << "no table: no size recorded";
}

TEST(NandFlash, TableSizesAreAlignedAndWrittenBackAsAPage)
{
    // Kept to show that words the post-processing does not set are carried over from the factory
    // table.
    const bytes factory = table_page();
    // Loads the table from mtd0. The mkfs post-processing calls below only record sizes into this
    // loaded copy.
    ASSERT_EQ(fw_mtd_flash_preproc(), 0);
    struct sizes {
        uint32_t ipl, pnlbl, kernel;
        uint32_t aligned_ipl, aligned_pnlbl, aligned_kernel;
    };
    // Each row gives three sizes and the results expected for them. ipl and pnlbl round up to a
    // multiple of 2048, so 2049 gives 4096. The kernel gets one 131072-byte block more than
    // rounding up, so 1 and 131072 both give 262144, and 131073 gives 393216.
    for (const sizes& s : {sizes{1, 2048, 1, 2048, 2048, 262144}, {2049, 4095, 131072, 4096, 4096, 262144},
             {2048, 1, 131073, 2048, 2048, 393216},
             // No multiple fits below 4 GiB: the largest one, not a wrap-around to 0.
             {0xFFFFFFFF, 0xFFFFF801, 0xFFFDFDFD, 0xFFFFF800, 0xFFFFF800, 0xFFFE0000}}) {
        image_entry ipl_entry{}, pnlbl_entry{}, kernel_entry{};
        ipl_entry.size = s.ipl;
        pnlbl_entry.size = s.pnlbl;
        kernel_entry.size = s.kernel;
        part_info ipl = record("ipl", "/dev/mtd0");
        part_info pnlbl = record("pnlbl", "/dev/mtd1");
        part_info kernel = record("uImage", "/dev/mtd2");
        // The partition name decides which table word each size goes to.
        fw_mtd_mkfs_postproc(&ipl, &ipl_entry);
        fw_mtd_mkfs_postproc(&pnlbl, &pnlbl_entry);
        fw_mtd_mkfs_postproc(&kernel, &kernel_entry);
        // With mtd0 erased, the factory table is gone from the device. Words that still match the
        // factory values afterwards must therefore come from the copy loaded by preproc.
        ASSERT_EQ(system("flash_erase /dev/mtd0 0 0"), 0);  // as the ipl partition's writer leaves it
        char expected[512];
        // Sizes are printed as signed ints, so 0xFFFFFFFF shows as -1.
        snprintf(expected, sizeof expected,
            "> ipl_image_size    = %d\n> pnlbl_image_size  = %d\n> kernel_image_size = %d\n> aligned size: \n"
            "> ipl_image_size    = %d\n> pnlbl_image_size  = %d\n> kernel_image_size = %d\n",
            int(s.ipl), int(s.pnlbl), int(s.kernel), int(s.aligned_ipl), int(s.aligned_pnlbl), int(s.aligned_kernel));
        EXPECT_EQ(captured_stdout([] { EXPECT_EQ(fw_mtd_flash_postproc(), 0); }), expected);

        // A copy of the page is also left in /tmp/bld_img_tbl. Only its first 512 bytes hold the
        // table; the rest is 0xFF.
        const bytes page = read_bytes("/tmp/bld_img_tbl");
        ASSERT_EQ(page.size(), 2048u);
        EXPECT_EQ(bytes(page.begin() + 512, page.end()), bytes(1536, 0xFF));
        EXPECT_EQ(table_page(), page) << "the page went to page 63 of mtd0";
        // The aligned sizes sit at byte offsets 12, 24 and 36. The words at 16, 20, 28 and 32 hold
        // the fixed values checked below, whatever the sizes.
        EXPECT_EQ(get_le32(page, 12), s.aligned_ipl);
        EXPECT_EQ(get_le32(page, 24), s.aligned_pnlbl);
        EXPECT_EQ(get_le32(page, 36), s.aligned_kernel);
        EXPECT_EQ(get_le32(page, 16), 1u);
        EXPECT_EQ(get_le32(page, 20), 0x70200000u);
        EXPECT_EQ(get_le32(page, 28), 0x59u);
        EXPECT_EQ(get_le32(page, 32), 0xC0007FC0u);
        EXPECT_EQ(get_le32(page, 0), get_le32(factory, 0)) << "words not set stay as read";
        EXPECT_EQ(get_le32(page, 508), get_le32(factory, 508));
        EXPECT_EQ(get_le32(page, 100), get_le32(factory, 100));
    }
}

TEST(NandPreprocess, AdjustIsKeptButNotAdj)
{
    // Both records name mtd5 and differ only in name. adj starts with mkfs_skip set, to show that
    // preproc clears it rather than leaving it as it was.
    part_info adjust = record("adjust", "/dev/mtd5");
    part_info adj = record("adj", "/dev/mtd5");
    adj.mkfs_skip = 1;
    EXPECT_EQ(fw_mtd_mkfs_preproc(&adjust, nullptr), 0);
    EXPECT_EQ(fw_mtd_mkfs_preproc(&adj, nullptr), 0);
    EXPECT_EQ(adjust.mkfs_skip, 1u);
    EXPECT_EQ(adj.mkfs_skip, 0u);
}

TEST(NandPostprocess, PageCacheIsFormattedAgainWhenTheCardAsksForIt)
{
    part_info pcache = record("pcache", "/dev/mtd6", FW_FS_MTD);
    const size_t journal_at = read_text("/var/log/camsim/journal").size();
    // The first run finds no /mnt/mmc/soft.pl; the second run, with the marker present, is the one
    // that erases mtd6.
    EXPECT_EQ(fw_mtd_mkfs_postproc(&pcache, nullptr), 0);
    ASSERT_EQ(system("mkdir -p /mnt/mmc && touch /mnt/mmc/soft.pl"), 0);
    EXPECT_EQ(fw_mtd_mkfs_postproc(&pcache, nullptr), 0);
    const std::string journal = read_text("/var/log/camsim/journal").substr(journal_at);
    // find and rfind agree only when the line occurs at most once; the next check rules out zero.
    EXPECT_EQ(journal.find("tool: flash_erase /dev/mtd6 0 0"), journal.rfind("tool: flash_erase /dev/mtd6 0 0"))
        << "formatted once, by the run with the marker";
    EXPECT_NE(journal.find("tool: flash_erase /dev/mtd6 0 0"), std::string::npos);
    // The marker is removed so later tests see a card without it.
    remove("/mnt/mmc/soft.pl");
}

TEST(NandReadWritePartition, BackupAndGoldnameSurviveItsFormatAndTheLogMovesThere)
{
    part_info rw = record("rw", "/dev/mtd7", FW_FS_UBIFS, FW_COMP_NONE, "/dev/ubi1", "/mnt/root");
    const bytes backup = read_bytes("/backup/pref/pref_sysrw.backup");
    ASSERT_FALSE(backup.empty());
    // Written to /upgrade.txt before the move, so the moved copy can be shown to contain it.
    write_log("before the move\n");

    // Preproc copies the backup and goldname.txt to the root before the format wipes the
    // partition.
    ASSERT_EQ(fw_mtd_mkfs_preproc(&rw, nullptr), 0);
    EXPECT_EQ(read_bytes("/pref_sysrw.backup"), backup);
    EXPECT_EQ(read_text("/goldname.txt"), "K5-000123\n");
    ASSERT_EQ(fw_part_mkfs(&rw, nullptr, nullptr), 0);
    // After postproc, /mnt/root holds both restored files and a copy of /upgrade.txt, and
    // write_log appends to that copy instead of /upgrade.txt.
    ASSERT_EQ(fw_mtd_mkfs_postproc(&rw, nullptr), 0);
    write_log("after the move\n");

    EXPECT_EQ(read_bytes("/backup/pref/pref_sysrw.backup"), backup);
    EXPECT_EQ(read_text("/mnt/root/goldname.txt"), "K5-000123\n");
    const std::string moved = read_text("/mnt/root/fw/log/upgrade.txt");
    EXPECT_NE(moved.find(" : before the move\n"), std::string::npos);
    EXPECT_NE(moved.find("cp -rf /upgrade.txt /mnt/root/fw/log/upgrade.txt\n"), std::string::npos)
        << "the copy's own line went with it";
    EXPECT_NE(moved.find(" : after the move\n"), std::string::npos);
    EXPECT_EQ(read_text("/upgrade.txt").find("after the move"), std::string::npos);
    // Logging is sent back and the partition unmounted, so later tests neither write into nor find
    // this partition.
    fw_log_to_ram();
    fw_part_umount(&rw);
}

TEST(NandKernelUpgrade, MissingPartitionsFailAndAWrittenKernelUpdatesTheTable)
{
    // Installs the NAND plug-in from the camera's parttab before the table is replaced below.
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    const std::string parttab = read_text("/etc/parttab");
    // A table with no snapshot record: the upgrader fails before it uses the package file.
    write_text("/etc/parttab",
        "platform /dev/mtd3 32 rootfs.ubi 0 None ubifs /dev/ubi0\n"
        "uImage /dev/mtd2 8 uImage 1 None mtd\n");
    image_entry kernel{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_upgrader("/tmp/none.bin", &kernel), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "[fw_mtd_flash_upgrader():00417] fw_flash_upgrader(): no snapshot partition \n");
    // The snapshot is present but uImage is not. The message is searched for rather than compared,
    // since other output may come before it.
    write_text("/etc/parttab",
        "platform /dev/mtd3 32 rootfs.ubi 0 None ubifs /dev/ubi0\n"
        "snapshot /dev/mtd4 16 snapshot.img 1 None mtd\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_mtd_flash_upgrader("/tmp/none.bin", &kernel), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("[fw_mtd_flash_upgrader():00448] fw_flash_upgrader(): no uImage partition \n"), std::string::npos)
        << err;

    // The camera's own table is put back for the real upgrade.
    write_text("/etc/parttab", parttab);
    // 131073 bytes is one more than a 131072-byte block, so the table's kernel word must read
    // 393216 afterwards.
    const bytes image = patterned_image(131073, 9);
    write_bytes("/tmp/kernel.bin", build_package({image}));
    kernel.size = uint32_t(image.size());
    // The image lies at byte 88 of the package: after the 64-byte header and one 24-byte entry.
    kernel.offset = 88;
    const bytes mtd0_before = read_bytes("/dev/mtd0");
    // 129024 is 63 pages of 2048 bytes, everything before the table page. Updating the table must
    // leave that range as it was.
    const bytes ipl_before(mtd0_before.begin(), mtd0_before.begin() + 129024);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fw_mtd_flash_upgrader("/tmp/kernel.bin", &kernel), 0);
    testing::internal::GetCapturedStdout();
    const bytes mtd2 = read_bytes("/dev/mtd2");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), mtd2.begin()));
    const bytes mtd0 = read_bytes("/dev/mtd0");
    EXPECT_TRUE(std::equal(ipl_before.begin(), ipl_before.end(), mtd0.begin())) << "the IPL is written back";
    EXPECT_EQ(get_le32(table_page(), 36), 393216u);
    const bytes snapshot = read_bytes("/dev/mtd4");
    // The upgrader erases the snapshot partition, so all of its bytes are 0xFF.
    EXPECT_EQ(snapshot, bytes(snapshot.size(), 0xFF)) << "snapshot erased";
}

// The accessors of the last word, after the kernel upgrade above left a table on the device.
TEST(NandTableWord, TheLastWordChangesAndNothingElseOfTheTable)
{
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    uint32_t word = 0;
    // Called with 7 here and 0 below; in both cases the word read back is the one at byte 508.
    ASSERT_EQ(fw_mtd_get_tbl_word(&word, 7), 0);
    const bytes before = table_page();
    EXPECT_EQ(word, get_le32(before, 508));
    const bytes mtd0 = read_bytes("/dev/mtd0");
    const bytes ipl(mtd0.begin(), mtd0.begin() + 129024);

    for (const uint32_t value : {0x12345678u, 0xCAFEF00Du}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(fw_mtd_set_tbl_word(value), 0);
        testing::internal::GetCapturedStdout();
        bytes expected = before;
        // The value is stored little-endian: byte 508 gets the low byte.
        for (int i = 0; i < 4; ++i)
            expected[508 + size_t(i)] = uint8_t(value >> (8 * i));
        EXPECT_EQ(get_le32(table_page(), 36), 393216u) << "the kernel size stays as the upgrade left it";
        EXPECT_EQ(table_page(), expected) << "only the last word changes";
        const bytes after = read_bytes("/dev/mtd0");
        EXPECT_TRUE(std::equal(ipl.begin(), ipl.end(), after.begin())) << "the IPL is written back";
        ASSERT_EQ(fw_mtd_get_tbl_word(&word, 0), 0);
        EXPECT_EQ(word, value);
    }
    // A null output pointer is refused with -1.
    EXPECT_EQ(fw_mtd_get_tbl_word(nullptr, 0), -1);
}

}  // namespace
