// The camera's commands that act on the system rather than on flash: mount and umount (through
// the hardware shim's mount table), the device manager, reboot, the microcontroller updater,
// and pv with the camera build's --offset and --length.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "standin.h"
#include "tool_options.h"
#include "unique_fd.h"

extern char** environ;

namespace {

constexpr char card_switch[] = "/sys/devices/platform/dw_mmc_sdcard.0/sdcard_support";
constexpr char card_inserted_at[] = "/.camsim/card-inserted-at";
constexpr char card_device[] = "/.camsim/card-device";
constexpr char card_node[] = "/dev/mmcblk1p1";
constexpr char reboot_marker[] = "/.camsim/rebooted";
constexpr char real_pv[] = "/usr/bin/pv";

std::string text_of(const std::string& path)
{
    std::vector<unsigned char> bytes;
    return read_whole_file(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
}

// The card's node appears once the slot is enabled and the card is in.
bool card_is_ready()
{
    if (text_of(card_switch).compare(0, 1, "2") != 0)
        return false;
    uint64_t inserted_at = 0;
    const std::string when = text_of(card_inserted_at);
    return parse_number(when.substr(0, when.find('\n')), inserted_at) &&
        static_cast<uint64_t>(time(nullptr)) >= inserted_at;
}

int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_mount(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "to");
    if (!options.error.empty() || options.positional.size() != 2 || !options.has("-t"))
        return tool_error("mount", reason, "usage: mount -t TYPE [-o OPTIONS] DEVICE DIRECTORY");
    const std::string& source = options.positional[0];
    const std::string& target = options.positional[1];
    const std::string data = options.value("-o");
    if (mount(source.c_str(), target.c_str(), options.value("-t").c_str(), 0, data.c_str()) != 0)
        return tool_error("mount", reason, "mounting " + source + " on " + target + " failed: " + strerror(errno));
    return 0;
}

int run_umount(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "");
    if (!options.error.empty() || options.positional.size() != 1)
        return tool_error("umount", reason, "usage: umount DIRECTORY");
    if (umount(options.positional[0].c_str()) != 0)
        return tool_error("umount", reason, "can't unmount " + options.positional[0] + ": " + strerror(errno));
    return 0;
}

int run_mdev(const standin_arguments& arguments, std::string& reason)
{
    if (arguments.size() != 1 || arguments[0] != "-s")
        return tool_error("mdev", reason, "usage: mdev -s");
    if (card_is_ready() && access(card_node, F_OK) != 0 && link(card_device, card_node) != 0)
        return tool_error("mdev", reason, std::string("cannot create ") + card_node + ": " + strerror(errno));
    return 0;
}

// Ends the camera's run: every process of the camera stops, and camsim sees that it rebooted.
int run_reboot(const standin_arguments&, std::string& reason)
{
    const UniqueFd marker(open(reboot_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!marker)
        return tool_error("reboot", reason, std::string("cannot mark the reboot: ") + strerror(errno));
    sync();
    kill(-1, SIGKILL);
    return 0;
}

int run_micom_updater(const standin_arguments&, std::string&)
{
    return 0;
}

// The camera's pv reads `--length` bytes from `--offset` of its file; Debian's pv is given the
// file on its standard input at that offset, told the size and to stop there.
int run_pv(const standin_arguments& arguments, std::string& reason)
{
    const tool_options options = read_options(arguments, "sLBNiwH", {"offset", "length"});
    if (!options.error.empty() || options.positional.size() > 1)
        return tool_error("pv", reason, "usage: pv [OPTIONS] [--offset N] [--length N] [FILE]");
    std::vector<std::string> forwarded;
    for (const auto& [option, value] : options.values) {
        if (option == "--offset" || option == "--length")
            continue;
        forwarded.push_back(option);
        if (!value.empty())
            forwarded.push_back(value);
    }
    uint64_t offset = 0, length = 0;
    if ((options.has("--offset") && !parse_number(options.value("--offset"), offset)) ||
        (options.has("--length") && !parse_number(options.value("--length"), length)))
        return tool_error("pv", reason, "bad --offset or --length");
    if (options.has("--length")) {
        forwarded.insert(forwarded.end(), {"-s", std::to_string(length), "-S"});
    }
    const UniqueFd input(
        options.positional.empty() ? dup(STDIN_FILENO) : open(options.positional[0].c_str(), O_RDONLY | O_CLOEXEC));
    if (!input)
        return tool_error(
            "pv", reason, (options.positional.empty() ? "stdin" : options.positional[0]) + ": " + strerror(errno));
    if (offset != 0 && lseek(input.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return tool_error("pv", reason, std::string("cannot seek: ") + strerror(errno));

    // A pipe as wide as the camera's dd blocks: dd then writes whole mebibytes, not 64 KiB pieces.
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

    std::vector<char*> argv = {const_cast<char*>(real_pv)};
    for (std::string& a : forwarded)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    pid_t child = -1;
    const int error = posix_spawn(&child, real_pv, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return tool_error("pv", reason, std::string("cannot start pv: ") + strerror(error));
    const int status = wait_for(child);
    if (status != 0)
        reason = "pv exited with " + std::to_string(status);
    return status;
}
