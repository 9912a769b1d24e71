// The camera's storage failing under the shipped programs: a device shorter than its records,
// a read-only device, full filesystems under /opt and /sdcard, a log directory that cannot be
// made. Each failure is reported, and no record is left torn where a whole one stood.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_driver.h"
#include "pref_record.h"

namespace {

// Tests that run adjtool and pixremap on a simulated camera whose storage is broken, then check
// the reported errors and that records are untouched or written whole. Before each test, the
// fixture writes the same stamped record to both the main and mirror copy of two record ids. Each
// test then breaks something (truncating a device, removing write permission, shrinking a
// filesystem), runs a program, and compares records, logs or file listings with what was there
// before. The ids 4 and 10 are the ones that the expected messages such as "pref_save(10)" and
// "id: adj_sys" refer to.
constexpr unsigned adj_sys = 4;
constexpr unsigned adj_dpc2 = 10;

std::vector<unsigned char> stamped(unsigned id, unsigned seed)
{
    std::vector<unsigned char> record = patterned_record(id, seed);
    // Stamping after patterning means each seeded record should pass verify_record; the seed only
    // varies the content.
    stamp_record(id, record.data());
    return record;
}

bool whole(unsigned id, const std::vector<unsigned char>& record)
{
    // A record is whole only if its length equals the partition table's size for that id and it
    // verifies, so a torn or truncated copy fails one test or the other.
    return record.size() == pref_partition_table[id].size &&
        verify_record(id, record.data()).check == record_check::valid;
}

class FailingStorage : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(camera.ok());
        // Both copies get the identical record with seed = id, which gives each test a known
        // starting state to compare against.
        for (unsigned id : {adj_sys, adj_dpc2}) {
            const std::vector<unsigned char> record = stamped(id, id);
            ASSERT_TRUE(camera.put_record(id, NVD_COPY_MAIN, record));
            ASSERT_TRUE(camera.put_record(id, NVD_COPY_MIRROR, record));
        }
    }

    // A shell command run on the camera with adjtool and pixremap on its PATH.
    camera_run shell(const std::string& script, const std::vector<std::string>& options = {}) const
    {
        // The options passed by a test go after the PATH flags, so a test can add settings such as
        // --small-fs.
        std::vector<std::string> all = {"--with", ADJTOOL_PATH, "--with", PIXREMAP_PATH};
        all.insert(all.end(), options.begin(), options.end());
        return camera.run("sh", {"-c", script}, "", all);
    }

    CameraRoot camera;
};

TEST_F(FailingStorage, DeviceShorterThanTheRecordIsNotWritten)
{
    const std::vector<unsigned char> mirror_before = camera.record(adj_dpc2, NVD_COPY_MIRROR);
    const std::string p1 = camera.file("/dev/mmcblk0p1");
    const off_t short_end = 10448 * 512 + 100000;  // ends inside the main copy of adj_dpc2
    // These 100000 bytes are saved so the test can prove the failed write changed none of them.
    std::vector<unsigned char> tail_before = read_file_at(p1, 10448 * 512, 100000);
    ASSERT_EQ(truncate(p1.c_str(), short_end), 0);

    const camera_run r = camera.run(PIXREMAP_PATH, {});
    // pixremap still exits 0; the failure shows only in its output and in the dfms log.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" can't write data from /dev/mmcblk0p1. ret : -1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pref data (10) doesn't exist! "), std::string::npos);
    EXPECT_EQ(read_file_at(p1, 10448 * 512, 100000), tail_before) << "nothing of the record was written";
    EXPECT_EQ(camera.record(adj_dpc2, NVD_COPY_MIRROR), mirror_before);
    EXPECT_NE(camera.text("/opt/share/dfms//dfms.log").find("pref_save(10) failed, NG \n"), std::string::npos);
}

