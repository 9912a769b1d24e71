// The kernel engine: the camera root booted on Debian's armmp kernel under qemu-system-arm.
// Its launcher and the scripts it puts into the VM live in sim/kernel; this only hands it the
// run and keeps the root's power-up bookkeeping the same as for the sandbox.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camsim.h"
#include "file_tree.h"
#include "resources.h"

namespace {

// What the sandbox's options mean that the kernel has no counterpart for.
const char* option_without_kernel(const run_options& options)
{
    if (options.cut_after_writes != 0 || options.cut_landing_bytes != UINT64_MAX)
        return "--cut-after-writes and --cut-landing";
    if (options.count_writes)
        return "--count-writes";
    if (!options.small_filesystems.empty())
        return "--small-fs";
    return nullptr;
}

}  // namespace

int kernel_run(const std::string& root, const run_options& options)
{
    if (const char* option = option_without_kernel(options))
        return fail("%s: the kernel engine has no %s", root.c_str(), option);
    const camsim_resources& resources = camsim_resources_in_use();
    std::vector<std::string> args{resources.kernel_dir + "/kernel_run.sh", resources.kernel_boot, root};
    if (options.timeout_seconds != 0)
        args.insert(args.end(), {"--timeout", std::to_string(options.timeout_seconds)});
    if (options.uid != 0)
        args.insert(args.end(), {"--uid", std::to_string(options.uid)});
    for (const std::string& program : options.host_programs)
        args.insert(args.end(), {"--with", program});
    args.insert(args.end(), options.kernel_faults.begin(), options.kernel_faults.end());
    args.emplace_back("--");
    args.insert(args.end(), options.command.begin(), options.command.end());

    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return fail("fork: %s", strerror(errno));
    if (child == 0) {
        execv(argv[0], argv.data());
        fprintf(stderr, "camsim: %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return fail("waitpid: %s", strerror(errno));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Every kernel run is a power-up of its own; a camera that rebooted or was stopped is started
    // afresh by the next run on either engine, as after a sandbox run.
    if (code == camsim_timed_out || code == camsim_rebooted)
        (void)write_text_file(root + "/.camsim/needs-boot", "");
    return code;
}
