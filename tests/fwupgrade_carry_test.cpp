// What a NAND upgrade carries beside the package on the card: put back by the next run on the
// same camera with the same package, never applied to another camera or after another package,
// and a table page torn inside its own program repaired from the copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

constexpr int timed_out = 124;
constexpr size_t table_page = 63 * 2048;

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

camera_run upgrade_from_card(const CameraRoot& camera, const std::vector<std::string>& options = {})
{
    std::vector<std::string> camsim_options = {"--timeout", "300"};
    camsim_options.insert(camsim_options.end(), options.begin(), options.end());
    return camera.run(FWUPGRADE_PATH, {"fw.bin"}, "", camsim_options);
}

bool insert_package(const CameraRoot& camera, const bytes& package)
{
    write_bytes(camera.file("/tmp/fw.bin"), package);
    const bool inserted = camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}) == 0;
    unlink(camera.file("/tmp/fw.bin").c_str());
    return inserted;
}

// A camera whose upgrade stopped after the IPL was written: the table page erased, its copy
// on the card.
void interrupt_after_the_ipl(const CameraRoot& camera)
{
    ASSERT_EQ(camera.camsim("fail", {"nandwrite", "--after", "1"}), 0);
    ASSERT_EQ(upgrade_from_card(camera).status, timed_out);
    ASSERT_EQ(camera.camsim("fail", {"nandwrite", "--clear"}), 0);
    ASSERT_EQ(camera.bytes("/dev/mtd0", table_page, 2048), bytes(2048, 0xFF));
    ASSERT_TRUE(exists(card_file(camera, "fwupgrade.carry/manifest")));
}

TEST(FwupgradeCarry, FolderOfAnotherCameraOrPackageIsMovedAsideNotApplied)
{
    CameraRoot interrupted(true);
    CameraRoot other(true, "K5-000456");
    ASSERT_TRUE(interrupted.ok() && other.ok());
    const bytes package = camera_firmware(interrupted, true);
    ASSERT_TRUE(insert_package(interrupted, package) && insert_package(other, package));
    interrupt_after_the_ipl(interrupted);

    // The folder lands on another body's card, beside the same package.
    ASSERT_EQ(
        system(("cp -a '" + card_file(interrupted, "fwupgrade.carry") + "' '" + card_file(other, "") + "'").c_str()),
        0);
    const device_contents other_before = storage_in(other.file("/dev"));
    const camera_run foreign = upgrade_from_card(other);
    EXPECT_EQ(foreign.status, 1);
    const std::string moved = "fwupgrade: /mnt/mmc/fwupgrade.carry is not applied: it belongs to another camera; "
                              "moved to /mnt/mmc/fwupgrade.carry.refused\n";
    EXPECT_NE(foreign.err.find(moved), std::string::npos) << foreign.err;
    EXPECT_NE(other.text("/upgrade.txt").find(moved), std::string::npos);
    EXPECT_TRUE(storage_is(other.file("/dev"), other_before));
    EXPECT_TRUE(exists(card_file(other, "fwupgrade.carry.refused/manifest")));
    EXPECT_FALSE(exists(card_file(other, "fwupgrade.carry")));

    // The interrupted camera with another package beside its folder.
    std::vector<bytes> images = nand_firmware(interrupted);
    images[nand_kernel] = patterned_image(150001, 1);
    ASSERT_TRUE(insert_package(interrupted, package_of(images, "1.00")));
    const device_contents interrupted_before = storage_in(interrupted.file("/dev"));
    const camera_run another_package = upgrade_from_card(interrupted);
    EXPECT_EQ(another_package.status, 1);
    EXPECT_NE(another_package.err.find("it belongs to another package"), std::string::npos) << another_package.err;
    EXPECT_TRUE(storage_is(interrupted.file("/dev"), interrupted_before));
}

// The power fails while the flash post-process programs the table page: only its first bytes
// are programmed. The next run repairs the page from the copy and ends as an uncut upgrade.
TEST(FwupgradeCarry, TablePageTornInItsOwnProgramIsRepairedFromTheCopy)
{
    CameraRoot prepared(true);
    ASSERT_TRUE(prepared.ok() && insert_package(prepared, camera_firmware(prepared, true)));
    CameraRoot reference(true);
    ASSERT_TRUE(reference.copy_from(prepared));
    const camera_run uncut = upgrade_from_card(reference, {"--count-writes"});
    ASSERT_EQ(uncut.status, 0) << uncut.err;
    const device_contents after = storage_in(reference.file("/dev"));
    const bytes final_page(
        after.at("mtd0").begin() + long(table_page), after.at("mtd0").begin() + long(table_page) + 2048);

    CameraRoot camera(true);
    ASSERT_TRUE(camera.copy_from(prepared));
    // The table's program is the upgrade's last device write.
    upgrade_from_card(camera, {"--cut-after-writes", std::to_string(device_writes(uncut)), "--cut-landing", "100"});
    bytes torn = final_page;
    std::fill(torn.begin() + 100, torn.end(), 0xFF);
    ASSERT_EQ(camera.bytes("/dev/mtd0", table_page, 2048), torn);
    ASSERT_TRUE(restore_ram(camera, prepared));

    CameraRoot scribbled(true);
    ASSERT_TRUE(scribbled.copy_from(camera));

    const camera_run repaired = upgrade_from_card(camera);
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_NE(repaired.err.find("fwupgrade: the bootloader table page is torn: programmed again from the interrupted "
                                "upgrade's copy\n"),
        std::string::npos)
        << repaired.err;
    EXPECT_TRUE(storage_is(camera.file("/dev"), after));
    EXPECT_FALSE(exists(card_file(camera, "fwupgrade.carry")));

    // A page that is no program of the copy (a byte programmed where the copy has 0xFF) is not
    // touched.
    bytes mtd0 = read_bytes(scribbled.file("/dev/mtd0"));
    mtd0[table_page + 1500] = 0;
    write_bytes(scribbled.file("/dev/mtd0"), mtd0);
    const device_contents scribbled_before = storage_in(scribbled.file("/dev"));
    const camera_run refused = upgrade_from_card(scribbled);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is neither blank, nor the copy in /mnt/mmc/fwupgrade.carry, nor a torn program of it"),
        std::string::npos)
        << refused.err;
    EXPECT_TRUE(storage_is(scribbled.file("/dev"), scribbled_before));
}

}  // namespace
