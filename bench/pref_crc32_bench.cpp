// pref_crc32 against zlib's crc32 over the body of the largest record ("adj_dpc", 5 MiB).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pref_crc32.h"

namespace {

// The body length that both checksums run over: 5246976 less 512 bytes, or 5246464 bytes.
constexpr size_t body_size = 5246976 - 512;

const std::vector<unsigned char>& body()
{
    // Filled once on the first call and then shared, so both benchmarks hash the same bytes and
    // the filling stays out of the timing; the fixed seed gives the same bytes on every run.
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(body_size);
        std::mt19937 random(12345);
        for (auto& byte : b)
            byte = static_cast<unsigned char>(random());
        return b;
    }();
    return bytes;
}

void BM_pref_crc32(benchmark::State& state)
{
    const auto& b = body();
    for (auto _ : state)
        benchmark::DoNotOptimize(pref_crc32(b.data(), b.size()));
    // Bytes per iteration times iterations lets the report show a throughput that compares
    // directly with the zlib run.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_zlib_crc32(benchmark::State& state)
{
    const auto& b = body();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

}  // namespace

BENCHMARK(BM_pref_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
