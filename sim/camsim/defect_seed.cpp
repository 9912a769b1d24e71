// Puts a realistic defect list into a camera: the sensor's DPC_DMF_DATA item in the "adj_dpc"
// record, in its RAM window and its main and mirror copies, as the factory would leave it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "camsim.h"
#include "defect_list.h"
#include "file_tree.h"
#include "pref_catalogue.h"
#include "pref_record.h"
#include "unique_fd.h"

namespace {

constexpr unsigned dpc = 9;
constexpr uint32_t dmf_data_offset = 0x33DD00;
constexpr uint32_t dmf_count_offset = 0x3D2BCC;
constexpr int sensor_rows = 4032;
constexpr uint32_t sensor_columns = 6500;

// Defects spread over the whole sensor, so some fall outside the MV4 window (rows below 368,
// columns outside 88..6423). Each row's columns come in the order the factory found them.
std::map<int, std::vector<uint16_t>> random_defects(unsigned seed, unsigned count)
{
    std::mt19937 random(seed);
    std::map<int, std::vector<uint16_t>> rows;
    for (unsigned i = 0; i < count; ++i) {
        const int row = int(random() % sensor_rows);
        rows[row].push_back(static_cast<uint16_t>(random() % sensor_columns));
    }
    return rows;
}

bool write_at(const std::string& path, uint64_t offset, const std::vector<unsigned char>& bytes)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return fd.close() == 0;
}

}  // namespace

int camera_seed_defects(const std::string& root, unsigned seed, unsigned count)
{
    if (!path_exists(root + "/dev/mem"))
        return fail("%s: not a camera root (lay one out with camsim init)", root.c_str());

    const std::vector<unsigned char> list = build_defect_list(random_defects(seed, count));
    if (list.empty())
        return fail("%u defects do not fit the defect list", count);

    const pref_partition& p = pref_partition_table[dpc];
    std::vector<unsigned char> record(p.default_data, p.default_data + p.size);
    std::copy(list.begin(), list.end(), record.begin() + PREF_HEADER_SIZE + dmf_data_offset);
    memcpy(&record[PREF_HEADER_SIZE + dmf_count_offset], &count, sizeof count);
    stamp_record(dpc, record.data());

    const std::string ram = root + "/dev/mem";
    const nvd_copy& main_copy = nvd_device_table[dpc].copies[NVD_COPY_MAIN];
    const nvd_copy& mirror = nvd_device_table[dpc].copies[NVD_COPY_MIRROR];
    if (!write_at(ram, pref_layout[dpc].phys_addr, record) ||
        !write_at(root + main_copy.path, uint64_t(main_copy.start) * NVD_SECTOR_SIZE, record) ||
        !write_at(root + mirror.path, uint64_t(mirror.start) * NVD_SECTOR_SIZE, record))
        return fail("%s: cannot write the adj_dpc record: %s", root.c_str(), strerror(errno));
    printf("adj_dpc: %u defects (seed %u) in RAM, main and mirror copies\n", count, seed);
    return 0;
}
