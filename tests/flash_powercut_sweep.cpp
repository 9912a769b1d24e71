// Power cuts during a recovery and during full upgrades. For each device-write cut point N a
// fresh copy of a prepared camera runs the scenario with the power cut at its N-th device
// write; the camera then starts again with what its recovery environment provides in RAM and
// runs the scenario once more, as the environment does until an upgrade finishes. Afterwards
// every partition must hold what an uncut run leaves on it.
//
// flash_powercut_sweep [--arm DIR] SCENARIO [STRIDE [SHARD SHARDS]]
//   --arm DIR: the camera's programs are the ARM builds in DIR, run under qemu
//   SCENARIO:  recovery | upgrade-emmc | upgrade-nand | upgrade-nand-tear (the table page's own
//              program torn after so many bytes, and the repair after it torn again)
//   STRIDE:    try every STRIDE-th cut point (1: all); the first and last are always tried
//   SHARD/SHARDS: try only the cut points with index % SHARDS == SHARD

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

constexpr int rebooted = 125;
constexpr uint64_t mebibyte = 1024 * 1024;

struct camera_programs {
    std::string flashrescue = FLASHRESCUE_PATH;
    std::string fwupgrade = FWUPGRADE_PATH;
    std::vector<std::string> arch;
};

camera_programs programs;

// One power cut: at the N-th device write of a run, with part of that write landing (all ones:
// half of it).
struct power_cut {
    unsigned write;
    uint64_t landing = UINT64_MAX;
};
// The cuts of one cut point, one run each, before the runs that go to the end.
using cut_plan = std::vector<power_cut>;

struct scenario {
    const char* name;
    bool nand;
    // The cut points, given the device writes of an uncut run.
    std::vector<cut_plan> (*cut_points)(unsigned writes);
    bool (*prepare)(const CameraRoot& camera);
    camera_run (*run)(const CameraRoot& camera, const std::vector<std::string>& cut);
    // For the recovery: whether the camera holds what it must after it (given the storage
    // before); for upgrades, what the device comparison cannot see (given the uncut result).
    bool (*holds_result)(
        const CameraRoot& camera, const device_contents& before, const device_contents& after, unsigned cut);
};

std::vector<std::string> with(std::vector<std::string> options)
{
    options.insert(options.begin(), programs.arch.begin(), programs.arch.end());
    return options;
}

// --- the recovery ------------------------------------------------------------------------

const bytes recovery_kernel = patterned_image(300000, 21);

bool prepare_recovery(const CameraRoot& camera)
{
    write_bytes(camera.file("/tmp/fw.bin"), build_package({recovery_kernel, patterned_image(5000, 22)}));
    const bool inserted = camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}) == 0;
    remove(camera.file("/tmp/fw.bin").c_str());
    return inserted;
}

camera_run run_recovery(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    std::vector<std::string> options = with(cut);
    options.insert(options.end(), {"--timeout", "120"});
    return camera.run(programs.flashrescue, {"fw.bin"}, "", options);
}

bool report(unsigned cut, const std::string& what)
{
    printf("  cut %u: %s\n", cut, what.c_str());
    return false;
}

// The kernel whole, img_info with its count and flag and the other bytes as before, the
// snapshot's first mebibyte cleared, every other byte of storage as before.
bool recovery_result(const CameraRoot&, const device_contents& before, const device_contents& now, unsigned cut)
{
    bytes expected_kernel = before.at("mmcblk0p7");
    std::copy(recovery_kernel.begin(), recovery_kernel.end(), expected_kernel.begin());
    bytes expected_boot0 = before.at("mmcblk0boot0");
    expected_boot0[448] = 1;
    put_le32(expected_boot0, 324, uint32_t((recovery_kernel.size() + 511) / 512));
    bytes expected_snapshot = before.at("mmcblk0p9");
    std::fill(expected_snapshot.begin(), expected_snapshot.begin() + long(mebibyte), 0);
    bool ok = true;
    for (const auto& [name, bytes_before] : before) {
        const bytes& expected = name == "mmcblk0p7" ? expected_kernel
            : name == "mmcblk0boot0"                ? expected_boot0
            : name == "mmcblk0p9"                   ? expected_snapshot
                                                    : bytes_before;
        if (now.count(name) == 0 || now.at(name) != expected)
            ok = report(cut, name + " does not hold what the recovery leaves");
    }
    return ok;
}

