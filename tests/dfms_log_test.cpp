// Runs inside a fresh camera root: the log lives at its real path under /opt/share/dfms.
#include "dfms_console.h"
#include "dfms_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The current log and the previous generation it is renamed to when it fills up.
const std::string log_file = "/opt/share/dfms//dfms.log";
const std::string old_log_file = "/opt/share/dfms//dfms.log.old";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete on return.
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path)
{
    std::error_code error;
    // The error_code overload returns false instead of throwing when the path cannot be examined.
    return fs::exists(path, error);
}

// --- console reports ---

struct console_output {
    std::string out;
    std::string err;
};

// Captures stdout and stderr around one call so a test can check both streams a report reaches.
template <typename Report> console_output capture(Report report)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    report();
    console_output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

TEST(DfmsConsole, InformationIsOneColouredLineOnStandardOutputOnly)
{
    const console_output output =
        capture([] { dfms_report(dfms_severity::information, "dfms_save_adjdata", 812, "saved %s", "adj_dpc2"); });
    // Information goes to stdout only: "SYS_DFMS: dfms_adjdata_handler: ", function and line, the
    // message between a plain colour code and a reset, then " \n".
    EXPECT_EQ(output.out, "SYS_DFMS: dfms_adjdata_handler: dfms_save_adjdata(812) > \x1b[msaved adj_dpc2\x1b[m\n \n");
    EXPECT_EQ(output.err, "");
}

TEST(DfmsConsole, ErrorIsRedAndCopiedToStandardError)
{
    const console_output output =
        capture([] { dfms_report(dfms_severity::error, "dfms_get_adjdata", 97, "invalid id 0x%x", 0); });
    // An error's message is wrapped in red code 31, and a copy tagged "[SYS_DFMS  ]" without
    // function or line goes to stderr.
    EXPECT_EQ(output.out, "SYS_DFMS: dfms_adjdata_handler: dfms_get_adjdata(97) > \x1b[31minvalid id 0x0\x1b[m\n \n");
    EXPECT_EQ(output.err, "[SYS_DFMS  ] \x1b[31minvalid id 0x0\x1b[m\n");
}

int line_of_error_report = 0;
void report_through_macro()
{
    // The expected line is one below this, the DFMS_ERROR line, so the check shows the macro
    // passes the caller's own name and line.
    line_of_error_report = __LINE__ + 1;
    DFMS_ERROR("invalid id");
}

TEST(DfmsConsole, MacrosPassTheCallersFunctionAndLine)
{
    const console_output output = capture(report_through_macro);
    EXPECT_EQ(output.out,
        "SYS_DFMS: dfms_adjdata_handler: report_through_macro(" + std::to_string(line_of_error_report) +
            ") > \x1b[31minvalid id\x1b[m\n \n");
    // A macro with a bare format and no arguments works, and information still writes nothing to
    // stderr.
    EXPECT_EQ(capture([] { DFMS_INFO("no arguments"); }).err, "");
}

TEST(DfmsConsole, OneNewlineOfTheMessageIsDroppedAndLongMessagesAreCut)
{
    // Only one trailing newline is dropped, so "done\n\n" keeps one; colour code plus text is
    // capped at 250 characters, leaving 247 after the 3-character reset and 245 after the
    // 5-character red code, while 244 characters and a newline fit since the newline goes.
    struct {
        dfms_severity severity;
        std::string message;
        std::string shown;
    } const cases[] = {
        {dfms_severity::information, "done\n", "\x1b[mdone\x1b[m\n"},
        {dfms_severity::information, "done\n\n", "\x1b[mdone\n\x1b[m\n"},
        {dfms_severity::error, "", "\x1b[31m\x1b[m\n"},
        {dfms_severity::information, std::string(300, 'i'), "\x1b[m" + std::string(247, 'i') + "\x1b[m\n"},
        {dfms_severity::error, std::string(300, 'e'), "\x1b[31m" + std::string(245, 'e') + "\x1b[m\n"},
        {dfms_severity::error, std::string(244, 'e') + "\n", "\x1b[31m" + std::string(244, 'e') + "\x1b[m\n"},
    };
    for (const auto& c : cases) {
        const console_output output = capture([&] { dfms_report(c.severity, "f", 1, "%s", c.message.c_str()); });
        EXPECT_EQ(output.out, "SYS_DFMS: dfms_adjdata_handler: f(1) > " + c.shown + " \n") << c.message;
    }
}

// --- the log ---

class DfmsLog : public testing::Test {
protected:
    // Removing /opt/share and turning the log on before and after each test keeps a disabled log
    // or a blocking file from reaching other tests.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        std::error_code error;
        fs::remove_all("/opt/share", error);
        dfms_set_log_enable(1);
    }
    // For tests that write a log file themselves before the code under test has made the
    // directory.
    static void make_log_directory() { fs::create_directories("/opt/share/dfms"); }
};

// "YYYYMMDD hh:mm:ss : " of local time, 20 characters.
constexpr size_t stamp_length = 20;

// Turns a stamp back into a time, or -1 if it does not parse; tm_isdst of -1 lets mktime decide
// whether daylight saving applies.
time_t stamp_time(const std::string& stamp)
{
    tm local{};
    if (strptime(stamp.c_str(), "%Y%m%d %H:%M:%S : ", &local) == nullptr)
        return -1;
    local.tm_isdst = -1;
    return mktime(&local);
}

