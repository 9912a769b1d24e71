// The package checksum against zlib's crc32 (complemented, as the package stores it) over
// 64 MiB, in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fw_crc32.h"

namespace {

// 64 MiB, that is 64 << 20 bytes.
constexpr size_t data_size = 64u << 20;

const std::vector<unsigned char>& data()
{
    // Made once on the first call from the fixed seed 2026, so both benchmarks checksum the same
    // bytes in every run; each generator output keeps only its low byte.
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(data_size);
        std::mt19937 random(2026);
        for (auto& byte : b)
            byte = static_cast<unsigned char>(random());
        return b;
    }();
    return bytes;
}

void BM_fw_crc32_update(benchmark::State& state)
{
    const auto& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(fw_crc32_update(0xFFFFFFFFu, d.data(), static_cast<int>(d.size())));
    // Recording the bytes lets the report show throughput next to time.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_zlib_crc32_complemented(benchmark::State& state)
{
    const auto& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(~crc32(0L, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

}  // namespace

BENCHMARK(BM_fw_crc32_update)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32_complemented)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
