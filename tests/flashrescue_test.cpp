// flashrescue end to end: the shipped binary recovers simulated cameras, and the tests read
// back its console, the upgrade log, the journal of the camera's tools, the display and the
// bytes it left on every partition.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "package_test_support.h"

namespace {

// The camsim run ended because the camera's reboot command ran, which is the normal end of every
// recovery, even a failed one.
constexpr int rebooted = 125;   // camsim run: the camera's reboot command ended the run
constexpr int timed_out = 124;  // camsim run: --timeout stopped the camera
// Bytes compared by shown_picture: 720 * 480 * 4 = 1382400, read from display_memory in /dev/mem.
constexpr size_t picture_size = 720 * 480 * 4;
constexpr uint64_t display_memory = 0x96000000;
constexpr char kernel_partition[] = "/dev/mmcblk0p7";
constexpr char snapshot_partition[] = "/dev/mmcblk0p9";
constexpr uint64_t mebibyte = 1024 * 1024;

// Result of one flashrescue run: camsim's run result plus only the journal lines that this run
// added.
struct recovery {
    camera_run run;
    std::string journal;
};

class Flashrescue : public testing::Test {
protected:
    // Every test needs a working camera root; a failed assertion here stops the test before its
    // body runs.
    void SetUp() override { ASSERT_TRUE(camera_.ok()); }

    // Puts the package on the card (inserted at once unless `after` says otherwise).
    void insert_card(const std::string& name, const bytes& package, unsigned after = 0)
    {
        // The package is staged as a file inside the camera root and handed to camsim's card
        // command; `after` is passed through unchanged as --after.
        const std::string file = camera_.file("/tmp/" + name);
        write_bytes(file, package);
        ASSERT_EQ(camera_.camsim("card", {"insert", "--after", std::to_string(after), file}), 0);
        // The staged file is removed once camsim has returned, so a later call with the same name
        // starts from a fresh file.
        remove(file.c_str());
    }

    recovery recover(std::initializer_list<std::string> arguments, unsigned timeout = 60)
    {
        // The journal grows across the runs of one test; taking its length first lets the substr
        // below keep only what this run wrote, as long as the journal is only appended to.
        const size_t journal_before = camera_.text("/var/log/camsim/journal").size();
        recovery r;
        // The timeout goes to camsim, not to flashrescue; a run that camsim stops ends with
        // timed_out instead of rebooted.
        r.run = camera_.run(FLASHRESCUE_PATH, arguments, "", {"--timeout", std::to_string(timeout)});
        r.journal = camera_.text("/var/log/camsim/journal").substr(journal_before);
        return r;
    }

    bytes shown_picture() const { return camera_.bytes("/dev/mem", display_memory, picture_size); }
    bytes picture(const char* name) const { return read_bytes(camera_.file(name)); }
    // The img_info block is the first 512 bytes of boot0; the tests read and patch offsets 324 and
    // 448 in it.
    bytes img_info_block() const { return camera_.bytes("/dev/mmcblk0boot0", 0, 512); }