TEST_F(DfmsLog, RecordIsStampedWithLocalTimeAndClosedWithItsResult)
{
    const time_t before = time(nullptr);
    dfms_log_begin("save_adjdata: 0x%llx", 0x856190000033DD00ULL);
    dfms_log_append(", OK \n");
    const time_t after = time(nullptr);

    const std::string log = read_file(log_file);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        log, match, std::regex(R"(([0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} : )save_adjdata: 0x856190000033dd00, OK \n)")))
        << log;
    const time_t stamped = stamp_time(match[1]);
    // The stamp must lie between two clock readings taken around the record, with one second of
    // slack below.
    EXPECT_GE(stamped, before - 1);
    EXPECT_LE(stamped, after);

    struct stat directory;
    ASSERT_EQ(stat("/opt/share/dfms/", &directory), 0);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    // The directory made for the log has mode 0755.
    EXPECT_EQ(directory.st_mode & 07777, 0755u);
}

TEST_F(DfmsLog, AppendCreatesTheDirectoryAndCutsTextAt2047Characters)
{
    // Append alone creates the missing directory.
    dfms_log_append("line of its own \n");
    // A formatted text longer than 2047 characters is cut to 2047.
    dfms_log_append("%s", std::string(3000, 'z').c_str());
    EXPECT_EQ(read_file(log_file), "line of its own \n" + std::string(2047, 'z'));

    dfms_log_begin("%s", std::string(3000, 'y').c_str());
    // The begin record starts after the first line's 17 bytes and the 2047 z's, with its
    // 20-character stamp first; begin adds no newline.
    EXPECT_EQ(read_file(log_file).substr(17 + 2047 + stamp_length), std::string(2047, 'y'));
}

TEST_F(DfmsLog, LogBelowTheLimitIsAppendedTo)
{
    make_log_directory();
    // 262143 bytes is still below the limit, so the text is appended and no .old file appears.
    const std::string almost_full(262143, 'a');
    write_file(log_file, almost_full);
    dfms_log_append("next \n");
    EXPECT_EQ(read_file(log_file), almost_full + "next \n");
    EXPECT_FALSE(exists(old_log_file));
}

TEST_F(DfmsLog, FullLogReplacesThePreviousGenerationBeforeTheWrite)
{
    make_log_directory();
    // At 262144 bytes the log replaces the older generation before writing, so the new log holds
    // only the stamp and "fresh", 25 bytes.
    const std::string full(262144, 'a');
    write_file(log_file, full);
    write_file(old_log_file, "older generation\n");
    dfms_log_begin("fresh");
    EXPECT_EQ(read_file(old_log_file), full);
    const std::string log = read_file(log_file);
    ASSERT_EQ(log.size(), stamp_length + 5);
    EXPECT_NE(stamp_time(log.substr(0, stamp_length)), -1);
    EXPECT_EQ(log.substr(stamp_length), "fresh");
}

TEST_F(DfmsLog, FailedRotationIsReportedAndTheTextStillAppended)
{
    make_log_directory();
    const std::string full(262144, 'a');
    write_file(log_file, full);
    // The rename fails with EISDIR.
    fs::create_directory(old_log_file);  // a file cannot be renamed onto a directory

    testing::internal::CaptureStderr();
    dfms_log_append("kept \n");
    // The failure goes to stderr with strerror's text, and the text is still appended to the full
    // log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("dfms_log: ") + strerror(EISDIR) + "\n");
    EXPECT_EQ(read_file(log_file), full + "kept \n");
}

TEST_F(DfmsLog, DisabledLogWritesNothingAndMakesNoDirectory)
{
    // dfms_set_log_enable returns the state it set.
    EXPECT_EQ(dfms_set_log_enable(0), 0);
    const unsigned char bytes[] = {1, 2, 3};
    dfms_log_begin("save_adjdata: 0x%x", 1);
    dfms_log_append(", OK \n");
    dfms_log_hexdump(bytes, 0, sizeof bytes);
    // While off, neither records nor hex dumps create the directory, but console reports still
    // print.
    EXPECT_FALSE(exists("/opt/share/dfms"));
    EXPECT_NE(capture([] { DFMS_INFO("console still on"); }).out, "");

    EXPECT_EQ(dfms_set_log_enable(1), 1);
    dfms_log_append("on again \n");
    EXPECT_EQ(read_file(log_file), "on again \n");
}

TEST_F(DfmsLog, TextIsDroppedWhenTheDirectoryCannotBeCreated)
{
    // A plain file where the directory should be makes mkdir fail, so both calls drop their text
    // and leave the file untouched.
    write_file("/opt/share", "a plain file\n");
    testing::internal::CaptureStderr();  // mkdir's own complaint
    dfms_log_append("dropped \n");
    dfms_log_begin("dropped too");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file("/opt/share"), "a plain file\n");
}

TEST_F(DfmsLog, HexDumpWritesSixteenBytesALineBehindTheOffset)
{
    std::vector<unsigned char> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Byte 16 differs from its index, so the 17-byte case shows the second line reads from the
    // right place.
    bytes[16] = 0xff;

    // Each line is base plus index as eight hex digits in brackets, two spaces, up to sixteen
    // bytes each followed by a space, then " \n"; a count of 0 writes only " \n".
    struct {
        unsigned base;
        unsigned count;
        std::string dump;
    } const cases[] = {
        {0x100, 17,
            "[00000100]  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  \n"
            "[00000110]  ff  \n"},
        {0x85619000, 16, "[85619000]  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  \n"},
        {0, 0, " \n"},
    };
    for (const auto& c : cases) {
        std::error_code error;
        // Each case starts with no log, so the file holds only its own dump.
        fs::remove(log_file, error);
        dfms_log_hexdump(bytes.data(), c.base, c.count);
        EXPECT_EQ(read_file(log_file), c.dump) << c.count;
    }
}

}  // namespace