// --- full upgrades -----------------------------------------------------------------------

// The package lies in the RAM root, where the recovery environment puts it again after every
// power-up.
constexpr char upgrade_package[] = "/fw.bin";

bool prepare_emmc_upgrade(const CameraRoot& camera)
{
    write_bytes(camera.file(upgrade_package), camera_firmware(camera, false));
    return true;
}

bool prepare_nand_upgrade(const CameraRoot& camera)
{
    // The package on the card, where fwupgrade also keeps what the NAND procedure holds in RAM.
    write_bytes(camera.file("/tmp/fw.bin"), camera_firmware(camera, true));
    const bool inserted = camera.camsim("card", {"insert", camera.file("/tmp/fw.bin")}) == 0;
    remove(camera.file("/tmp/fw.bin").c_str());
    return inserted;
}

// The recovery environment brings the card up after every power-up; then fwupgrade takes the
// package from it.
camera_run run_upgrade_from_card(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    if (!mount_card(camera))
        return {};
    std::vector<std::string> options = with(cut);
    options.insert(options.end(), {"--timeout", "300"});
    return camera.run(programs.fwupgrade, {"fw.bin"}, "", options);
}

camera_run run_upgrade(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    std::vector<std::string> options = with(cut);
    options.insert(options.end(), {"--timeout", "300"});
    return camera.run(programs.fwupgrade, {upgrade_package}, "", options);
}

// Two windows of the NAND procedure, counted apart (see the README): the bootloader table's
// words the procedure does not set (word 0, words 10 to 127) live only in RAM from the erase of
// mtd0 until the table is written back, and goldname.txt of the read-write partition lives only
// in RAM while that partition is formatted. fwupgrade's copies beside the package (on the card)
// must carry both across a cut.
unsigned table_words_lost = 0;
unsigned goldnames_lost = 0;

constexpr size_t table_page = 63 * 2048;

bool kept_table_words(const bytes& now, const bytes& expected)
{
    return std::equal(now.begin() + long(table_page), now.begin() + long(table_page + 4),
               expected.begin() + long(table_page)) &&
        std::equal(now.begin() + long(table_page + 40), now.begin() + long(table_page + 512),
            expected.begin() + long(table_page + 40));
}

// Every device as the uncut upgrade left it; a loss in the windows is counted apart.
bool nand_windows(const CameraRoot& camera, const device_contents& after, const device_contents& now, unsigned cut)
{
    bool ok = true;
    bytes mtd0 = now.at("mtd0");
    const bytes& expected = after.at("mtd0");
    if (!kept_table_words(mtd0, expected)) {
        ++table_words_lost;
        ok = report(cut, "the bootloader table's kept words are lost");
        std::copy(expected.begin() + long(table_page), expected.begin() + long(table_page + 512),
            mtd0.begin() + long(table_page));
    }
    if (mtd0 != expected)
        ok = report(cut, "mtd0 differs from what the uncut upgrade left");
    if (read_text(camera.file("/.camsim/volumes/mtd7/goldname.txt")) != "K5-000123\n") {
        ++goldnames_lost;
        ok = report(cut, "goldname.txt of the read-write partition is lost");
    }
    return ok;
}

// Every device write, half of it landing.
std::vector<cut_plan> every_write(unsigned writes)
{
    std::vector<cut_plan> plans;
    for (unsigned n = 1; n <= writes; ++n)
        plans.push_back({{n}});
    return plans;
}

// The table page's own program, the upgrade's last device write, torn after the first bytes of
// the page, of its words, of the table and of the page's rest; then, for each tear, the run after
// it torn again at each of its first writes (the repair erases the block, writes the IPL back and
// programs the page from the copy).
std::vector<cut_plan> table_page_tears(unsigned writes)
{
    constexpr uint64_t landings[] = {1, 4, 36, 40, 100, 256, 508, 511, 512, 1024, 2047};
    std::vector<cut_plan> plans;
    for (const uint64_t landing : landings)
        for (unsigned again = 0; again <= 4; ++again) {
            cut_plan plan{{writes, landing}};
            if (again != 0)
                plan.push_back({again, landing});
            plans.push_back(plan);
        }
    return plans;
}

