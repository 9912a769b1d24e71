/*
 * Checks that sys_console_log prints the tag, a colon, the formatted text and a trailing blank
 * before the newline, returns 0, and cuts longer text to 1023 characters: 2000 x's come out as
 * 1023.
 */
#include "sys_console_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SysConsoleLog, PrintsTagTextAndTrailingBlank)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(sys_console_log(3, 4, "PREF", "%s: %s(%d) > %s", "pref", "pref_load", 42, "done"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PREF: pref: pref_load(42) > done \n");
}

TEST(SysConsoleLog, CutsTheTextAt1023Characters)
{
    const std::string long_text(2000, 'x');
    testing::internal::CaptureStdout();
    sys_console_log(0, 0, "SYS_DFMS", "%s", long_text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SYS_DFMS: " + std::string(1023, 'x') + " \n");
}

}  // namespace
