// Runs inside a fresh camera root: the defect list and the table live in the RAM windows of
// "adj_dpc" and "adj_dpc2".
#include "mv4_dpc_table.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "defect_list.h"
#include "dfms_adjdata.h"
#include "pref_accessors.h"
#include "pref_shm.h"

namespace {

// The items straight from their windows, without the adjustment layer's console lines.
unsigned char* item(unsigned pref_id, uint32_t offset)
{
    uint32_t size = 0;
    // pref_get_addr gives the start of the item's RAM window, or null when there is none; the
    // item's data starts PREF_HEADER_SIZE bytes in, behind the record header, so offsets here
    // count from the data.
    auto* window = static_cast<unsigned char*>(pref_get_addr(pref_id, &size));
    return window == nullptr ? nullptr : window + PREF_HEADER_SIZE + offset;
}

uint32_t* table()
{
    // Item 10 holds DPC2_HEADER_DATA from its first data byte, read as 32-bit words: words 0 to 19
    // are the head, the code stream starts at word 20, and a trailer word follows the stream.
    return reinterpret_cast<uint32_t*>(item(10, 0));
}

void put_list(const std::vector<unsigned char>& list)
{
    // DPC_DMF_DATA, the defect list, lies 0x33DD00 bytes into the data of item 9, where the
    // conversion reads it.
    unsigned char* item_address = item(9, 0x33DD00);
    // ASSERT_* returns only from this helper, so when the window is missing or the list has the
    // wrong size nothing is copied, though the calling test goes on; the size check keeps memcpy
    // inside the item.
    ASSERT_NE(item_address, nullptr);
    ASSERT_EQ(list.size(), defect_list_size);
    memcpy(item_address, list.data(), list.size());
}

struct conversion {
    std::string console;
    uint32_t size = 0;
    uint32_t count = 0;
};

conversion convert()
{
    conversion c;
    // The core prints to stdout; without_line_numbers turns each source line number into N, so
    // expected lines read DpcRemapMV4Core():N.
    testing::internal::CaptureStdout();
    DpcRemapMV4Core(table(), &c.size, &c.count);
    c.console = without_line_numbers(testing::internal::GetCapturedStdout());
    return c;
}

std::vector<uint32_t> words(size_t first, size_t count)
{
    const uint32_t* t = table();
    return std::vector<uint32_t>(t + first, t + first + count);
}

// Pads an expected stream with all-ones fill words up to total: {0x0040101F} with total 8 becomes
// that code followed by seven 0xFFFFFFFF.
std::vector<uint32_t> with_fill(std::vector<uint32_t> stream, size_t total)
{
    stream.resize(total, 0xFFFFFFFFu);
    return stream;
}

class Mv4Table : public testing::Test {
protected:
    // Each test starts with the first 1048572 bytes of the item set to 0xA5, so a word the
    // conversion leaves alone reads 0xA5A5A5A5.
    void SetUp() override { memset(table(), 0xA5, 1048572); }
};

TEST_F(Mv4Table, NoAcceptedDefectsGivesEightFillWords)
{
    // Row 100, row 370 and columns 87 and 6424 of row 368 yield no accepted defect, as the zero
    // count shows.
    put_list(build_defect_list({{100, {500}}, {370, {500}}, {368, {87, 6424}}}));
    const conversion c = convert();
    // With no defects the stream is eight fill words, and size counts the head and the stream: (20
    // + 8) * 4 = 112 bytes.
    EXPECT_EQ(c.size, 112u);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(words(0, 20),
        (std::vector<uint32_t>{2, 0x10654321, 0x02000D0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(words(20, 8), with_fill({}, 8));
    // The trailer sits at word 4 * word 0 + 20 = 28 and holds word 0 plus the count in word 5: 2 +
    // 0 = 2.
    EXPECT_EQ(words(28, 1), std::vector<uint32_t>{2});
    EXPECT_EQ(words(29, 1), std::vector<uint32_t>{0xA5A5A5A5u}) << "words behind the trailer stay";
}

TEST_F(Mv4Table, OneDefectAtRow368Column100)
{
    put_list(build_defect_list({{368, {100}}}));
    const conversion c = convert();
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.size, 112u);
    // One code fills the first stream word and the other seven stay fill, so word 0 stays 8 / 4 =
    // 2 and the size stays 112.
    EXPECT_EQ(words(20, 8), with_fill({0x0040101F}, 8));
    const uint32_t* t = table();
    EXPECT_EQ(t[0], 2u);
    EXPECT_EQ(t[5], 1u);
    EXPECT_EQ(t[6], 1u);
    EXPECT_EQ(t[28], 3u);
}

TEST_F(Mv4Table, MixedRowsKeepListOrderAndDropOutsideColumns)
{
    // Four of the seven listed columns are accepted, and their codes fill three stream words in
    // list order.
    put_list(build_defect_list({{368, {100, 50, 200}}, {369, {6423, 6424}}, {370, {500}}, {372, {88}}}));
    const conversion c = convert();
    EXPECT_EQ(c.count, 4u);
    EXPECT_EQ(words(20, 8), with_fill({0x00401010, 0x72002393, 0x300480E9}, 8));
    EXPECT_EQ(table()[28], 2u + 4u);
}

TEST_F(Mv4Table, ConsoleShowsEveryAcceptedRowAndOnlyThose)
{
    put_list(build_defect_list({{371, {100}}, {374, {200}}}));  // both rows skipped
    const conversion c = convert();
    EXPECT_EQ(c.count, 0u);
    // An empty result from first_line_difference means the captured console matches
    // mv4_core_lines() line by line, so the skipped rows 371 and 374 add no lines.
    EXPECT_EQ(first_line_difference(c.console, mv4_core_lines()), "");
}

TEST_F(Mv4Table, EachConsoleLineCarriesTheSourceLineOfItsOwnStatement)
{
    put_list(build_defect_list({{368, {100}}}));
    uint32_t size = 0;
    uint32_t count = 0;
    testing::internal::CaptureStdout();
    DpcRemapMV4Core(table(), &size, &count);
    // The line numbers are kept here because they are what this test checks.
    const std::vector<std::string> lines = console_lines(testing::internal::GetCapturedStdout());

    // The source line of every generator line; the "y=" rows come from one statement.
    static const std::regex prefix(R"(IPC \[DpcRemapMV4Core\(\):([1-9][0-9]*)\] (y=)?.*\n)");
    // statement_lines keeps repeats so that every non-row line is counted; row_lines collapses the
    // rows to distinct numbers.
    std::vector<int> statement_lines;
    std::set<int> row_lines;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, prefix))
            continue;
        if (m[2].matched)
            row_lines.insert(std::stoi(m[1].str()));
        else
            statement_lines.push_back(std::stoi(m[1].str()));
    }
    EXPECT_EQ(row_lines.size(), 1u);
    ASSERT_EQ(statement_lines.size(), 6u);  // entry, four markers, end
    // Seven distinct numbers from six statement lines plus the row number mean that no two of
    // these statements report the same source line.
    std::set<int> distinct(statement_lines.begin(), statement_lines.end());
    distinct.insert(row_lines.begin(), row_lines.end());
    EXPECT_EQ(distinct.size(), 7u) << "the entry, the rows, the four markers and the end are seven statements";
}

