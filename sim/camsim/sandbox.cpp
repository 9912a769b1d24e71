// Runs a program inside a camera root under bubblewrap: the root is "/", the host's /usr is
// visible read-only, and nothing else of the host (its devices, /sys, /etc, /mnt, /opt, home
// directories, network) can be reached.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camsim.h"
#include "file_tree.h"
#include "hardware_registers.h"
#include "resources.h"

namespace {

constexpr const char arm_loader_prefix[] = "/usr/arm-linux-gnueabihf";
// The loader and the C library must come from the same build: the cross compiler's, not a
// multiarch libc6:armhf that another armhf package (libsodium's) brings along, which the ARM
// loader would otherwise find first in /lib/arm-linux-gnueabihf.
constexpr const char arm_library_path[] = "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib";
constexpr const char shim_preload[] = "/.camsim/$LIB/libcamshim.so";
constexpr const char passed_through_devices[][16] = {
    "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};

std::string absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void add(std::vector<std::string>& args, std::initializer_list<std::string> more)
{
    args.insert(args.end(), more);
}

// The host's /usr entries are bound one by one, so that a camera root can keep files of its
// own under /usr (for example /usr/sbin scripts) next to the host's libraries and tools.
void bind_host_usr(std::vector<std::string>& args, const std::string& root)
{
    DIR* dir = opendir("/usr");
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string own = root + "/usr/" + name;
        if (path_exists(own) && !is_empty_directory(own))
            continue;
        add(args, {"--ro-bind", "/usr/" + name, "/usr/" + name});
    }
    closedir(dir);
}

std::vector<std::string> sandbox_command(const std::string& root, const run_options& options,
    const std::string& program_inside, const std::string& program_host)
{
    std::vector<std::string> args = {"bwrap", "--bind", root, "/"};
    bind_host_usr(args, root);
    add(args,
        {"--unshare-all", "--unshare-user", "--uid", std::to_string(options.uid), "--gid", std::to_string(options.uid),
            "--cap-drop", "ALL", "--die-with-parent", "--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys"});
    for (const char* device : passed_through_devices)
        if (path_exists(device))
            add(args, {"--dev-bind", device, device});
    add(args,
        {"--tmpfs", "/dev/shm", "--bind", root + "/proc/mounts", "/.camsim/mounts", "--ro-bind",
            camsim_resources_in_use().lib_dir, "/.camsim/lib"});
    if (path_exists(root + "/.camsim/host-sbin"))
        add(args, {"--ro-bind", "/usr/sbin", "/.camsim/host-sbin"});
    for (const small_filesystem& fs : options.small_filesystems)
        add(args, {"--size", std::to_string(fs.bytes), "--tmpfs", fs.directory});
    if (!program_host.empty())
        add(args, {"--ro-bind", program_host, program_inside});
    // ARM programs are reached through the wrappers that run them under qemu-arm.
    for (const std::string& program : options.host_programs) {
        const std::string host = absolute(program);
        const char* folder = options.arch == camera_arch::armhf ? "/.camsim/arm/" : "/.camsim/bin/";
        if (!host.empty())
            add(args, {"--ro-bind", host, folder + base_name(host)});
    }
    add(args,
        {"--chdir", "/", "--setenv", "PATH",
            "/.camsim/fail-bin:/bin:/sbin:/usr/bin:/usr/sbin:/.camsim/bin:/.camsim/armbin", "--setenv", "HOME", "/root",
            "--setenv", "LD_PRELOAD", shim_preload, "--"});
    // The camera's own commands (busybox, the stand-ins) are host programs in the simulation.
    if (options.arch == camera_arch::armhf && !program_host.empty())
        add(args, {"qemu-arm", "-L", arm_loader_prefix, "-E", arm_library_path});
    args.push_back(program_inside);
    args.insert(args.end(), options.command.begin() + 1, options.command.end());
    return args;
}

// The counter the hardware shim keeps of the run's writes to device files, the write to cut the
// power at (0: none) and how many bytes of that write land (all ones: half of them), as 64-bit
// words every process of the sandbox maps. The file lies in the root, so the sandbox sees it
// as /.camsim/powercut.
struct power_cut_plan {
    uint64_t writes;
    uint64_t cut_at;
    uint64_t landing_bytes;
};

std::string power_cut_plan_path(const std::string& root)
{
    return root + "/.camsim/powercut";
}

bool arm_power_cut(const std::string& root, uint64_t cut_at, uint64_t landing_bytes)
{
    const power_cut_plan plan{0, cut_at, landing_bytes};
    return write_text_file(
        power_cut_plan_path(root), std::string(reinterpret_cast<const char*>(&plan), sizeof plan), 0600);
}

uint64_t device_writes_of_run(const std::string& root)
{
    power_cut_plan plan{};
    FILE* file = fopen(power_cut_plan_path(root).c_str(), "rb");
    if (file == nullptr)
        return 0;
    if (fread(&plan, sizeof plan, 1, file) != 1)
        plan.writes = 0;
    fclose(file);
    return plan.writes;
}

// A shell inside the camera cannot start an ARM program by itself (no binfmt handler in the
// sandbox): each one gets a small script of the same name that runs it under qemu-arm.
bool write_arm_wrappers(const std::string& root, const std::vector<std::string>& programs)
{
    const std::string folder = root + "/.camsim/armbin";
    if (!make_directories(folder))
        return false;
    for (const std::string& program : programs) {
        const std::string name = base_name(program);
        const std::string script = std::string("#!/bin/sh\nexec qemu-arm -L ") + arm_loader_prefix + " -E " +
            arm_library_path + " /.camsim/arm/" + name + " \"$@\"\n";
        if (!write_text_file(folder + "/" + name, script, 0755))
            return false;
    }
    return true;
}

[[noreturn]] void exec_command(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fail("cannot start %s: %s", argv[0], strerror(errno));
    _exit(127);
}

std::string marker_path(const std::string& root, const char* name)
{
    return root + "/.camsim/" + name;
}

enum class run_end { finished, timed_out, idled };

// Waits for the sandbox. It is stopped, and with it every process of the camera, after
// `timeout_seconds` (0: no limit), or at once when the camera's program idles for ever (the
// shim marks its pause()).
run_end wait_for(pid_t child, unsigned timeout_seconds, const std::string& idle_marker, int& status)
{
    const time_t deadline = time(nullptr) + static_cast<time_t>(timeout_seconds);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return run_end::finished;
        const bool idle = path_exists(idle_marker);
        if (idle || (timeout_seconds != 0 && time(nullptr) >= deadline)) {
            kill(child, SIGKILL);  // bwrap: the camera's processes die with it
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            return idle ? run_end::idled : run_end::timed_out;
        }
        usleep(10 * 1000);
    }
}

