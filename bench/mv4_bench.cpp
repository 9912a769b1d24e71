// The MV4 conversion of the largest defect list that fits DPC_DMF_DATA: every column slot
// used, all defects accepted. Reports nanoseconds per defect.
// Run it inside a camera: camsim test -- build/default/bin/mv4_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "defect_list.h"
#include "mv4_dpc_table.h"
#include "pref_accessors.h"
#include "pref_catalogue.h"

namespace {

unsigned char* item(unsigned pref_id, uint32_t offset)
{
    uint32_t size = 0;
    return static_cast<unsigned char*>(pref_get_addr(pref_id, &size)) + PREF_HEADER_SIZE + offset;
}

// All the column slots behind the row index table, spread over the accepted rows.
std::vector<unsigned char> largest_list(unsigned& defects)
{
    const size_t slots = (defect_list_size - 4) / 2 - size_t(defect_list_first_column_index);
    std::vector<int> rows;
    for (int y = 368; y <= 4031; ++y)
        if ((y & 2) == 0)
            rows.push_back(y);
    std::map<int, std::vector<uint16_t>> defects_by_row;
    for (size_t i = 0; i < slots; ++i)
        defects_by_row[rows[i * rows.size() / slots]].push_back(static_cast<uint16_t>(88 + (i * 7919) % 6336));
    defects = unsigned(slots);
    return build_defect_list(defects_by_row);
}

void BM_mv4_conversion_of_the_largest_list(benchmark::State& state)
{
    unsigned defects = 0;
    const std::vector<unsigned char> list = largest_list(defects);
    memcpy(item(9, 0x33DD00), list.data(), list.size());
    auto* table = reinterpret_cast<uint32_t*>(item(10, 0));

    // The conversion prints a line per row; keep it off the report.
    fflush(stdout);
    const int saved = dup(1);
    freopen("/dev/null", "w", stdout);
    uint32_t size = 0;
    uint32_t count = 0;
    for (auto _ : state) {
        DpcRemapMV4Core(table, &size, &count);
        benchmark::DoNotOptimize(table[0]);
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    state.counters["defects"] = count;
    state.counters["stream_words"] = table[0] * 4;
    state.counters["ns_per_defect"] = benchmark::Counter(
        double(count) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_mv4_conversion_of_the_largest_list)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