TEST_F(Mv4Table, StreamGrowsInGroupsOfEightWords)
{
    // 40 defects on one row: 27 + 39 * 14 = 573 bits (17 words and 29 bits); eight fill codes
    // reach 21 words and 29 bits, and four more close word 24, a multiple of eight.
    std::vector<uint16_t> columns;
    // Forty adjacent columns, 1000 to 1039, on row 400.
    for (uint16_t c = 1000; c < 1040; ++c)
        columns.push_back(c);
    put_list(build_defect_list({{400, columns}}));
    const conversion c = convert();
    EXPECT_EQ(c.count, 40u);
    // Word 0 is the stream length in words divided by four: 24 / 4 = 6.
    EXPECT_EQ(table()[0], 24u / 4);
    // (24 stream words + 20 head words) * 4 = 176 bytes.
    EXPECT_EQ(c.size, (24u + 20u) * 4);
    // The trailer at 20 + 24 = 44, which is also 4 * 6 + 20, holds 6 + 40 = 46.
    EXPECT_EQ(table()[20 + 24], 6u + 40u);
}

TEST_F(Mv4Table, ListIndexingOutsideItsItemLeavesTheTableAsItWas)
{
    std::vector<unsigned char> list = build_defect_list({{368, {100}}});
    set_row_start(list, 369, 304996 + 1);  // one column past the end of DPC_DMF_DATA
    set_row_start(list, 370, 304996 + 1);
    put_list(list);
    // A snapshot of the first 64 words, which a refused conversion must leave as they were.
    const std::vector<uint32_t> before = words(0, 64);
    const conversion c = convert();
    EXPECT_EQ(words(0, 64), before);
    EXPECT_EQ(c.size, 0u);
    // A row's columns run from its own start to one before the next row's start: row 369 starting
    // at 304997 gives row 368 the range 8066..304996, one past the last index 304995.
    EXPECT_NE(c.console.find("IPC [DpcRemapMV4Core():N] defect list row 368 indexes columns 8066..304996 outside "
                             "DPC_DMF_DATA (0..304995); table left as it was\n"),
        std::string::npos)
        << c.console;

    list = build_defect_list({});
    // A start of -5 is caught in an otherwise empty list as well; the message shows row 501 still
    // starting at 8066.
    set_row_start(list, 500, -5);
    put_list(list);
    EXPECT_NE(convert().console.find("defect list row 500 indexes columns -5..8065 outside"), std::string::npos);
    // With row 500 back at 8066, the bad start moves to row 600, whose range ends one before row
    // 601's start of 9000.
    set_row_start(list, 500, 8066);
    set_row_start(list, 600, -5);
    set_row_start(list, 601, 9000);
    put_list(list);
    EXPECT_NE(convert().console.find("defect list row 600 indexes columns -5..8999 outside"), std::string::npos);
    EXPECT_EQ(words(0, 64), before);
}

