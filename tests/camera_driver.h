// For end-to-end tests: a fresh camera root on the host, and the shipped programs run inside
// it through camsim, with their console, exit status and the camera's files read back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "camera_test_support.h"

struct camera_run {
    int status = -1;
    std::string out;  // line numbers of console reports replaced by N
    std::string err;
};

class CameraRoot {
public:
    // An eMMC camera, or with `nand` a NAND camera; `serial` names another body than the default.
    explicit CameraRoot(bool nand = false, const std::string& serial = "")
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/camera-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            work_ = pattern;
        ok_ = !work_.empty() &&
            system((std::string(CAMSIM_PATH) + " init " + quoted(root()) + (nand ? " --nand" : "") +
                (serial.empty() ? "" : " --serial " + quoted(serial)) + " >/dev/null")
                       .c_str()) == 0;
    }
    ~CameraRoot()
    {
        if (!work_.empty() && getenv("CAMSIM_KEEP_ROOT") == nullptr)
            system(("rm -rf " + quoted(work_)).c_str());
    }
    CameraRoot(const CameraRoot&) = delete;
    CameraRoot& operator=(const CameraRoot&) = delete;

    bool ok() const { return ok_; }
    std::string root() const { return work_ + "/camera"; }
    std::string file(const std::string& inside) const { return root() + inside; }

    // Runs a program of this build inside the camera, feeding it `input` on standard input.
    camera_run run(const std::string& program, std::initializer_list<std::string> arguments,
        const std::string& input = "", const std::vector<std::string>& camsim_options = {}) const
    {
        camera_run r;
        const std::string in = work_ + "/stdin";
        const std::string out = work_ + "/stdout";
        const std::string err = work_ + "/stderr";
        std::ofstream(in, std::ios::binary) << input;
        std::string command = std::string(CAMSIM_PATH) + " run " + quoted(root()) + " " + CAMSIM_ARCH;
        for (const std::string& o : camsim_options)
            command += " " + quoted(o);
        command += " -- " + quoted(program);
        for (const std::string& a : arguments)
            command += " " + quoted(a);
        command += " <" + quoted(in) + " >" + quoted(out) + " 2>" + quoted(err);
        const int status = system(command.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = without_line_numbers(text_of(out));
        r.err = text_of(err);
        return r;
    }

    // Makes this camera an exact copy of another one (sparse files stay sparse).
    bool copy_from(const CameraRoot& other) const
    {
        return system(("rm -rf " + quoted(root()) + " && cp -a --sparse=always " + quoted(other.root()) + " " +
                   quoted(root()))
                          .c_str()) == 0;
    }

    std::string text(const std::string& inside) const { return text_of(file(inside)); }

    // Runs camsim itself on this camera: "camsim VERB ROOT ARGS" (hold, card, fail, ...).
    int camsim(const std::string& verb, std::initializer_list<std::string> arguments = {}) const
    {
        std::string command = std::string(CAMSIM_PATH) + " " + verb + " " + quoted(root());
        for (const std::string& a : arguments)
            command += " " + quoted(a);
        const int status = system((command + " >/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<unsigned char> bytes(const std::string& inside, uint64_t offset, size_t length) const
    {
        return read_file_at(file(inside), offset, length);
    }

    std::vector<unsigned char> record(unsigned id, unsigned copy) const
    {
        const nvd_copy& c = nvd_device_table[id].copies[copy];
        return read_file_at(file(c.path), uint64_t(c.start) * NVD_SECTOR_SIZE, pref_partition_table[id].size);
    }

    bool put_record(unsigned id, unsigned copy, const std::vector<unsigned char>& bytes) const
    {
        const nvd_copy& c = nvd_device_table[id].copies[copy];
        return write_file_at(file(c.path), uint64_t(c.start) * NVD_SECTOR_SIZE, bytes.data(), bytes.size());
    }

    // The partition's record as it stands in its RAM window.
    std::vector<unsigned char> window(unsigned id) const
    {
        return read_file_at(file("/dev/mem"), pref_layout[id].phys_addr, pref_partition_table[id].size);
    }

    bool put_window(unsigned id, const std::vector<unsigned char>& bytes) const
    {
        return write_file_at(file("/dev/mem"), pref_layout[id].phys_addr, bytes.data(), bytes.size());
    }

private:
    static std::string quoted(const std::string& text)
    {
        std::string q = "'";
        for (char c : text)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    static std::string text_of(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string work_;
    bool ok_ = false;
};

// The count that camsim run --count-writes reports on the run's standard error; 0 when absent.
inline unsigned device_writes(const camera_run& r)
{
    const size_t at = r.err.rfind("camsim: ");
    unsigned writes = 0;
    if (at == std::string::npos || sscanf(r.err.c_str() + at, "camsim: %u device writes", &writes) != 1)
        return 0;
    return writes;
}

// The cut points a sweep tries: every STRIDE-th, and of those the share of shard SHARD of
// SHARDS, from a command line's "STRIDE [SHARD SHARDS]" at argv[first].
struct sweep_points {
    unsigned stride = 1;
    unsigned shard = 0;
    unsigned shards = 1;
};

inline bool read_sweep_points(int argc, char** argv, int first, sweep_points& points)
{
    if (argc > first)
        points.stride = unsigned(atoi(argv[first]));
    if (argc > first + 2) {
        points.shard = unsigned(atoi(argv[first + 1]));
        points.shards = unsigned(atoi(argv[first + 2]));
    }
    return points.stride > 0 && points.shards > 0 && points.shard < points.shards;
}
