// Power cuts at every write to a device: for each cut point N a fresh copy of a prepared
// camera runs the scenario with the power cut at its N-th device write; then every adjustment
// record must still have a main or mirror copy that verifies and holds either its content
// from before or its content from after the scenario. A recovery run must then bring main
// and mirror of every record back to the scenario's result.
//
// After each cut the camera boots: a fresh RAM loads every adjustment partition from its main
// copy, as the camera's start-up does, and each window must then hold the content from before
// or after.
//
// powercut_sweep SCENARIO [STRIDE [SHARD SHARDS]]
//   SCENARIO: pixremap | store | restore
//   STRIDE:   try every STRIDE-th cut point (1: all); the first and last are always tried
//   SHARD/SHARDS: try only the cut points with index % SHARDS == SHARD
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

struct scenario {
    const char* name;
    // Runs the scenario (with the camsim options of a power cut, if any); the result of the
    // last command.
    camera_run (*run)(const CameraRoot& camera, const std::vector<std::string>& cut);
    // The run that must bring a camera back after a cut.
    camera_run (*recover)(const CameraRoot& camera);
};

camera_run run_pixremap(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    return camera.run(PIXREMAP_PATH, {}, "", cut);
}

camera_run recover_pixremap(const CameraRoot& camera)
{
    return run_pixremap(camera, {});
}

camera_run run_store(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    return camera.run(ADJTOOL_PATH, {"store", "GYROSCOPE_THERM", "4", "0x2468ace0"}, "", cut);
}

camera_run recover_store(const CameraRoot& camera)
{
    return run_store(camera, {});
}

// The restore itself only reads the card; the cut falls in the save that follows it.
camera_run run_restore(const CameraRoot& camera, const std::vector<std::string>& cut)
{
    const camera_run restore = camera.run(ADJTOOL_PATH, {"restore", "adj_dpc"});
    if (restore.status != 0)
        return restore;
    return camera.run(ADJTOOL_PATH, {"save-all"}, "", cut);
}

camera_run recover_restore(const CameraRoot& camera)
{
    return run_restore(camera, {});
}

constexpr scenario scenarios[] = {
    {"pixremap", run_pixremap, recover_pixremap},
    {"store", run_store, recover_store},
    {"restore", run_restore, recover_restore},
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
        camera.run(ADJTOOL_PATH, {"backup", "adj_dpc"}).status != 0)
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

// Inside the camera: power-on RAM, then every adjustment partition loaded from its main copy.
int boot()
{
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        uint32_t size = 0;
        auto* window = static_cast<unsigned char*>(pref_get_addr(id, &size));
        if (window == nullptr)
            return 1;
        memset(window, 0, size);
        pref_load(id, NVD_COPY_MAIN);
    }
    return 0;
}

unsigned lost_at_boot(const CameraRoot& camera, const records& before, const records& after, unsigned cut)
{
    if (camera.run(POWERCUT_SWEEP_PATH, {"boot"}).status != 0) {
        printf("  cut %u: the camera did not boot\n", cut);
        return last_adjustment - first_adjustment + 1;
    }
    unsigned lost = 0;
    for (unsigned id = first_adjustment; id <= last_adjustment; ++id) {
        const size_t k = id - first_adjustment;
        const std::vector<unsigned char> window = camera.window(id);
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

unsigned device_writes(const camera_run& r)
{
    const size_t at = r.err.rfind("camsim: ");
    unsigned writes = 0;
    if (at == std::string::npos || sscanf(r.err.c_str() + at, "camsim: %u device writes", &writes) != 1)
        return 0;
    return writes;
}

int sweep(const scenario& s, unsigned stride, unsigned shard, unsigned shards)
{
    CameraRoot prepared;
    if (!prepared.ok() || !prepare(prepared)) {
        printf("%s: cannot prepare the camera\n", s.name);
        return 1;
    }
    const records before = main_copies(prepared);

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

    unsigned tried = 0, checked = 0, lost = 0, lost_booting = 0, unrecovered = 0;
    CameraRoot camera;
    for (unsigned n = 1, index = 0; n <= writes; ++n) {
        if (n != 1 && n != writes && (n - 1) % stride != 0)
            continue;
        if (index++ % shards != shard)
            continue;
        if (!camera.copy_from(prepared))
            return 1;
        s.run(camera, {"--cut-after-writes", std::to_string(n)});
        ++tried;
        checked += last_adjustment - first_adjustment + 1;
        lost += lost_records(camera, before, after, n);
        lost_booting += lost_at_boot(camera, before, after, n);
        const camera_run recovery = s.recover(camera);
        if (!recovered(camera, after, n)) {
            printf("  cut %u: recovery run ended with status %d: %s\n", n, recovery.status,
                recovery.err.substr(0, recovery.err.find('\n')).c_str());
            ++unrecovered;
        }
    }
    printf("%s: %u device writes, %u cut points tried, %u records checked, %u lost, %u lost at boot, "
           "%u cameras not recovered\n",
        s.name, writes, tried, checked, lost, lost_booting, unrecovered);
    return lost == 0 && lost_booting == 0 && unrecovered == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "boot") == 0)
        return boot();
    if (argc < 2) {
        fprintf(stderr, "usage: powercut_sweep pixremap|store|restore [STRIDE [SHARD SHARDS]]\n");
        return 2;
    }
    const unsigned stride = argc > 2 ? unsigned(atoi(argv[2])) : 1;
    const unsigned shard = argc > 4 ? unsigned(atoi(argv[3])) : 0;
    const unsigned shards = argc > 4 ? unsigned(atoi(argv[4])) : 1;
    for (const scenario& s : scenarios)
        if (strcmp(s.name, argv[1]) == 0 && stride > 0 && shards > 0 && shard < shards)
            return sweep(s, stride, shard, shards);
    fprintf(stderr, "powercut_sweep: unknown scenario or bad numbers\n");
    return 2;
}