TEST_F(Mv4Table, ListTooLargeForTheTableLeavesItAsItWas)
{
    // Every accepted row names the same 2000 columns: far more codes than the table holds.
    std::vector<unsigned char> list = build_defect_list({{0, std::vector<uint16_t>(2000, 1000)}});
    // Every row from 368 to 4032 first starts at the list's first column index, so a row that is
    // not set again below spans no columns.
    for (int y = 368; y <= 4032; ++y)
        set_row_start(list, y, defect_list_first_column_index + (y % 2 == 0 ? 0 : 0));
    // Each even row from 368 to 4030 then begins at the first column index and the odd row after
    // it begins 2000 past that, so every even row spans the 2000 entries of column 1000.
    for (int y = 368; y < 4032; y += 2) {
        set_row_start(list, y, defect_list_first_column_index);
        set_row_start(list, y + 1, defect_list_first_column_index + 2000);
    }
    put_list(list);
    const std::vector<uint32_t> before = words(0, 64);
    const conversion c = convert();
    EXPECT_EQ(words(0, 64), before);
    // The refusal names DPC2_HEADER_DATA's capacity, and the 64 words stay as they were.
    EXPECT_NE(c.console.find("DPC2_HEADER_DATA holds 262143; table left as it was\n"), std::string::npos) << c.console;
}

TEST_F(Mv4Table, MissingDefectListLeavesTheTableAsItWas)
{
    uint32_t* t = table();
    const std::vector<uint32_t> before = words(0, 64);
    // With item 9's shared memory deleted and /dev/mem moved aside, the conversion cannot reach
    // the defect list.
    pref_delete_shm(9);
    ASSERT_EQ(rename("/dev/mem", "/dev/mem.away"), 0);
    uint32_t size = 0;
    uint32_t count = 0;
    testing::internal::CaptureStdout();
    DpcRemapMV4Core(t, &size, &count);
    const std::string out = without_line_numbers(testing::internal::GetCapturedStdout());
    // /dev/mem is put back before the checks, so a failing check still leaves the root whole for
    // later tests.
    ASSERT_EQ(rename("/dev/mem.away", "/dev/mem"), 0);
    EXPECT_EQ(words(0, 64), before);
    EXPECT_NE(
        out.find("IPC [DpcRemapMV4Core():N] no defect list (DPC_DMF_DATA), table left as it was\n"), std::string::npos)
        << out;
}

