// Runs inside a fresh camera root: the windows are the root's /dev/mem.
#include "pref_accessors.h"

#include <gtest/gtest.h>

#include "window_test_support.h"

#include <cstring>
#include <string>
#include <vector>

#include "pref_catalogue.h"
#include "pref_record.h"

namespace {

// Five bytes start at odd offset 513, so every read below is unaligned. pref_get_short at 514
// joins 0x34 and 0x12 low byte first into 0x1234, and pref_get_long at 514 joins 34 12 78 56 into
// 0x56781234.
TEST(PrefAccessors, ReadLittleEndianValuesAtAnyOffset)
{
    unsigned char* w = window_of(3);
    ASSERT_NE(w, nullptr);
    const unsigned char bytes[] = {0xFF, 0x34, 0x12, 0x78, 0x56};
    memcpy(w + 513, bytes, sizeof bytes);
    EXPECT_EQ(pref_get_byte(3, 513), 255u) << "a byte of 0xFF is 255, not -1";
    EXPECT_EQ(pref_get_short(3, 514), 0x1234u);
    EXPECT_EQ(pref_get_long(3, 514), 0x56781234u);
    unsigned char out[5] = {};
    EXPECT_EQ(pref_get_bytes(3, 513, out, 5), 5u);
    EXPECT_EQ(memcmp(out, bytes, 5), 0);
}

TEST(PrefAccessors, WritesReturnTheirWidthAndTouchOnlyTheirBytes)
{
    unsigned char* w = window_of(4);
    // The 0xAA fill marks the neighbours, so a write that spills a byte shows up at 512 or 515.
    memset(w + 512, 0xAA, 16);
    EXPECT_EQ(pref_set_short(4, 513, 0xBEEF), 2);
    EXPECT_EQ(w[512], 0xAA);
    EXPECT_EQ(w[513], 0xEF);
    EXPECT_EQ(w[514], 0xBE);
    EXPECT_EQ(w[515], 0xAA);
    EXPECT_EQ(pref_set_byte(4, 520, 0x7F), 1);
    // 0x01020304 at 521 is laid out low byte first: 0x04 lands at 521 and 0x01 at 524.
    EXPECT_EQ(pref_set_long(4, 521, 0x01020304), 4);
    EXPECT_EQ(w[521], 0x04);
    EXPECT_EQ(w[524], 0x01);
    const char text[] = "camera";
    // sizeof text counts the NUL, so seven bytes are written and EXPECT_STREQ finds the string
    // ended.
    EXPECT_EQ(pref_set_bytes(4, 600, text, sizeof text), sizeof text);
    EXPECT_STREQ(reinterpret_cast<const char*>(w + 600), "camera");
}

// Id 11 counts as bad here. Each call returns zero or null, prints nothing, and leaves size at 77.
// Id 9 then fills size with its window length.
TEST(PrefAccessors, BadIdsFailSilently)
{
    uint32_t size = 77;
    unsigned char buffer[4];
    testing::internal::CaptureStdout();
    EXPECT_EQ(pref_get_addr(11, &size), nullptr);
    EXPECT_EQ(pref_get_byte(11, 512), 0u);
    EXPECT_EQ(pref_get_bytes(11, 512, buffer, 4), 0u);
    EXPECT_EQ(pref_set_long(11, 512, 1), 0);
    EXPECT_EQ(pref_set_bytes(11, 512, buffer, 4), 0u);
    EXPECT_EQ(pref_dump(11), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(size, 77u);
    EXPECT_NE(pref_get_addr(9, &size), nullptr);
    EXPECT_EQ(size, 5246976u);
}

// With /dev/mem renamed, the window cannot be mapped. Each operation then returns 0 and prints the
// mmap failure followed by its own name. The message appears twice, so the second call tries the
// mapping again.
TEST(PrefAccessors, NullWindowIsReportedInTheOperationsName)
{
    ASSERT_EQ(rename("/dev/mem", "/dev/mem.away"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pref_get_long(2, 512), 0u);
    EXPECT_EQ(pref_set_byte(2, 512, 1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rename("/dev/mem.away", "/dev/mem"), 0);
    EXPECT_EQ(out,
        "mmap fail. 2\npref_get_long: pref_data(2) is null \nmmap fail. 2\npref_set_byte: pref_data(2) is null \n");
}

// Record 2 is 2560 bytes (0xA00), so the dump has 2560 / 16 = 160 lines, and the last one starts
// at 0x9f0.
TEST(PrefAccessors, DumpPrintsTheWholeRecordSixteenBytesALine)
{
    unsigned char* w = window_of(2);
    uint32_t size = 0;
    memcpy(w, pref_get_default(2, &size), size);
    stamp_record(2, w);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pref_dump(2), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 160u);
    char first[128];
    // Bytes 4 to 7 are taken from the window instead of being written out. The bytes "00 0a" at 8
    // and 9 are the size 0xA00, low byte first.
    snprintf(first, sizeof first, "[00000000]  33 00 33 00 %02x %02x %02x %02x 00 0a 00 00 00 00 00 00  \n", w[4], w[5],
        w[6], w[7]);
    EXPECT_EQ(out.substr(0, strlen(first)), first);
    EXPECT_NE(out.find("[000009f0]  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  \n"), std::string::npos);
}

}  // namespace
