// Replays inputs through a fuzz harness without libFuzzer: every file named on the command
// line, every file in every directory named, or, with no arguments, the seed corpus compiled
// into the program. A harness that finds a fault aborts, and with it the replay.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_camera.h"
#include "fuzz_seeds.h"

namespace {

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool complete = ferror(file) == 0;
    fclose(file);
    return complete;
}

// The files to replay for one argument, in name order for directories.
std::vector<std::string> files_of(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {path};
    std::vector<std::string> files;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(path + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    // The harness sends the stdio streams to /dev/null; the summary goes to the real stderr.
    FILE* const report = stderr;
    size_t replayed = 0;
    if (argc < 2) {
        for (size_t i = 0; i < fuzz_seed_count; ++i) {
            LLVMFuzzerTestOneInput(fuzz_seeds[i].data, fuzz_seeds[i].size);
            ++replayed;
        }
    } else {
        std::vector<uint8_t> bytes;
        for (int a = 1; a < argc; ++a) {
            for (const std::string& file : files_of(argv[a])) {
                if (!read_whole_file(file, bytes)) {
                    fprintf(report, "replay: cannot read %s\n", file.c_str());
                    return 1;
                }
                LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
                ++replayed;
            }
        }
    }
    fprintf(report, "replay: %zu inputs, no fault\n", replayed);
    return replayed > 0 ? 0 : 1;
}