    CameraRoot camera_;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(Flashrescue, RecoveryWritesTheKernelRecordsItsLengthClearsTheSnapshotAndReboots)
{
    const bytes kernel = patterned_image(1000, 1);
    insert_card("fw.bin", build_package({kernel, patterned_image(3000, 2)}));
    const bytes info_before = img_info_block();
    // The first 2 MiB are kept so the bytes past the new kernel can be compared with what was
    // there before.
    const bytes kernel_partition_before = camera_.bytes(kernel_partition, 0, 2 * mebibyte);

    const recovery r = recover({"fw.bin"});
    EXPECT_EQ(r.run.status, rebooted) << r.run.out << r.run.err;
    EXPECT_EQ(r.run.out, "");

    // The kernel, and nothing past it, replaced the old one.
    const bytes written = camera_.bytes(kernel_partition, 0, 2 * mebibyte);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), written.begin()));
    // From byte 1000 on, the partition must equal its old content: the write stops at the kernel's
    // length and the second image is not written.
    EXPECT_TRUE(std::equal(written.begin() + 1000, written.end(), kernel_partition_before.begin() + 1000));

    // img_info: update flag 1, the kernel entry's block count 2, all else as it was.
    bytes info_expected = info_before;
    // Byte 448 is the update flag. Offset 324 holds the kernel entry's block count as a
    // little-endian 32-bit value: 1000 bytes in 512-byte blocks is ceil(1000 / 512) = 2.
    info_expected[448] = 1;
    put_le32(info_expected, 324, 2);
    EXPECT_EQ(img_info_block(), info_expected);
    EXPECT_EQ(camera_.text("/sys/block/mmcblk0boot0/force_ro"), "1\n") << "boot0 is protected again";

    // dd bs=512k count=2 zeroes 2 * 512 KiB = 1 MiB. The 16 bytes just past that must still be
    // non-zero, which relies on the simulated partition not being zero there to begin with.
    EXPECT_EQ(camera_.bytes(snapshot_partition, 0, mebibyte), bytes(mebibyte, 0));
    EXPECT_NE(camera_.bytes(snapshot_partition, mebibyte, 16), bytes(16, 0)) << "only the first MiB is cleared";

    const std::string log = camera_.text("/upgrade.txt");
    // With two images in the package, the kernel starts at offset 112; --length 1000 copies the
    // kernel alone.
    EXPECT_TRUE(contains(log,
        " : $ set -o pipefail;pv -tpreb /mnt/mmc/fw.bin --offset 112 --length 1000 | dd "
        "of=/dev/mmcblk0p7 bs=1M\n"))
        << log;
    EXPECT_TRUE(contains(log, " : $ set -o pipefail;dd if=/dev/zero of=/dev/mmcblk0p9 bs=512k count=2\n")) << log;
    // The journal shows the steps in order: enable the card slot, mount the card's first partition
    // as exfat on /mnt/mmc, and reboot last.
    EXPECT_TRUE(contains(r.journal, "system: echo 2 > /sys/devices/platform/dw_mmc_sdcard.0/sdcard_support\n"));
    EXPECT_TRUE(contains(r.journal, "mount: /dev/mmcblk1p1 /mnt/mmc exfat 0xc00 \"\" -> 0\n")) << r.journal;
    EXPECT_TRUE(contains(r.journal, "system: reboot -f\n"));
    // find returns npos when the dd line is missing, and npos is larger than any position, so this
    // check also fails if the snapshot was never cleared.
    EXPECT_LT(r.journal.find("dd if=/dev/zero of=/dev/mmcblk0p9"), r.journal.find("system: reboot -f"));
}

TEST_F(Flashrescue, KernelBlockCountRoundsUpToWholeBlocks)
{
    // 512 bytes fill exactly one block and one byte more needs a second, so the count is rounded
    // up.
    for (const auto& [size, blocks] : {std::pair<size_t, uint32_t>{512, 1}, {513, 2}}) {
        insert_card("k.bin", build_package({patterned_image(size, 3)}));
        const recovery r = recover({"k.bin"});
        EXPECT_EQ(r.run.status, rebooted) << r.run.out;
        EXPECT_EQ(get_le32(img_info_block(), 324), blocks) << size;
    }
}

TEST_F(Flashrescue, ArgumentsAreCheckedBeforeAnythingIsTouched)
{
    // argc counts the program name, so no argument gives argc(1) and two arguments give argc(3);
    // each bad call still ends in a reboot.
    const recovery none = recover({});
    EXPECT_EQ(none.run.status, rebooted);
    EXPECT_EQ(none.run.out, "argc(1) is invalid or argument is NULL! \n");
    const recovery two = recover({"a", "b"});
    EXPECT_EQ(two.run.out, "argc(3) is invalid or argument is NULL! \n");
    const recovery empty = recover({""});
    EXPECT_EQ(empty.run.out, "argv[1] strlen is 0 \n");
    // 1025 characters is one past the longest accepted name; the next test shows that 1024
    // characters are passed on.
    const recovery long_name = recover({std::string(1025, 'n')});
    EXPECT_EQ(long_name.run.out, "argv[1] strlen is too long (len=1025)\n");
    EXPECT_EQ(long_name.run.status, rebooted);
    // None of the four bad runs enables the card slot, yet each of them reboots.
    for (const recovery* r : {&none, &two, &empty, &long_name}) {
        EXPECT_FALSE(contains(r->journal, "sdcard_support")) << "the card is never touched";
        EXPECT_TRUE(contains(r->journal, "system: reboot -f\n"));
    }
    EXPECT_EQ(camera_.text("/sys/devices/platform/dw_mmc_sdcard.0/sdcard_support"), "0\n");
}

