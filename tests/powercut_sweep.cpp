// Power cuts at every write to a device: for each cut point N a fresh copy of a prepared
// camera runs the scenario with the power cut at its N-th device write; then every adjustment
// record must still have a main or mirror copy that verifies and holds either its content
// from before or its content from after the scenario. A recovery run must then bring main
// and mirror of every record back to the scenario's result.
//
// After each cut the camera boots: a fresh RAM loads every adjustment partition from its main
// copy, as the camera's start-up does, and each window must then hold the content from before
// or after. Boot and recovery run in one start of the camera.
//
// powercut_sweep [--arm DIR] [--recover-every K] SCENARIO [STRIDE [SHARD SHARDS]]
//   --arm DIR: the camera's programs are the ARM builds in DIR (pixremap, adjtool and this
//              program for the boot), run under qemu while the sweep itself runs natively
//   --recover-every K: every cut point is checked and booted, but only every K-th of them
//              (and the last) gets the recovery run, which costs a whole scenario run
//   SCENARIO: pixremap | store | restore
//   STRIDE:   try every STRIDE-th cut point (1: all); the first and last are always tried
//   SHARD/SHARDS: try only the cut points with index % SHARDS == SHARD
// powercut_sweep boot FILE (inside the camera): boots, then copies the windows into FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "pref_accessors.h"
#include "pref_manager.h"
#include "pref_record.h"

namespace {

constexpr unsigned first_adjustment = 4;
constexpr unsigned last_adjustment = 10;

using records = std::vector<std::vector<unsigned char>>;  // by id - first_adjustment

// The programs the camera runs, and the camsim options that run them.
struct camera_programs {
    std::string pixremap = PIXREMAP_PATH;
    std::string adjtool = ADJTOOL_PATH;
    std::string sweep = POWERCUT_SWEEP_PATH;
    std::vector<std::string> arch;
};

camera_programs programs;

std::vector<std::string> with_arch(std::vector<std::string> options)
{
    options.insert(options.begin(), programs.arch.begin(), programs.arch.end());
    return options;
}

struct scenario {
    const char* name;
    // What the scenario does before its first device write, once, in the prepared camera
    // (nullptr: nothing).
    camera_run (*setup)(const CameraRoot& camera);
    // Runs the scenario (with the camsim options of a power cut, if any).
    camera_run (*run)(const CameraRoot& camera, const std::vector<std::string>& cut);
    // The camera shell's commands that must bring a camera back after a cut.
    const char* recovery;
};

camera_run run_pixremap(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    return camera.run(programs.pixremap, {}, "", with_arch(cut));
}

camera_run run_store(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    return camera.run(programs.adjtool, {"store", "GYROSCOPE_THERM", "4", "0x2468ace0"}, "", with_arch(cut));
}

// The restore only reads the card and fills the RAM window; the cut falls in the save that
// follows it.
camera_run restore_from_card(const CameraRoot& camera)
{
    return camera.run(programs.adjtool, {"restore", "adj_dpc"}, "", with_arch({}));
}

camera_run run_save_all(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    return camera.run(programs.adjtool, {"save-all"}, "", with_arch(cut));
}

constexpr scenario scenarios[] = {
    {"pixremap", nullptr, run_pixremap, "pixremap"},
    {"store", nullptr, run_store, "adjtool store GYROSCOPE_THERM 4 0x2468ace0"},
    {"restore", restore_from_card, run_save_all, "adjtool restore adj_dpc && adjtool save-all"},
};

std::vector<unsigned char> stamped(unsigned id, unsigned seed)
{
    std::vector<unsigned char> record = patterned_record(id, seed);
    if (id == 10)
        std::fill(record.begin() + PREF_HEADER_SIZE, record.end(), 0);  // no MV4 table yet
    stamp_record(id, record.data());
    return record;
}

// A camera in service: every adjustment record whole in RAM, main and mirror; a factory
// defect list; on the card a backup of "adj_dpc" that differs from the eMMC's.
bool prepare(const CameraRoot& camera)
{
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        const std::vector<unsigned char> record = stamped(id, id);
        if (!camera.put_window(id, record) || !camera.put_record(id, NVD_COPY_MAIN, record) ||
            !camera.put_record(id, NVD_COPY_MIRROR, record))
            return false;
    }
    const std::string seed = std::string(CAMSIM_PATH) + " seed-defects " + camera.root();
    if (system((seed + " 11 900 >/dev/null").c_str()) != 0)
        return false;
    const std::vector<unsigned char> window = camera.window(9);
    if (system((seed + " 12 1200 >/dev/null").c_str()) != 0 ||
        camera.run(programs.adjtool, {"backup", "adj_dpc"}, "", with_arch({})).status != 0)
        return false;
    return camera.put_window(9, window) && camera.put_record(9, NVD_COPY_MAIN, window) &&
        camera.put_record(9, NVD_COPY_MIRROR, window);
}

