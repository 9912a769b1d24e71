// The camera's tools failing under flashrescue and fwupgrade: a flash command that fails stops
// the run with the upgrade-error picture on the screen, no reboot and nothing written after it;
// the upgrade log holds every line up to the failing command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

constexpr int timed_out = 124;
constexpr int rebooted = 125;
constexpr size_t picture_size = 720 * 480 * 4;
constexpr uint64_t display_memory = 0x96000000;

struct failing_run {
    camera_run run;
    std::string journal;  // since the run started
    std::string log;      // the upgrade log where the run kept it
};

bool shows_upgrade_error(const CameraRoot& camera)
{
    return camera.bytes("/dev/mem", display_memory, picture_size) ==
        read_bytes(camera.file("/fw_gui_upgrade_error.raw"));
}

// The commands started after the failing tool's journal line.
std::string after_failure(const std::string& journal, const std::string& tool)
{
    const size_t at = journal.find("tool: " + tool + " ");
    if (at == std::string::npos)
        return "(the tool never ran)";
    std::string rest;
    for (size_t line = journal.find('\n', at) + 1; line < journal.size();) {
        const size_t end = journal.find('\n', line);
        const std::string text = journal.substr(line, end - line + 1);
        if (text.rfind("system: ", 0) == 0)
            rest += text;
        line = end + 1;
    }
    return rest;
}

std::string last_log_line(const std::string& log)
{
    const size_t end = log.find_last_of('\n', log.size() - 2);
    return log.substr(end == std::string::npos ? 0 : end + 1);
}

// A tool told to fail, and what fwupgrade says when the command line that runs it ignores the
// failure (null: the runner stops the program).
struct failing_tool {
    const char* name;
    const char* seen_by_fwupgrade = nullptr;
};

class FailingTools : public testing::Test {
protected:
    failing_run upgrade(const CameraRoot& camera, const std::string& tool, unsigned timeout)
    {
        EXPECT_TRUE(mount_card(camera));
        EXPECT_EQ(camera.camsim("fail", {tool}), 0);
        const size_t journal_at = camera.text("/var/log/camsim/journal").size();
        failing_run r;
        r.run = camera.run(FWUPGRADE_PATH, {"fw.bin"}, "", {"--timeout", std::to_string(timeout)});
        r.journal = camera.text("/var/log/camsim/journal").substr(journal_at);
        r.log = camera.text("/upgrade.txt");
        return r;
    }

    void expect_stopped_at(const CameraRoot& camera, const failing_run& r, const std::string& tool)
    {
        EXPECT_EQ(r.run.status, timed_out) << tool << ": the program idles after a failed command\n" << r.run.err;
        EXPECT_TRUE(shows_upgrade_error(camera)) << tool;
        EXPECT_NE(r.journal.find("tool: " + tool + " "), std::string::npos) << tool;
        EXPECT_NE(r.journal.find("-> failed: told to fail"), std::string::npos) << tool;
        EXPECT_EQ(after_failure(r.journal, tool), "") << tool << ": nothing may run after the failure";
        EXPECT_EQ(r.journal.find("reboot"), std::string::npos) << tool;
        const std::string last = last_log_line(r.log);
        EXPECT_NE(last.find(" : $ set -o pipefail;"), std::string::npos) << tool << "\n" << r.log;
        EXPECT_NE(last.find(tool), std::string::npos) << tool << ": the log ends with the failing command\n" << r.log;
    }