TEST_F(Flashrescue, LongestNameIsPassedOnAndAMissingPackageShowsItsPicture)
{
    // A valid package is on the card under another name, so the failure comes from the name alone.
    insert_card("other.bin", build_package({patterned_image(10, 1)}));
    const std::string name(1024, 'n');
    const recovery r = recover({name});
    EXPECT_EQ(r.run.status, rebooted);
    // "/mnt/mmc/" and 1024 characters do not fit the path: the package cannot be there.
    EXPECT_TRUE(contains(r.run.out, "fw_start_recovery(" + name + ") failed \nDisplay Type : 4\n")) << r.run.out;
    // Display type 4 puts the no-firmware picture on the display.
    EXPECT_EQ(shown_picture(), picture("/fw_gui_rimage_no_fw.raw"));

    // An ordinary missing name gets its own message, followed by the same failure line and display
    // type.
    const recovery missing = recover({"absent.bin"});
    EXPECT_EQ(missing.run.out,
        "There is NO F/W file.(/mnt/mmc/absent.bin)\n"
        "fw_start_recovery(absent.bin) failed \n"
        "Display Type : 4\n");
}

TEST_F(Flashrescue, UnreadablePackagesShowTheDamagedFirmwarePicture)
{
    const bytes kernel_before = camera_.bytes(kernel_partition, 0, 4096);
    // Three bytes are too few for a package header, so fw_get_info fails and display type 3 shows
    // the damaged-firmware picture.
    insert_card("short.bin", bytes{'Q', 'R', 'N'});
    const recovery r = recover({"short.bin"});
    EXPECT_EQ(r.run.out,
        "fw_get_info(/mnt/mmc/short.bin) failed \n"
        "fw_start_recovery(short.bin) failed \n"
        "Display Type : 3\n");
    EXPECT_EQ(shown_picture(), picture("/fw_gui_rimage_damaged_fw.raw"));

    // No image at all, an empty kernel or one that reaches past the end of the file: refused
    // before any write, so the old kernel stays.
    insert_card("empty.bin", build_package({}, {}, 0));
    const recovery empty = recover({"empty.bin"});
    EXPECT_TRUE(contains(empty.run.out, "fw_get_info(/mnt/mmc/empty.bin): the package holds no image \n"));
    EXPECT_TRUE(contains(empty.run.out, "Display Type : 3\n"));
    bytes cut = build_package({patterned_image(5000, 4)});
    // Dropping the last byte puts the image's declared end one byte beyond the end of the file.
    cut.resize(cut.size() - 1);
    insert_card("cut.bin", cut);
    const recovery cut_run = recover({"cut.bin"});
    EXPECT_TRUE(contains(cut_run.run.out, "image 0 reaches past the end of the file")) << cut_run.run.out;
    // One image of zero bytes.
    insert_card("zero.bin", build_package({bytes{}}));
    const bytes snapshot_before = camera_.bytes("/dev/mmcblk0p9", 0, 4096);
    const bytes info_before = img_info_block();
    const recovery zero = recover({"zero.bin"});
    EXPECT_TRUE(contains(zero.run.out, "fw_get_info(/mnt/mmc/zero.bin): image 0 is empty \n")) << zero.run.out;
    EXPECT_TRUE(contains(zero.run.out, "Display Type : 3\n"));
    EXPECT_EQ(camera_.bytes(kernel_partition, 0, 4096), kernel_before);
    EXPECT_EQ(camera_.bytes("/dev/mmcblk0p9", 0, 4096), snapshot_before);
    EXPECT_EQ(img_info_block(), info_before);
    // pv, which copies the kernel, appears in none of the three refused runs.
    EXPECT_FALSE(contains(empty.journal + cut_run.journal + zero.journal, "pv -tpreb"));
    EXPECT_FALSE(contains(zero.journal, "dd if=/dev/zero"));
}

TEST_F(Flashrescue, CardThatNeverAppearsAndOneThatAppearsLate)
{
    // No card is inserted, so every detection attempt fails and display type 2 shows the
    // card-error picture.
    const recovery none = recover({"fw.bin"});
    EXPECT_EQ(none.run.out,
        "card device detection fails.\n"
        "fw_start_recovery(fw.bin) failed \n"
        "Display Type : 2\n");
    EXPECT_EQ(shown_picture(), picture("/fw_gui_rimage_card_err.raw"));
    // Counts each "system: mdev -s" line; searching again from at + 1 moves past the match just
    // found.
    size_t mdev_runs = 0;
    for (size_t at = none.journal.find("system: mdev -s"); at != std::string::npos;
         at = none.journal.find("system: mdev -s", at + 1))
        ++mdev_runs;
    EXPECT_EQ(mdev_runs, 11u) << "one after enabling the slot, then one after each of ten failed tests";

    // The card is inserted with --after 5, late enough to miss the first attempts but within the
    // detection attempts.
    insert_card("fw.bin", build_package({patterned_image(2048, 5)}), 5);
    const recovery late = recover({"fw.bin"});
    EXPECT_EQ(late.run.status, rebooted);
    EXPECT_EQ(late.run.out, "") << "a card that shows up within the tests is used";
    // 2048 bytes are exactly 4 blocks of 512.
    EXPECT_EQ(get_le32(img_info_block(), 324), 4u);
}