constexpr scenario scenarios[] = {
    {"recovery", false, every_write, prepare_recovery, run_recovery, recovery_result},
    {"upgrade-emmc", false, every_write, prepare_emmc_upgrade, run_upgrade, nullptr},
    {"upgrade-nand", true, every_write, prepare_nand_upgrade, run_upgrade_from_card, nand_windows},
    {"upgrade-nand-tear", true, table_page_tears, prepare_nand_upgrade, run_upgrade_from_card, nand_windows},
};

std::vector<std::string> cut_options(const power_cut& cut)
{
    std::vector<std::string> options = {"--cut-after-writes", std::to_string(cut.write)};
    if (cut.landing != UINT64_MAX)
        options.insert(options.end(), {"--cut-landing", std::to_string(cut.landing)});
    return options;
}

bool finished(const scenario& s, const camera_run& r)
{
    return s.run == run_recovery ? r.status == rebooted : r.status == 0;
}

int sweep(const scenario& s, unsigned stride, unsigned shard, unsigned shards)
{
    CameraRoot prepared(s.nand);
    if (!prepared.ok() || !s.prepare(prepared)) {
        printf("%s: cannot prepare the camera\n", s.name);
        return 1;
    }
    const device_contents before = storage_in(prepared.file("/dev"));

    CameraRoot reference(s.nand);
    if (!reference.copy_from(prepared))
        return 1;
    const camera_run full = s.run(reference, {"--count-writes"});
    const unsigned writes = device_writes(full);
    if (!finished(s, full) || writes == 0) {
        printf("%s: the uncut run failed (status %d, %u device writes)\n%s", s.name, full.status, writes,
            full.err.c_str());
        return 1;
    }
    const device_contents after = storage_in(reference.file("/dev"));

    unsigned tried = 0, runs = 0, failures = 0;
    CameraRoot camera(s.nand);
    const std::vector<cut_plan> points = s.cut_points(writes);
    for (unsigned n = 1, index = 0; n <= points.size(); ++n) {
        if (n != 1 && n != points.size() && (n - 1) % stride != 0)
            continue;
        if (index++ % shards != shard)
            continue;
        ++tried;
        if (!camera.copy_from(prepared))
            return 1;
        for (const power_cut& cut : points[n - 1]) {
            s.run(camera, cut_options(cut));
            if (!restore_ram(camera, prepared))
                return 1;
        }
        // The environment starts the tool again until it finishes; three starts are plenty.
        bool done = false;
        camera_run last;
        for (int attempt = 0; attempt < 3 && !done; ++attempt, ++runs) {
            last = s.run(camera, {});
            done = finished(s, last);
        }
        const device_contents now = storage_in(camera.file("/dev"));
        const size_t tail = last.err.size() > 600 ? last.err.size() - 600 : 0;
        bool ok = done ||
            report(n,
                "the run after the cut did not finish (status " + std::to_string(last.status) + "): ..." +
                    last.err.substr(tail));
        if (s.run == run_recovery) {
            ok = s.holds_result(camera, before, now, n) && ok;
        } else {
            for (const auto& [name, expected] : after)
                if ((name != "mtd0" || !s.nand) && (now.count(name) == 0 || now.at(name) != expected))
                    ok = report(n, name + " differs from what the uncut upgrade left");
            if (s.holds_result != nullptr)
                ok = s.holds_result(camera, after, now, n) && ok;
        }
        failures += ok ? 0 : 1;
    }
    printf("%s: %u device writes, %zu cut points, %u tried, %u runs after the cuts, %u failures", s.name, writes,
        points.size(), tried, runs, failures);
    if (s.nand)
        printf(", of them in the RAM-only windows: %u bootloader tables and %u goldname.txt lost", table_words_lost,
            goldnames_lost);
    printf("\n");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && strcmp(argv[1], "--arm") == 0) {
        const std::string dir = argv[2];
        programs = {dir + "/flashrescue", dir + "/fwupgrade", {"--arch", "armhf"}};
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        fprintf(stderr,
            "usage: flash_powercut_sweep [--arm DIR] recovery|upgrade-emmc|upgrade-nand|upgrade-nand-tear "
            "[STRIDE [SHARD SHARDS]]\n");
        return 2;
    }
    sweep_points points;
    const bool points_read = read_sweep_points(argc, argv, 2, points);
    for (const scenario& s : scenarios)
        if (strcmp(s.name, argv[1]) == 0 && points_read)
            return sweep(s, points.stride, points.shard, points.shards);
    fprintf(stderr, "flash_powercut_sweep: unknown scenario or bad numbers\n");
    return 2;
}