    // Every tool of the procedure fails in turn on a fresh camera: the run stops at it; after a
    // power-up the next run finishes, and every device ends as an upgrade that never failed
    // leaves it (on NAND the table page and goldname.txt, which the procedure holds only in RAM
    // for a while, included).
    void fail_each_then_finish(bool nand, std::initializer_list<failing_tool> tools)
    {
        CameraRoot prepared(nand);
        ASSERT_TRUE(prepared.ok());
        write_bytes(prepared.file("/tmp/fw.bin"), camera_firmware(prepared, nand));
        ASSERT_EQ(prepared.camsim("card", {"insert", prepared.file("/tmp/fw.bin")}), 0);
        remove(prepared.file("/tmp/fw.bin").c_str());
        CameraRoot reference(nand);
        ASSERT_TRUE(reference.copy_from(prepared) && mount_card(reference));
        ASSERT_EQ(reference.run(FWUPGRADE_PATH, {"fw.bin"}, "", {"--timeout", "300"}).status, 0);
        const device_contents after = storage_in(reference.file("/dev"));

        for (const auto& [tool, seen_by_fwupgrade] : tools) {
            CameraRoot camera(nand);
            ASSERT_TRUE(camera.copy_from(prepared));
            const failing_run r = upgrade(camera, tool, 10);
            if (seen_by_fwupgrade != nullptr) {
                EXPECT_EQ(r.run.status, 1) << tool;
                EXPECT_NE(r.run.err.find(seen_by_fwupgrade), std::string::npos) << tool << "\n" << r.run.err;
            } else {
                expect_stopped_at(camera, r, tool);
            }
            ASSERT_EQ(camera.camsim("fail", {tool, "--clear"}), 0);
            ASSERT_TRUE(restore_ram(camera, prepared) && mount_card(camera));
            const camera_run next = camera.run(FWUPGRADE_PATH, {"fw.bin"}, "", {"--timeout", "300"});
            EXPECT_EQ(next.status, 0) << tool << "\n" << next.err;
            EXPECT_TRUE(storage_is(camera.file("/dev"), after)) << tool
                                                                << ": the storage differs from an upgrade "
                                                                   "that never failed";
            if (nand) {
                EXPECT_EQ(read_text(camera.file("/.camsim/volumes/mtd7/goldname.txt")), "K5-000123\n") << tool;
            }
        }
    }
};

// Under qemu, where each run costs several times more, one tool of each kind of stop stands for
// the others: the host build tries every tool.
const bool under_qemu = std::string(CAMSIM_ARCH).find("armhf") != std::string::npos;

TEST_F(FailingTools, EmmcUpgradeStopsAtTheFailingCommandAndTheNextRunFinishes)
{
    if (under_qemu)
        fail_each_then_finish(false, {{"mount"}, {"dd"}});
    else
        fail_each_then_finish(false, {{"cp"}, {"mkdir"}, {"mount"}, {"touch"}, {"umount"}, {"pv"}, {"dd"}});
}

TEST_F(FailingTools, NandUpgradeStopsAtTheFailingCommandAndTheNextRunFinishes)
{
    // The read-write partition's files are copied with "cp ...; sync", whose status is sync's.
    const failing_tool copy = {"cp",
        "fwupgrade: rw: /mnt/root/goldname.txt did not reach /goldname.txt: stopped before the partition "
        "is formatted\n"};
    if (under_qemu) {
        fail_each_then_finish(true, {{"nandwrite"}, copy});
        return;
    }
    fail_each_then_finish(true,
        {{"nanddump"}, {"flash_erase"}, {"nandwrite"}, {"ubidetach"}, {"ubiformat"}, {"ubiattach"}, {"mkdir"}, copy});
}

