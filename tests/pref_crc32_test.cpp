#include "pref_crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Bit-at-a-time CRC-32/ISO-HDLC, independent of the tables under test.
uint32_t reference_crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

TEST(PrefCrc32, GivesTheStandardCheckValues)
{
    EXPECT_EQ(pref_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(pref_crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(pref_crc32("", 0), 0u);
    EXPECT_EQ(pref_crc32(nullptr, 0), 0u);
}

TEST(PrefCrc32, TableIsTheReflectedStandardTable)
{
    EXPECT_EQ(crc32_tab[0], 0u);
    EXPECT_EQ(crc32_tab[1], 0x77073096u);
    EXPECT_EQ(crc32_tab[255], 0x2D02EF8Du);
    for (unsigned n = 0; n < 256; ++n) {
        const unsigned char byte = static_cast<unsigned char>(n);
        // The CRC of one byte with neither initial value nor final XOR is its table entry.
        uint32_t c = byte;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(crc32_tab[n], c) << n;
    }
}

// Every length from 0 to 300 at every alignment covers the head, the sixteen-byte blocks and
// the tail of the sliced loop.
TEST(PrefCrc32, AgreesWithReferenceForEveryLengthAndAlignment)
{
    std::mt19937 random(7);
    std::vector<unsigned char> buffer(320);
    for (auto& b : buffer)
        b = static_cast<unsigned char>(random());
    for (size_t align = 0; align < 16; ++align)
        for (size_t length = 0; length + align <= 300; ++length)
            ASSERT_EQ(pref_crc32(buffer.data() + align, length), reference_crc32(buffer.data() + align, length))
                << "align " << align << " length " << length;
}

// Long bodies are covered in four interleaved quarters that are joined at the end.
TEST(PrefCrc32, AgreesWithReferenceAroundTheLongBodyPath)
{
    std::vector<unsigned char> buffer(70000);
    std::mt19937 random(3);
    for (auto& b : buffer)
        b = static_cast<unsigned char>(random());
    for (size_t length : {4088, 4095, 4096, 4097, 4103, 4127, 8192, 65537, 70000})
        for (size_t align : {0, 1, 5}) {
            if (length + align > buffer.size())
                continue;
            ASSERT_EQ(pref_crc32(buffer.data() + align, length), reference_crc32(buffer.data() + align, length))
                << length << " at " << align;
        }
}

TEST(PrefCrc32, AgreesWithZlibOnRandomBuffers)
{
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        std::vector<unsigned char> buffer(random() % 70000);
        for (auto& b : buffer)
            b = static_cast<unsigned char>(random());
#ifdef HAVE_ZLIB
        const uint32_t expected = static_cast<uint32_t>(crc32(0L, buffer.data(), static_cast<uInt>(buffer.size())));
#else
        const uint32_t expected = reference_crc32(buffer.data(), buffer.size());
#endif
        ASSERT_EQ(pref_crc32(buffer.data(), buffer.size()), expected) << buffer.size();
    }
}

}  // namespace