int exit_status_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int camera_run(const std::string& root_arg, const run_options& options)
{
    const std::string root = absolute(root_arg);
    if (root.empty() || !path_exists(root + "/proc/mounts"))
        return fail("%s: not a camera root (lay one out with camsim init)", root_arg.c_str());

    const std::string& program = options.command.front();
    std::string inside = program;
    std::string host;
    if (program.find('/') != std::string::npos) {
        host = absolute(program);
        if (host.empty())
            return fail("%s: %s", program.c_str(), strerror(errno));
        inside = "/.camsim/bin/" + base_name(host);
    }
    // The camera was switched off (a reboot, a power cut, a time-out) since its last run.
    if (path_exists(marker_path(root, "needs-boot"))) {
        if (camera_boot(root) != 0)
            return 1;
        unlink(marker_path(root, "needs-boot").c_str());
    }
    if (options.kernel)
        return kernel_run(root, options);
    if (!options.kernel_faults.empty())
        return fail(
            "%s: --bad-block, --bit-flips, --cut-at and --kill-at are the kernel engine's: add --kernel", root.c_str());
    if (options.arch == camera_arch::armhf && !write_arm_wrappers(root, options.host_programs))
        return fail("%s: cannot write the ARM program wrappers: %s", root.c_str(), strerror(errno));
    if (!arm_power_cut(root, options.cut_after_writes, options.cut_landing_bytes))
        return fail("%s: cannot arm the device write counter: %s", root.c_str(), strerror(errno));

    const std::string idle_marker = marker_path(root, "idle");
    unlink(idle_marker.c_str());
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return fail("fork: %s", strerror(errno));
    if (child == 0)
        exec_command(sandbox_command(root, options, inside, host));
    int status = 0;
    const run_end end = wait_for(child, options.timeout_seconds, idle_marker, status);
    const bool finished = end == run_end::finished;
    unlink(idle_marker.c_str());

    const uint64_t writes = device_writes_of_run(root);
    const bool cut = options.cut_after_writes != 0 && writes >= options.cut_after_writes;
    if (cut)
        fprintf(stderr, "camsim: power cut at device write %llu\n",
            static_cast<unsigned long long>(options.cut_after_writes));
    if (options.count_writes)
        fprintf(stderr, "camsim: %llu device writes\n", static_cast<unsigned long long>(writes));
    const bool rebooted = unlink(marker_path(root, "rebooted").c_str()) == 0;
    if (!show_card_modes(root))
        fprintf(stderr, "camsim: cannot give the card's files exFAT's modes: %s\n", strerror(errno));
    if (cut || rebooted || !finished)
        (void)write_text_file(marker_path(root, "needs-boot"), "");
    if (end == run_end::idled && !rebooted) {
        fprintf(stderr, "camsim: the camera's program idles for ever: the camera was stopped\n");
        return camsim_timed_out;
    }
    if (end == run_end::timed_out) {
        fprintf(stderr, "camsim: time-out after %u seconds: the camera was stopped\n", options.timeout_seconds);
        return camsim_timed_out;
    }
    if (rebooted)
        return camsim_rebooted;  // the reboot command ends every process, whatever they did
    return exit_status_of(status);
}

int camera_test(const run_options& options)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/camsim-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return fail("cannot make a camera root in %s: %s", pattern.c_str(), strerror(errno));
    const std::string root = pattern;
    if (camera_init(root, options.storage) != 0) {
        (void)remove_tree(root);
        return 1;
    }

    const int status = camera_run(root, options);

    const char* keep = getenv("CAMSIM_KEEP_ROOT");
    if (keep != nullptr && strcmp(keep, "1") == 0)
        fprintf(stderr, "camsim: kept camera root %s\n", root.c_str());
    else if (!remove_tree(root))
        fail("%s: cannot remove: %s", root.c_str(), strerror(errno));
    return status;
}