TEST_F(FailingTools, RecoveryWithFailingSystemTools)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    write_bytes(camera.file("/tmp/fw.bin"), build_package({patterned_image(5000, 1)}));
    ASSERT_EQ(camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}), 0);

    // The device manager never makes the card's node: the card-error picture and a reboot.
    ASSERT_EQ(camera.camsim("fail", {"mdev"}), 0);
    const camera_run no_card = camera.run(FLASHRESCUE_PATH, {"fw.bin"}, "", {"--timeout", "60"});
    EXPECT_EQ(no_card.status, rebooted);
    EXPECT_NE(no_card.out.find("card device detection fails.\n"), std::string::npos);
    ASSERT_EQ(camera.camsim("fail", {"mdev", "--clear"}), 0);

    // A reboot that fails leaves the camera idle; the kernel was written.
    ASSERT_EQ(camera.camsim("fail", {"reboot"}), 0);
    const camera_run no_reboot = camera.run(FLASHRESCUE_PATH, {"fw.bin"}, "", {"--timeout", "15"});
    EXPECT_EQ(no_reboot.status, timed_out);
    EXPECT_EQ(camera.bytes("/dev/mmcblk0p7", 0, 5000), patterned_image(5000, 1));
    ASSERT_EQ(camera.camsim("fail", {"reboot", "--clear"}), 0);

    // A kernel partition that cannot be opened for writing: the writer's command fails.
    ASSERT_EQ(chmod(camera.file("/dev/mmcblk0p7").c_str(), 0444), 0);
    const camera_run read_only = camera.run(FLASHRESCUE_PATH, {"fw.bin"}, "", {"--timeout", "15"});
    EXPECT_EQ(read_only.status, timed_out);
    EXPECT_TRUE(shows_upgrade_error(camera));
    EXPECT_EQ(last_log_line(camera.text("/upgrade.txt")).find(" : $ set -o pipefail;pv -tpreb /mnt/mmc/fw.bin"), 15u);
}

TEST_F(FailingTools, MissingBootPartitionFailsTheRecoveryAfterTheKernel)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    write_bytes(camera.file("/tmp/fw.bin"), build_package({patterned_image(2000, 1)}));
    ASSERT_EQ(camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}), 0);
    ASSERT_EQ(rename(camera.file("/dev/mmcblk0boot0").c_str(), camera.file("/tmp/boot0").c_str()), 0);
    const bytes snapshot = camera.bytes("/dev/mmcblk0p9", 0, 4096);
    const camera_run r = camera.run(FLASHRESCUE_PATH, {"fw.bin"}, "", {"--timeout", "60"});
    EXPECT_EQ(r.status, rebooted);
    EXPECT_NE(r.out.find("fw_flash_upgrader(): img_info not updated \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Display Type : 5\n"), std::string::npos);
    EXPECT_EQ(camera.bytes("/dev/mmcblk0p7", 0, 2000), patterned_image(2000, 1));
    EXPECT_EQ(camera.bytes("/dev/mmcblk0p9", 0, 4096), snapshot) << "the snapshot is cleared only after img_info";
}

// The card is only read; what the programs write besides the storage goes to the RAM disk. With
// no room there for the microcontroller's image, the eMMC upgrade stops at its copy, in the flash
// pre-process, before any partition is touched.
TEST_F(FailingTools, FullRamDiskStopsTheEmmcUpgradeBeforeAnyWrite)
{
    CameraRoot camera;
    ASSERT_TRUE(camera.ok());
    write_bytes(camera.file("/fw.bin"), camera_firmware(camera, false));
    write_bytes(camera.file("/etc/micom.hex"), patterned_image(64 * 1024, 3));
    const device_contents before = storage_in(camera.file("/dev"));
    const size_t journal_at = camera.text("/var/log/camsim/journal").size();
    const camera_run r = camera.run(FWUPGRADE_PATH, {"/fw.bin"}, "", {"--small-fs", "/tmp=16384", "--timeout", "60"});
    EXPECT_EQ(r.status, timed_out) << r.err;
    EXPECT_TRUE(shows_upgrade_error(camera));
    EXPECT_NE(r.err.find("Error: set -o pipefail;cp /etc/micom.hex /tmp/micom.hex \n"), std::string::npos) << r.err;
    const std::string journal = camera.text("/var/log/camsim/journal").substr(journal_at);
    const size_t copy_at = journal.find("system: set -o pipefail;cp /etc/micom.hex /tmp/micom.hex\n");
    EXPECT_NE(copy_at, std::string::npos) << journal;
    EXPECT_EQ(journal.find("system: ", copy_at + 1), std::string::npos) << "nothing runs after the copy\n" << journal;
    EXPECT_EQ(
        last_log_line(camera.text("/upgrade.txt")).find(" : $ set -o pipefail;cp /etc/micom.hex /tmp/micom.hex"), 15u);
    EXPECT_TRUE(storage_is(camera.file("/dev"), before)) << "no partition changed";
}

}  // namespace