records main_copies(const CameraRoot& camera)
{
    records r;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id)
        r.push_back(camera.record(id, NVD_COPY_MAIN));
    return r;
}

bool holds(const std::vector<unsigned char>& copy, unsigned id, const std::vector<unsigned char>& expected)
{
    return copy.size() == expected.size() && verify_record(id, copy.data()).check == record_check::valid &&
        copy == expected;
}

// Records of which neither main nor mirror verifies with the content from before or after.
unsigned lost_records(const CameraRoot& camera, const records& before, const records& after, unsigned cut)
{
    unsigned lost = 0;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        const size_t k = id - first_adjustment;
        bool kept = false;
        for (unsigned copy : {NVD_COPY_MAIN, NVD_COPY_MIRROR}) {
            const std::vector<unsigned char> bytes = camera.record(id, copy);
            kept = kept || holds(bytes, id, before[k]) || holds(bytes, id, after[k]);
        }
        if (!kept) {
            printf("  cut %u: %s lost\n", cut, pid_get_name(id));
            ++lost;
        }
    }
    return lost;
}

// Inside the camera: power-on RAM, then every adjustment partition loaded from its main copy;
// the windows as they then stand are copied into `booted`, one after the other.
int boot(const char* booted)
{
    FILE* out = fopen(booted, "wb");
    if (out == nullptr)
        return 1;
    bool copied = true;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        uint32_t size = 0;
        auto* window = static_cast<unsigned char*>(pref_get_addr(id, &size));
        if (window == nullptr) {
            copied = false;
            break;
        }
        memset(window, 0, size);
        pref_load(id, NVD_COPY_MAIN);
        copied = copied && fwrite(window, 1, pref_partition_table[id].size, out) == pref_partition_table[id].size;
    }
    return fclose(out) == 0 && copied ? 0 : 1;
}

constexpr char booted_windows[] = "/tmp/booted-windows";
constexpr int boot_failed = 100;

// Boots the camera after a cut, then runs the scenario's recovery (if asked) in the same
// camera.
camera_run boot_and_recover(const CameraRoot& camera, const scenario& s, bool recover)
{
    const std::string script = "powercut_sweep boot " + std::string(booted_windows) + " || exit " +
        std::to_string(boot_failed) + (recover ? std::string("; ") + s.recovery : std::string());
    return camera.run("sh", {"-c", script}, "",
        with_arch({"--with", programs.sweep, "--with", programs.pixremap, "--with", programs.adjtool}));
}

unsigned lost_at_boot(
    const CameraRoot& camera, const camera_run& booted, const records& before, const records& after, unsigned cut)
{
    size_t total = 0;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id)
        total += pref_partition_table[id].size;
    const std::vector<unsigned char> windows = read_file_at(camera.file(booted_windows), 0, total);
    if (booted.status == boot_failed || booted.status < 0) {
        printf("  cut %u: the camera did not boot\n", cut);
        return last_adjustment - first_adjustment + 1;
    }
    unsigned lost = 0;
    size_t at = 0;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        const size_t k = id - first_adjustment;
        const size_t size = pref_partition_table[id].size;
        const std::vector<unsigned char> window(
            windows.begin() + std::min(at, windows.size()), windows.begin() + std::min(at + size, windows.size()));
        at += size;
        if (!holds(window, id, before[k]) && !holds(window, id, after[k])) {
            printf("  cut %u: %s lost at boot\n", cut, pid_get_name(id));
            ++lost;
        }
    }
    return lost;
}

