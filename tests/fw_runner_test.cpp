// Runs inside a fresh camera root: the command runner, the upgrade log in /upgrade.txt and
// the upgrade-error picture on the camera's display.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "fw_upgrade_log.h"
#include "package_test_support.h"

namespace {

// The upgrade log that write_log, print_log and run_cmd append to.
constexpr char ram_log[] = "/upgrade.txt";
// Record of the commands run and device requests made in the camera root, searched to see what a
// child did.
constexpr char journal[] = "/var/log/camsim/journal";

struct child_outcome {
    bool idles = false;  // still running long after it showed the upgrade-error picture
    // Exit code, or 128 plus the signal for a child ended by one. It stays -1 when this helper
    // killed the child or the deadline passed first.
    int exit_status = -1;
    std::string err;
};

// Runs `action` in a child with standard error in a file. A child that shows the upgrade-error
// picture and is still running a while later idles; it is then stopped.
child_outcome run_in_child(const std::function<int()>& action)
{
    const std::string err_path = "/tmp/child-stderr";
    const size_t journal_before = read_text(journal).size();
    const pid_t child = fork();
    // The child sends stderr to a file so the parent can read what was written before the kill.
    // _exit skips the exit-time cleanup inherited from the test process.
    if (child == 0) {
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        _exit(action());
    }
    child_outcome outcome;
    // If the child neither exits nor asks for the picture within ten seconds, the loop ends and
    // the outcome keeps its defaults.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Only journal text written after the fork is searched, so an earlier child's picture
        // request does not count.
        if (read_text(journal).find("fb0: request", journal_before) != std::string::npos) {
            // A child still running 300 ms after asking for the picture counts as idling; it is
            // then killed and reaped.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            outcome.idles = waitpid(child, &status, WNOHANG) == 0;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.err = read_text(err_path);
    return outcome;
}

// The log's lines with their time prefixes checked and taken off.
std::string log_without_prefixes(const std::string& text)
{
    // Matches a month abbreviation, day and time followed by " : " at the start of each line, and
    // keeps the newline through $1. A malformed prefix stays in place and fails the comparison.
    static const std::regex prefix(
        R"((^|\n)(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] : )");
    return std::regex_replace(text, prefix, "$1");
}

class FwRunner : public testing::Test {
protected:
    void SetUp() override
    {
        remove(ram_log);
        // The picture file is 1382400 bytes of a known pattern, so the same bytes can be looked
        // for in display memory.
        write_bytes("/fw_gui_upgrade_error.raw", patterned_image(1382400, 7));
        if (access("/dev/fb0", F_OK) != 0)
            write_text("/dev/fb0", "");
    }
};

TEST_F(FwRunner, EchoesLogsAndRunsACommand)
{
    // run_cmd formats its arguments like printf; a zero result becomes exit code 0.
    const child_outcome r = run_in_child([] { return run_cmd("echo %s > /tmp/ran", "made") == 0 ? 0 : 1; });
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(r.idles);
    // The command is echoed to stderr after an empty line, with set -o pipefail in front. The log
    // gets the same line with a time prefix.
    EXPECT_EQ(r.err, "\n$ set -o pipefail;echo made > /tmp/ran\n");
    EXPECT_EQ(read_text("/tmp/ran"), "made\n");
    EXPECT_EQ(log_without_prefixes(read_text(ram_log)), "$ set -o pipefail;echo made > /tmp/ran\n");
    EXPECT_NE(read_text(journal).find("system: set -o pipefail;echo made > /tmp/ran"), std::string::npos);
}

TEST_F(FwRunner, FailingCommandShowsTheUpgradeErrorAndIdles)
{
    const child_outcome r = run_in_child([] {
        // With pipefail, the failing first command fails the whole pipeline even though true ends
        // it.
        run_cmd("%s | true", "false");
        return 0;
    });
    EXPECT_TRUE(r.idles) << "a failed pipeline never returns and never reboots";
    // errno is 0 after the failed command, so the error line reads Success.
    EXPECT_EQ(r.err,
        "\n$ set -o pipefail;false | true\n"
        "Error: set -o pipefail;false | true \n"
        "       Success (error 0)\n");
    EXPECT_EQ(log_without_prefixes(read_text(ram_log)), "$ set -o pipefail;false | true\n");
    // The picture landed in display memory.
    const bytes shown = [] {
        bytes b(1382400);
        // The picture is read back from /dev/mem at physical address 0x96000000.
        const int fd = open("/dev/mem", O_RDONLY);
        EXPECT_EQ(pread(fd, b.data(), b.size(), 0x96000000), ssize_t(b.size()));
        close(fd);
        return b;
    }();
    EXPECT_EQ(shown, patterned_image(1382400, 7));
    // No reboot is requested at any point.
    EXPECT_EQ(read_text(journal).find("reboot"), std::string::npos);
}

TEST_F(FwRunner, StaleErrnoNeverTurnsAFailureIntoSuccess)
{
    const child_outcome stale = run_in_child([] {
        // A leftover errno must not make the failed command look like one whose status could not
        // be collected.
        errno = ECHILD;
        run_cmd("false");
        return 0;
    });
    EXPECT_TRUE(stale.idles);

    // When the shell's status cannot be collected at all, the failure is not the command's.
    const child_outcome ignored = run_in_child([] {
        // With SIGCHLD ignored, the shell's status cannot be waited for. run_cmd then returns 0
        // for true and does not show the picture.
        signal(SIGCHLD, SIG_IGN);
        return run_cmd("true");
    });
    EXPECT_EQ(ignored.exit_status, 0);
    EXPECT_FALSE(ignored.idles);
}

TEST_F(FwRunner, CommandThatDoesNotFitIsRefusedNotRunCut)
{
    // 16 characters of "set -o pipefail;" leave 1007 for the command and the terminator.
    const std::string head = "touch /tmp/too-long #";
    // Exactly 1007 characters: with the prefix that makes 1023, and the terminator fills the 1024
    // bytes.
    const std::string fits = head + std::string(1007 - head.size(), 'x');
    const child_outcome ok = run_in_child([&] { return run_cmd("%s", fits.c_str()); });
    EXPECT_EQ(ok.exit_status, 0);
    EXPECT_EQ(access("/tmp/too-long", F_OK), 0);
    ASSERT_EQ(remove("/tmp/too-long"), 0);
    remove(ram_log);

    const std::string too_long = fits + "x";
    // One character more is refused with E2BIG. The cut text is echoed and logged but never run,
    // and the picture is shown.
    const child_outcome refused = run_in_child([&] { return run_cmd("%s", too_long.c_str()); });
    EXPECT_TRUE(refused.idles);
    EXPECT_NE(access("/tmp/too-long", F_OK), 0) << "the cut command must not run";
    // What is echoed is the prefix followed by the first 1007 characters of the command.
    const std::string cut = "set -o pipefail;" + too_long.substr(0, 1007);
    EXPECT_EQ(refused.err,
        "\n$ " + cut + "\nError: " + cut + " \n       " + strerror(E2BIG) + " (error " + std::to_string(E2BIG) + ")\n");
    EXPECT_EQ(log_without_prefixes(read_text(ram_log)), "$ " + cut + "\n");
}

TEST_F(FwRunner, LogLinesCarryTheTimePrefixAndPrintLogEchoes)
{
    testing::internal::CaptureStderr();
    // write_log writes only to the log; print_log also echoes its text unchanged to stderr.
    EXPECT_EQ(write_log("only in the log %d\n", 1), 0);
    EXPECT_EQ(print_log("also on the console %s\n", "too"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "also on the console too\n");
    const std::string log = read_text(ram_log);
    EXPECT_EQ(log_without_prefixes(log), "only in the log 1\nalso on the console too\n");
    char month[4];
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    strftime(month, sizeof month, "%b", &local);
    // The prefix begins with the local month abbreviation. "Mon DD HH:MM:SS" takes 15 characters,
    // so the " : " separator starts at byte 15.
    EXPECT_EQ(log.substr(0, 4), std::string(month) + " ");
    EXPECT_EQ(log.substr(15, 3), " : ");

    // A message longer than its buffer is cut, never overrun.
    remove(ram_log);
    const std::string long_text(5000, 'm');
    EXPECT_EQ(write_log("%s", long_text.c_str()), 0);
    // Only the first 2047 characters of the message reach the log.
    EXPECT_EQ(log_without_prefixes(read_text(ram_log)), long_text.substr(0, 2047));
}

}  // namespace