TEST_F(FailingStorage, ReadOnlyMirrorKeepsItsRecordAndTheSaveFails)
{
    const std::vector<unsigned char> mirror_before = camera.record(adj_sys, NVD_COPY_MIRROR);
    // Only the mirror partition p5 is made read-only, so the store can still reach the main copy.
    ASSERT_EQ(chmod(camera.file("/dev/mmcblk0p5").c_str(), 0444), 0);
    const camera_run r = camera.run(ADJTOOL_PATH, {"store", "TILT_INFO2", "4", "77"});
    // Unlike pixremap, adjtool reports this failure through exit status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" can't open emmc device(id: adj_sys)\n"), std::string::npos) << r.out;
    EXPECT_EQ(camera.record(adj_sys, NVD_COPY_MIRROR), mirror_before);
    const std::vector<unsigned char> main_copy = camera.record(adj_sys, NVD_COPY_MAIN);
    EXPECT_TRUE(whole(adj_sys, main_copy)) << "the main copy took the new record whole";
}

TEST_F(FailingStorage, FullCardKeepsThePreviousBackupWhole)
{
    // The first backup of adj_sys fits the 64 KiB card; the filler takes the rest.
    const camera_run r = shell("adjtool backup adj_sys >/dev/null && cp /sdcard/adj_adj_sys.bin /tmp/first.bin &&"
                               " dd if=/dev/zero of=/sdcard/filler bs=1024 count=64 2>/dev/null;"
                               " adjtool store TILT_INFO2 4 5 >/dev/null; adjtool backup adj_sys; echo backup=$?;"
                               " cmp /sdcard/adj_adj_sys.bin /tmp/first.bin && echo kept;"
                               " adjtool backup adj_dpc >/dev/null; echo dpc=$?; ls /sdcard",
        {"--small-fs", "/sdcard=65536"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("backup=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kept\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dpc=1\n"), std::string::npos);
    // This reads the ls output at the end of the script, so any leftover temporary file would
    // appear in it.
    EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << "no temporary file is left on the card";
    EXPECT_EQ(r.out.find("adj_adj_dpc.bin"), std::string::npos) << "no partial backup appears";
}

TEST_F(FailingStorage, FullOptDropsLogAndDefaultFilesButNotTheirRecords)
{
    // /opt is limited to 262144 bytes and the filler takes 256000, which leaves 6144 bytes for the
    // defaults and the log.
    const camera_run r =
        shell("mkdir -p /opt/pref /opt/share/dfms && dd if=/dev/zero of=/opt/filler bs=1024 count=250 2>/dev/null;"
              " adjtool save-defaults >/dev/null 2>&1; echo defaults=$?;"
              " for f in /opt/pref/*; do echo file=$f; done;"
              " adjtool store TILT_INFO3 4 9 >/dev/null; echo store=$?",
            {"--small-fs", "/opt=262144"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("defaults=0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pref_adj_dpc.bin"), std::string::npos) << "5 MiB cannot fit: no partial file";
    EXPECT_NE(r.out.find("store=0\n"), std::string::npos) << "a full log does not stop the store";
    EXPECT_TRUE(whole(adj_sys, camera.record(adj_sys, NVD_COPY_MAIN)));
    EXPECT_TRUE(whole(adj_sys, camera.record(adj_sys, NVD_COPY_MIRROR)));
}

TEST_F(FailingStorage, LogDirectoryThatCannotBeMadeLeavesTheSaveAlone)
{
    ASSERT_EQ(chmod(camera.file("/opt").c_str(), 0555), 0);
    const camera_run r = camera.run(PIXREMAP_PATH, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(access(camera.file("/opt/share").c_str(), F_OK), -1);
    EXPECT_NE(r.out.find("pref save done! (id=10, adj_dpc2)"), std::string::npos) << r.out;
    EXPECT_TRUE(whole(adj_dpc2, camera.record(adj_dpc2, NVD_COPY_MAIN)));
    // The save still writes both copies, and they must match byte for byte.
    EXPECT_EQ(camera.record(adj_dpc2, NVD_COPY_MAIN), camera.record(adj_dpc2, NVD_COPY_MIRROR));
}

}  // namespace
