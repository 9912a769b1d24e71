// Inside a camera (camsim test): a 64 MiB raw image written through fw_part_mkfs (pv, dd)
// next to a plain dd of the same bytes onto the same device file, alternately, five times
// each. Prints the median times and their ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fs_ops.h"

namespace {

constexpr uint32_t image_size = 64u << 20;
constexpr char device[] = "/dev/mmcblk0p20";
constexpr char package[] = "/tmp/bench.bin";
constexpr char image[] = "/tmp/bench.img";
constexpr int rounds = 5;

bool write_file(const char* path, const std::vector<unsigned char>& head, const std::vector<unsigned char>& body)
{
    FILE* out = fopen(path, "wb");
    if (out == nullptr)
        return false;
    const bool ok = fwrite(head.data(), 1, head.size(), out) == head.size() &&
        fwrite(body.data(), 1, body.size(), out) == body.size();
    return fclose(out) == 0 && ok;
}

double seconds_of(auto action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    std::vector<unsigned char> data(image_size);
    std::mt19937 random(64);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    std::vector<unsigned char> header(64 + 24, 0);
    // A device appears whole: made beside it, then moved into /dev.
    if (!write_file(package, header, data) || !write_file(image, {}, data) ||
        !write_file("/tmp/device", {}, std::vector<unsigned char>(image_size + (1u << 20), 0)) ||
        rename("/tmp/device", device) != 0) {
        fprintf(stderr, "fw_write_bench: cannot lay out the files\n");
        return 1;
    }
    image_entry entry{};
    entry.size = image_size;
    entry.offset = 64 + 24;
    part_info part{};
    part.name = const_cast<char*>("bench");
    part.dev = const_cast<char*>(device);
    part.fs_type = FW_FS_RAW;

    std::vector<double> through_writer, plain_dd;
    for (int round = 0; round < rounds; ++round) {
        through_writer.push_back(seconds_of([&] { fw_part_mkfs(&part, &entry, package); }));
        plain_dd.push_back(
            seconds_of([&] { (void)!system("dd if=/tmp/bench.img of=/dev/mmcblk0p20 bs=1M 2>/dev/null"); }));
    }
    const double writer = median(through_writer);
    const double dd = median(plain_dd);
    printf("64 MiB raw image: fw_part_mkfs %.3f s, dd %.3f s, ratio %.2f (medians of %d)\n", writer, dd, writer / dd,
        rounds);
    return 0;
}