bool recovered(const CameraRoot& camera, const records& after, unsigned cut)
{
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        const size_t k = id - first_adjustment;
        if (!holds(camera.record(id, NVD_COPY_MAIN), id, after[k]) ||
            !holds(camera.record(id, NVD_COPY_MIRROR), id, after[k])) {
            printf("  cut %u: %s not recovered\n", cut, pid_get_name(id));
            return false;
        }
    }
    return true;
}

int sweep(const scenario& s, unsigned stride, unsigned shard, unsigned shards, unsigned recover_every)
{
    CameraRoot prepared;
    if (!prepared.ok() || !prepare(prepared)) {
        printf("%s: cannot prepare the camera\n", s.name);
        return 1;
    }
    const records before = main_copies(prepared);
    if (s.setup != nullptr && s.setup(prepared).status != 0) {
        printf("%s: the scenario's first step failed\n", s.name);
        return 1;
    }

    CameraRoot reference;
    if (!reference.copy_from(prepared))
        return 1;
    const camera_run full = s.run(reference, {"--count-writes"});
    const unsigned writes = device_writes(full);
    if (full.status != 0 || writes == 0) {
        printf("%s: the uncut run failed (status %d, %u device writes)\n%s", s.name, full.status, writes,
            full.err.c_str());
        return 1;
    }
    const records after = main_copies(reference);

    unsigned tried = 0, checked = 0, lost = 0, lost_booting = 0, recoveries = 0, unrecovered = 0;
    CameraRoot camera;
    for (unsigned n = 1, index = 0; n <= writes; ++n) {
        if (n != 1 && n != writes && (n - 1) % stride != 0)
            continue;
        if (index++ % shards != shard)
            continue;
        if (!camera.copy_from(prepared))
            return 1;
        s.run(camera, {"--cut-after-writes", std::to_string(n)});
        const bool recover = tried % recover_every == 0 || n == writes;
        ++tried;
        checked += last_adjustment - first_adjustment + 1;
        lost += lost_records(camera, before, after, n);
        const camera_run recovery = boot_and_recover(camera, s, recover);
        lost_booting += lost_at_boot(camera, recovery, before, after, n);
        recoveries += recover ? 1 : 0;
        if (recover && !recovered(camera, after, n)) {
            printf("  cut %u: recovery run ended with status %d: %s\n", n, recovery.status,
                recovery.err.substr(0, recovery.err.find('\n')).c_str());
            ++unrecovered;
        }
    }
    printf("%s: %u device writes, %u cut points tried, %u records checked, %u lost, %u lost at boot, "
           "%u recovery runs, %u cameras not recovered\n",
        s.name, writes, tried, checked, lost, lost_booting, recoveries, unrecovered);
    return lost == 0 && lost_booting == 0 && unrecovered == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "boot") == 0)
        return boot(argv[2]);
    unsigned recover_every = 1;
    for (; argc > 2 && strncmp(argv[1], "--", 2) == 0; argc -= 2, argv += 2) {
        if (strcmp(argv[1], "--arm") == 0) {
            const std::string dir = argv[2];
            programs = {dir + "/pixremap", dir + "/adjtool", dir + "/powercut_sweep", {"--arch", "armhf"}};
        } else if (strcmp(argv[1], "--recover-every") == 0 && atoi(argv[2]) > 0) {
            recover_every = unsigned(atoi(argv[2]));
        } else {
            break;
        }
    }
    if (argc < 2) {
        fprintf(stderr,
            "usage: powercut_sweep [--arm DIR] [--recover-every K] pixremap|store|restore "
            "[STRIDE [SHARD SHARDS]]\n");
        return 2;
    }
    sweep_points points;
    const bool points_read = read_sweep_points(argc, argv, 2, points);
    for (const scenario& s : scenarios)
        if (strcmp(s.name, argv[1]) == 0 && points_read)
            return sweep(s, points.stride, points.shard, points.shards, recover_every);
    fprintf(stderr, "powercut_sweep: unknown scenario or bad numbers\n");
    return 2;
}
