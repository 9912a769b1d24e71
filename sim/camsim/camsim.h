// camsim: lays out, enters and reads back a simulated camera root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_storage.h"

enum class camera_arch { host, armhf };

// A fresh filesystem of limited size on a directory of the camera (a nearly full card).
struct small_filesystem {
    std::string directory;
    uint64_t bytes;
};

struct run_options {
    camera_arch arch = camera_arch::host;
    int uid = 0;
    uint64_t cut_after_writes = 0;            // 0: no power cut
    uint64_t cut_landing_bytes = UINT64_MAX;  // of the cut write; all ones: half of it
    bool count_writes = false;
    bool kernel = false;                        // the kernel engine: Debian's kernel under qemu-system-arm
    unsigned timeout_seconds = 0;               // 0: none
    storage_kind storage = storage_kind::emmc;  // of the root camsim test lays out
    std::vector<small_filesystem> small_filesystems;
    std::vector<std::string> host_programs;  // also visible inside, on PATH as /.camsim/bin/NAME
    std::vector<std::string> kernel_faults;  // the kernel engine's fault options and their arguments, as given
    std::vector<std::string> command;        // program and its arguments
};

// The mount table of a camera that has just started.
extern const char camera_initial_mounts[];

// Exit statuses of camsim run of its own, distinct from any a camera program gives.
constexpr int camsim_timed_out = 124;  // --timeout, or the program idled: the camera stopped
constexpr int camsim_rebooted = 125;   // the camera's reboot command ended the run

// Each returns the process exit status to use.
int camera_init(
    const std::string& root, storage_kind kind = storage_kind::emmc, const std::string& serial = default_serial);
// What a power-up does to the camera: mounts, attached UBI devices, device nodes the device
// manager made, switches and /tmp start afresh.
int camera_boot(const std::string& root);
int camera_run(const std::string& root, const run_options& options);
int camera_test(const run_options& options);
// The same run on the kernel engine (camera_run chooses it for options.kernel).
int kernel_run(const std::string& root, const run_options& options);
int camera_status(const std::string& root);
// Writes a seeded random defect list into the "adj_dpc" record (RAM, main and mirror copies).
int camera_seed_defects(const std::string& root, unsigned seed, unsigned count);

// Reports a failure on standard error in camsim's own voice and returns 1, so call sites
// can `return fail(...)`.
int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
