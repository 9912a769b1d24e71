// Save and load of the largest partition ("adj_dpc", 5 MiB) inside a camera root, next to
// busybox dd moving the same bytes in 512-byte blocks and one CRC pass over the body.
// Run it inside a camera: camsim test -- build/default/bin/pref_store_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "pref_accessors.h"
#include "pref_catalogue.h"
#include "pref_crc32.h"
#include "pref_manager.h"

namespace {

constexpr unsigned dpc = 9;

unsigned char* dpc_window()
{
    uint32_t size = 0;
    return static_cast<unsigned char*>(pref_get_addr(dpc, &size));
}

// Keeps the store's console lines out of the benchmark's report.
class QuietStdout {
public:
    QuietStdout()
        : saved_(dup(1))
    {
        freopen("/dev/null", "w", stdout);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void fill_window()
{
    unsigned char* w = dpc_window();
    for (uint32_t i = PREF_HEADER_SIZE; i < pref_partition_table[dpc].size; ++i)
        w[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
}

void BM_pref_save_main_and_mirror(benchmark::State& state)
{
    fill_window();
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(pref_save(dpc));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * pref_partition_table[dpc].size);
}

void BM_pref_load_main(benchmark::State& state)
{
    fill_window();
    {
        QuietStdout quiet;
        pref_save(dpc);
    }
    QuietStdout quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(pref_load(dpc, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * pref_partition_table[dpc].size);
}

void BM_crc_of_body(benchmark::State& state)
{
    const unsigned char* w = dpc_window();
    for (auto _ : state)
        benchmark::DoNotOptimize(pref_crc32(w + PREF_HEADER_SIZE, pref_partition_table[dpc].size - PREF_HEADER_SIZE));
}

// The record's two copies written with dd, synced like the store's writes.
void BM_dd_write_main_and_mirror(benchmark::State& state)
{
    system("dd if=/dev/mmcblk0p1 of=/tmp/record bs=512 skip=200 count=10248 2>/dev/null");
    for (auto _ : state) {
        system("dd if=/tmp/record of=/dev/mmcblk0p1 bs=512 seek=200 count=10248 conv=fsync 2>/dev/null");
        system("dd if=/tmp/record of=/dev/mmcblk0p5 bs=512 seek=200 count=10248 conv=fsync 2>/dev/null");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * pref_partition_table[dpc].size);
}

void BM_dd_read_main(benchmark::State& state)
{
    for (auto _ : state)
        system("dd if=/dev/mmcblk0p1 of=/dev/null bs=512 skip=200 count=10248 2>/dev/null");
    state.SetBytesProcessed(int64_t(state.iterations()) * pref_partition_table[dpc].size);
}

}  // namespace

BENCHMARK(BM_pref_save_main_and_mirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dd_write_main_and_mirror)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pref_load_main)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dd_read_main)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_crc_of_body)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