TEST_F(Flashrescue, MissingKernelOrSnapshotPartitionFailsTheRecovery)
{
    const std::string parttab = camera_.text("/etc/parttab");
    const bytes kernel_before = camera_.bytes(kernel_partition, 0, 4096);
    // Renaming the uImage line to kernel makes the partition lookup by name fail. The leading
    // newline in the pattern means only a name at the start of a line, below the first line, is
    // replaced.
    write_text(camera_.file("/etc/parttab"), std::regex_replace(parttab, std::regex("\nuImage "), "\nkernel "));
    insert_card("fw.bin", build_package({patterned_image(700, 6)}));
    const recovery no_kernel = recover({"fw.bin"});
    EXPECT_EQ(no_kernel.run.out,
        "fw_flash_upgrader(): no uImage partition \n"
        "fw_flash_upgrader(/mnt/mmc/fw.bin) failed \n"
        "fw_start_recovery(fw.bin) failed \n"
        "Display Type : 5\n");
    EXPECT_EQ(shown_picture(), picture("/fw_gui_rimage_init_fail.raw"));
    // Display type 5 shows the init-failure picture, and the kernel partition keeps its old bytes.
    EXPECT_EQ(camera_.bytes(kernel_partition, 0, 4096), kernel_before);

    // The original table is restored with only the snapshot line renamed, so the kernel lookup
    // succeeds again.
    write_text(camera_.file("/etc/parttab"), std::regex_replace(parttab, std::regex("\nsnapshot "), "\nstored "));
    const bytes snapshot_before = camera_.bytes(snapshot_partition, 0, 4096);
    const recovery no_snapshot = recover({"fw.bin"});
    EXPECT_TRUE(contains(no_snapshot.run.out, "fw_flash_upgrader(): no snapshot partition \n")) << no_snapshot.run.out;
    EXPECT_TRUE(contains(no_snapshot.run.out, "Display Type : 5\n"));
    // 700 bytes round up to 2 blocks. The kernel is flashed and recorded before the snapshot
    // partition is looked up, so a missing snapshot partition still leaves the new kernel in
    // place.
    EXPECT_EQ(get_le32(img_info_block(), 324), 2u) << "the kernel was written and recorded first";
    EXPECT_EQ(camera_.bytes(snapshot_partition, 0, 4096), snapshot_before);
}

TEST_F(Flashrescue, FailingFlashCommandLeavesTheUpgradeErrorOnScreenAndNeverReboots)
{
    insert_card("fw.bin", build_package({patterned_image(4096, 7)}));
    // camsim makes the pv command fail; with pipefail set, pv's failure becomes the status of the
    // whole pipeline.
    ASSERT_EQ(camera_.camsim("fail", {"pv"}), 0);
    // A short timeout of 8: the run does not end by itself, so camsim has to stop it.
    const recovery r = recover({"fw.bin"}, 8);
    EXPECT_EQ(r.run.status, timed_out) << "the program idles for good";
    EXPECT_EQ(shown_picture(), picture("/fw_gui_upgrade_error.raw"));
    EXPECT_FALSE(contains(r.journal, "reboot"));
    // A package with one image places it at offset 88, 24 bytes earlier than the 112 of a
    // two-image package.
    EXPECT_TRUE(contains(r.run.err,
        "Error: set -o pipefail;pv -tpreb /mnt/mmc/fw.bin --offset 88 --length 4096 | dd "
        "of=/dev/mmcblk0p7 bs=1M \n"))
        << r.run.err;
}

TEST_F(Flashrescue, HeldSignalKeepsTheRecoveryWaiting)
{
    insert_card("fw.bin", build_package({patterned_image(100, 8)}));
    // While the hold is on, the tool waits before it enables the card slot, and camsim stops it
    // after 4.
    ASSERT_EQ(camera_.camsim("hold", {"on"}), 0);
    const recovery held = recover({"fw.bin"}, 4);
    EXPECT_EQ(held.run.status, timed_out);
    EXPECT_FALSE(contains(held.journal, "sdcard_support")) << "nothing happens while the body holds it";

    ASSERT_EQ(camera_.camsim("hold", {"off"}), 0);
    // Once the hold is released, the same package recovers and the camera reboots.
    EXPECT_EQ(recover({"fw.bin"}).run.status, rebooted);
}

}  // namespace
