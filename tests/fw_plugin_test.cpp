// Runs inside a fresh camera root: the plug-in is chosen by the platform partition in the
// camera's /etc/parttab.
#include "proc_plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "package_test_support.h"

namespace {

template <typename F> std::string captured_stderr(F action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// "adjust" is kept by the NAND plug-in only: it tells which one is installed.
uint32_t adjust_kept()
{
    // Only the name and device are set; mkfs_skip starts at zero, so a 1 can only come from the
    // installed plug-in.
    part_info adjust{};
    adjust.name = const_cast<char*>("adjust");
    adjust.dev = const_cast<char*>("/dev/mtd5");
    EXPECT_EQ(fw_call_mkfs_preproc(&adjust, nullptr), 0);
    return adjust.mkfs_skip;
}

// Runs first: nothing is installed yet.
TEST(ProcPlugin, DispatchersWithoutAPluginCallNothing)
{
    part_info part{};
    // Each dispatcher returns -1 while no plug-in is installed.
    EXPECT_EQ(fw_call_flash_upgrader("/tmp/x", nullptr), -1);
    EXPECT_EQ(fw_call_mkfs_preproc(&part, nullptr), -1);
    EXPECT_EQ(fw_call_mkfs_postproc(&part, nullptr), -1);
    EXPECT_EQ(fw_call_flash_preproc(), -1);
    EXPECT_EQ(fw_call_flash_postproc(), -1);

    // An empty parttab has no platform record, so initialisation fails and nothing is installed.
    write_text("/etc/parttab", "");
    EXPECT_EQ(captured_stderr([] { EXPECT_EQ(fw_init_proc_plugin(), -1); }),
        "[fw_init_proc_plugin():00084] no rootfs info \n");
    EXPECT_EQ(fw_call_flash_postproc(), -1);
}

TEST(ProcPlugin, PlatformTypeChoosesThePlugin)
{
    // Platform types other than ubifs and ext4 are refused and printed by number: mtd shows as 2
    // and raw as 0.
    write_text("/etc/parttab", "platform /dev/mtd3 32 rootfs.ubi 0 None mtd\n");
    EXPECT_EQ(captured_stderr([] { EXPECT_EQ(fw_init_proc_plugin(), -1); }), "Not support type: 2 \n");
    write_text("/etc/parttab", "platform /dev/mmcblk0p6 32 rootfs.img 0 None raw\n");
    EXPECT_EQ(captured_stderr([] { EXPECT_EQ(fw_init_proc_plugin(), -1); }), "Not support type: 0 \n");

    // With two platform records, the first, a ubifs one, decides.
    write_text("/etc/parttab",
        "platform /dev/mtd3 32 rootfs.ubi 0 None ubifs /dev/ubi0\n"
        "platform /dev/mmcblk0p6 32 rootfs.img 1 None ext4 -Fq\n");
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    EXPECT_EQ(adjust_kept(), 1u) << "the first platform record decides: NAND";

    // An ext4 platform installs the other plug-in, which leaves adjust's mkfs_skip at 0.
    write_text("/etc/parttab", "platform /dev/mmcblk0p6 32 rootfs.img 1 None ext4 -Fq\n");
    ASSERT_EQ(fw_init_proc_plugin(), 0);
    EXPECT_EQ(adjust_kept(), 0u);

    // A failed choice leaves the plug-in that was installed.
    write_text("/etc/parttab", "platform /dev/mtd3 32 rootfs.ubi 0 None mtd\n");
    captured_stderr([] { EXPECT_EQ(fw_init_proc_plugin(), -1); });
    EXPECT_EQ(adjust_kept(), 0u);

    // Without any parttab, reading the partition table fails before any platform check.
    ASSERT_EQ(remove("/etc/parttab"), 0);
    const std::string err = captured_stderr([] { EXPECT_EQ(fw_init_proc_plugin(), -1); });
    EXPECT_EQ(
        err, "fw_get_part_info_with_pit: fopen error \n[fw_init_proc_plugin():00070] fw_get_part_info() failed! \n");
}

}  // namespace