TEST_F(Mv4Table, NoOutputBlockWritesNothing)
{
    uint32_t size = 7;
    uint32_t count = 7;
    testing::internal::CaptureStdout();
    DpcRemapMV4Core(nullptr, &size, &count);
    // With no output block, the core prints its entry line and a fail line and leaves size as it
    // was.
    EXPECT_EQ(without_line_numbers(testing::internal::GetCapturedStdout()),
        "IPC [DpcRemapMV4Core():N] DpcCropForMV4 core \nIPC [DpcRemapMV4Core():N] DpcCropForMV4 core fail\n");
    EXPECT_EQ(size, 7u);
}

// The already-converted test runs once per process, so each case runs in a child of its own.
std::string first_update_in_child(const std::function<void()>& prepare)
{
    // The child writes its console into the pipe, and the parent reads the pipe to the end.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // prepare runs in the child, so its edits reach the already-converted test; the window is
        // shared, so the parent sees afterwards what the child wrote.
        prepare();
        // Flushing before dup2 keeps anything that prepare printed out of the pipe.
        fflush(stdout);
        dup2(pipe_fds[1], 1);
        DpcRemapMV4ForFwUpdate(table());
        fflush(stdout);
        // _exit ends the child without running atexit handlers or static destructors, so only the
        // parent finishes the test.
        _exit(0);
    }
    // The parent closes its write end so that read returns 0 once the child has exited.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return without_line_numbers(out);
}

TEST_F(Mv4Table, ConvertedTableIsLeftAlone)
{
    put_list(build_defect_list({{368, {100}}}));
    // The parent converts first, so the child sees a converted table.
    convert();
    const std::vector<uint32_t> before = words(0, 64);
    const std::string out = first_update_in_child([] {});
    // Word 0 of 2 plus a count of 1 equals the trailer 3, so the table counts as converted and
    // only these two lines appear.
    EXPECT_EQ(out,
        "IPC [DpcRemapMV4ForFwUpdate():N] DpcCropForMV4 For FW Update \n"
        "IPC [DpcRemapMV4ForFwUpdate():N] piMv4[0] = 2, piMv4[5] = 1, plus = 3, checksum = 3 \n");
    EXPECT_EQ(words(0, 64), before);
}

TEST_F(Mv4Table, TableWithoutDefectsIsRebuilt)
{
    put_list(build_defect_list({}));
    convert();
    const std::string out = first_update_in_child([] {});
    // With no defects word 5 is 0, and although plus equals the checksum the table is rebuilt, as
    // the core's lines after the test show.
    EXPECT_EQ(first_line_difference(out,
                  ipc_line("DpcRemapMV4ForFwUpdate", "DpcCropForMV4 For FW Update \n") +
                      ipc_line("DpcRemapMV4ForFwUpdate", "piMv4[0] = 2, piMv4[5] = 0, plus = 2, checksum = 2 \n") +
                      mv4_core_lines()),
        "");
}

TEST_F(Mv4Table, TrailerIndexPastTheItemCountsAsNotConverted)
{
    put_list(build_defect_list({{368, {100}}}));
    const std::string out = first_update_in_child([] {
        uint32_t* t = table();
        t[0] = 0x40000000;  // trailer index 4 * word 0 + 20 lies far outside the item
        t[5] = 1;
    });
    // The checksum read for the out-of-range trailer is 0, unlike plus, which is 0x40000000 + 1,
    // so the core runs again.
    EXPECT_EQ(first_line_difference(out,
                  ipc_line("DpcRemapMV4ForFwUpdate", "DpcCropForMV4 For FW Update \n") +
                      ipc_line("DpcRemapMV4ForFwUpdate",
                          "piMv4[0] = 1073741824, piMv4[5] = 1, plus = 1073741825, checksum = 0 \n") +
                      mv4_core_lines()),
        "");
    // The rebuild wrote the single code for row 368, column 100 to word 20 of the shared window.
    EXPECT_EQ(table()[20], 0x0040101Fu);
}

}  // namespace
