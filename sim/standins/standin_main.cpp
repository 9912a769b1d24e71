// camsim-standin: the camera's stand-in tools, chosen by the name the program is called by.
// Journal: "tool: <name> <arguments> -> 0" or "-> failed: <reason>".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "standin.h"
#include "unique_fd.h"

namespace {

// Each entry pairs a tool's name with the function that imitates it. main scans the entries in
// order and runs the first one whose name matches the invoked name.
constexpr standin_tool tools[] = {
    {"flash_erase", run_flash_erase},
    {"nandwrite", run_nandwrite},
    {"nanddump", run_nanddump},
    {"ubiattach", run_ubiattach},
    {"ubidetach", run_ubidetach},
    {"ubiformat", run_ubiformat},
    {"ubimkvol", run_ubimkvol},
    {"mount", run_mount},
    {"umount", run_umount},
    {"mdev", run_mdev},
    {"reboot", run_reboot},
    {"micom_updater", run_micom_updater},
    {"pv", run_pv},
};

constexpr char journal_path[] = "/var/log/camsim/journal";
constexpr char fail_directory[] = "/.camsim/fail/";

// Opens the journal in append mode for each line and creates it if it is absent. A failed open or
// write is ignored, so journaling never changes a tool's exit status.
void journal(const std::string& name, const standin_arguments& arguments, const std::string& result)
{
    std::string line = "tool: " + name;
    for (const std::string& a : arguments)
        line += " " + a;
    line += " -> " + result + "\n";
    const UniqueFd fd(open(journal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd)
        (void)!write(fd.get(), line.data(), line.size());
}

// A test tells a tool to fail with /.camsim/fail/<tool>: empty, every call fails; a number K,
// the next K calls succeed first.
bool told_to_fail(const std::string& name)
{
    const std::string marker = fail_directory + name;
    std::vector<unsigned char> text;
    if (!read_whole_file(marker, text))
        return false;
    uint64_t successes_left = 0;
    const std::string count(text.begin(), text.end());
    // A marker that is empty, is not a number, or reads 0 fails every call. With K=3, the file is
    // rewritten to 2 and this call succeeds. After three such calls it holds 0, and every later
    // call fails.
    if (!parse_number(count.substr(0, count.find('\n')), successes_left) || successes_left == 0)
        return true;
    const std::string rest = std::to_string(successes_left - 1) + "\n";
    UniqueFd fd(open(marker.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd)
        (void)!write(fd.get(), rest.data(), rest.size());
    return false;
}

std::string base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// Prints the error on standard error and stores the text in reason, which main writes to the
// journal. Callers return its 1 as the tool's exit status.
int tool_error(const char* tool, std::string& reason, const std::string& text)
{
    fprintf(stderr, "%s: error!: %s\n", tool, text.c_str());
    reason = text;
    return 1;
}

int main(int argc, char** argv)
{
    // The tool is chosen by the last component of argv[0], so a path such as /sbin/nandwrite runs
    // run_nandwrite.
    const std::string name = base_name(argv[0]);
    const standin_arguments arguments(argv + 1, argv + argc);
    for (const standin_tool& tool : tools) {
        if (name != tool.name)
            continue;
        if (told_to_fail(name)) {
            journal(name, arguments, "failed: told to fail");
            fprintf(stderr, "%s: error!: told to fail by the simulation\n", tool.name);
            return 1;
        }
        std::string reason;
        // The journal line goes first: a tool may end the camera's run (reboot).
        if (name == "reboot")
            journal(name, arguments, "0");
        const int status = tool.run(arguments, reason);
        if (name != "reboot")
            journal(name, arguments, status == 0 ? "0" : "failed: " + reason);
        return status;
    }
    // 127 is the shell's usual "command not found" status.
    fprintf(stderr, "camsim-standin: no stand-in is called %s\n", name.c_str());
    return 127;
}
