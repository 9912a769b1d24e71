// fw_verify_package with the data check (progress thread included) on a 1 GiB package in the
// page cache, next to a plain reader of the same file in 4 KiB pieces with zlib's crc32, in the
// same run. The package is made in the working directory unless FW_VERIFY_BENCH_PACKAGE names
// one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fw_crc32.h"
#include "fw_package.h"
#include "fw_verify.h"
#include "package_signature.h"

namespace {

constexpr uint64_t image_size = 256u << 20;
constexpr unsigned image_count = 4;  // 1 GiB of image data

// The package the benchmark made lies in the temporary folder and goes when the run ends; one
// given by FW_VERIFY_BENCH_PACKAGE is made if missing and kept.
struct bench_package {
    std::string path;
    bool made_here = false;
    ~bench_package()
    {
        if (made_here)
            unlink(path.c_str());
    }
};

std::string make_package(bench_package& made)
{
    const char* given = getenv("FW_VERIFY_BENCH_PACKAGE");
    const char* tmp = getenv("TMPDIR");
    const std::string path = given != nullptr ? given
                                              : std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
            "/fw_verify_bench-" + std::to_string(getpid()) + ".bin";
    made.made_here = given == nullptr;
    if (access(path.c_str(), R_OK) == 0)
        return path;
    std::vector<unsigned char> image(image_size);
    std::mt19937 random(7);
    for (size_t i = 0; i < image.size(); i += 4) {
        const uint32_t word = random();
        memcpy(&image[i], &word, 4);
    }
    meta header{};
    memcpy(header.magic, "QRN", 4);
    header.num_image = image_count;
    image_entry table[image_count] = {};
    uint32_t offset = sizeof header + sizeof table;
    for (unsigned i = 0; i < image_count; ++i) {
        image[0] = static_cast<unsigned char>(i);  // each image differs
        table[i] = {static_cast<uint32_t>(image_size), fw_crc32_update(fw_crc32_start, image.data(), int(image_size)),
            offset, fw_entry_magic(i), {}};
        offset += static_cast<uint32_t>(image_size);
    }
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(&header, sizeof header, 1, out);
    fwrite(table, sizeof table, 1, out);
    for (unsigned i = 0; i < image_count; ++i) {
        image[0] = static_cast<unsigned char>(i);
        fwrite(image.data(), 1, image.size(), out);
    }
    fclose(out);
    return path;
}

const std::string& package()
{
    static bench_package made;
    if (made.path.empty())
        made.path = make_package(made);
    return made.path;
}

void BM_fw_verify_package(benchmark::State& state)
{
    const std::string& path = package();
    for (auto _ : state) {
        if (fw_check_package(path.c_str(), nullptr, true) != 0)
            state.SkipWithError("the package does not verify");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image_size * image_count));
}

void BM_read_4k_zlib_crc32(benchmark::State& state)
{
    const std::string& path = package();
    std::vector<unsigned char> piece(4096);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        uLong crc = 0;
        ssize_t n;
        while ((n = read(fd, piece.data(), piece.size())) > 0)
            crc = crc32(crc, piece.data(), static_cast<uInt>(n));
        close(fd);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image_size * image_count));
}

// The package's signature by a key made for the run, as fwupgrade finds it beside the package.
struct signed_package {
    minisign_public_key key;
    minisign_signature signature;
};

const signed_package& signed_bench_package()
{
    static const signed_package made = [] {
        signed_package s{};
        minisign_secret_key secret{};
        if (sodium_init() < 0)
            abort();
        crypto_sign_keypair(s.key.key, secret.key);
        unsigned char hash[minisign_hash_size];
        if (!hash_file(package().c_str(), hash))
            abort();
        s.signature = sign_hash(secret, hash, "benchmark");
        memcpy(s.signature.key_id, s.key.key_id, sizeof s.key.key_id);
        return s;
    }();
    return made;
}

// fwupgrade's check of a signed package: every checksum and the signature, in one pass.
void BM_fw_verify_signed_package(benchmark::State& state)
{
    const std::string& path = package();
    const signed_package& signed_package = signed_bench_package();
    for (auto _ : state) {
        package_hash hasher;
        if (fw_verify_package_observed(path.c_str(), nullptr, false, {package_hash::add_to, &hasher}) != 0)
            state.SkipWithError("the package does not verify");
        unsigned char hash[minisign_hash_size];
        hasher.finish(hash);
        if (check_signature(signed_package.signature, {&signed_package.key, 1}, hash) != signature_verdict::good)
            state.SkipWithError("the signature does not verify");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image_size * image_count));
}

// The work such a check cannot avoid: 4 KiB reads, BLAKE2b-512 and zlib's CRC-32 in one loop.
void BM_read_4k_blake2b_zlib_crc32(benchmark::State& state)
{
    const std::string& path = package();
    std::vector<unsigned char> piece(4096);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        crypto_generichash_state blake2b;
        crypto_generichash_init(&blake2b, nullptr, 0, minisign_hash_size);
        uLong crc = 0;
        ssize_t n;
        while ((n = read(fd, piece.data(), piece.size())) > 0) {
            crypto_generichash_update(&blake2b, piece.data(), static_cast<size_t>(n));
            crc = crc32(crc, piece.data(), static_cast<uInt>(n));
        }
        close(fd);
        unsigned char hash[minisign_hash_size];
        crypto_generichash_final(&blake2b, hash, sizeof hash);
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image_size * image_count));
}

}  // namespace

BENCHMARK(BM_fw_verify_package)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_read_4k_zlib_crc32)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_fw_verify_signed_package)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_read_4k_blake2b_zlib_crc32)->Unit(benchmark::kMillisecond)->MinTime(5);

BENCHMARK_MAIN();
