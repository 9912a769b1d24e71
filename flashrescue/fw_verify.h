// The whole check of a firmware package: magic words, project, every image's checksum, with
// a thread that reports how far the file has been read.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
// State shared by the verifier and its progress thread.
extern FILE* fp;
extern int progress;
extern int stop_progress_trace;

// 0 when the package passes, -1 at the first failed check. A null `expected_project` skips
// the project check; `check_data` reads every image and compares its checksum.
int fw_verify_package(const char* path, const char* expected_project, int check_data);
// The package checksum of the next `count` bytes of `stream`.
uint32_t fw_crc32_stream(FILE* stream, uint32_t count);
// Body of the progress thread; `arg` points to the package's size as a uint32_t.
void* progress_thread(void* arg);
}

// fw_verify_package's checks, with its messages and progress, for a package on a machine
// without the camera's microcontroller (which fw_verify_package tells that it is busy).
int fw_check_package(const char* path, const char* expected_project, bool check_data);

// Sees every byte of a package as the check reads it, in file order.
struct package_observer {
    void (*bytes)(void* context, const unsigned char* data, size_t size);
    void* context;
};

// The whole check (with the data) of fw_verify_package (or, without `tell_microcontroller`, of
// fw_check_package), with every byte of the file, those behind the last image included, shown
// to `observer` in the same pass: a package is read once for its checksums and its signature.
// The observer has seen the whole file only when the result is 0.
int fw_verify_package_observed(
    const char* path, const char* expected_project, bool tell_microcontroller, const package_observer& observer);
