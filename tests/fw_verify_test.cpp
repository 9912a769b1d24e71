// Runs inside a fresh camera root: packages are checked where the camera keeps them.
#include "fw_verify.h"

#include <gtest/gtest.h>

#include <string>

#include "package_test_support.h"

namespace {

struct verdict {
    int result;
    std::string err;
};

// Returns both the result and everything fw_verify_package wrote to stderr.
verdict verify(const std::string& name, const char* project, int check_data)
{
    testing::internal::CaptureStderr();
    const int result = fw_verify_package(name.c_str(), project, check_data);
    return {result, testing::internal::GetCapturedStderr()};
}

// Progress lines are left out: they depend on how fast the file is read.
std::string without_progress(const std::string& text)
{
    std::string out;
    size_t at = 0;
    // Each cut removes 20 characters starting at the tag, the length of "[PROGRESS] : [100] \r".
    for (size_t found; (found = text.find("[PROGRESS] : [", at)) != std::string::npos; at = found + 20)
        out += text.substr(at, found - at);
    return out + text.substr(at);
}

// Image i is size + i bytes long with pattern seed i, so no two images share a length or contents.
std::vector<bytes> images(unsigned count, size_t size = 300)
{
    std::vector<bytes> list;
    for (unsigned i = 0; i < count; ++i)
        list.push_back(patterned_image(size + i, i));
    return list;
}

class FwVerify : public testing::Test {
protected:
    // Packages are looked up in /mnt/mmc, as the paths in the error messages show, so the
    // directory must exist before put writes there.
    void SetUp() override { ASSERT_EQ(system("mkdir -p /mnt/mmc"), 0); }
    void put(const std::string& name, const bytes& package) { write_bytes("/mnt/mmc/" + name, package); }
};

TEST_F(FwVerify, WellFormedPackagePassesWithAndWithoutTheDataCheck)
{
    put("good.bin", build_package(images(4)));
    const verdict checked = verify("good.bin", "K5PROJECT", 1);
    EXPECT_EQ(checked.result, 0) << checked.err;
    EXPECT_EQ(without_progress(checked.err), "");
    // The progress line is the only stderr output, and it reaches 100.
    EXPECT_NE(checked.err.find("[PROGRESS] : [100] \r"), std::string::npos) << checked.err;
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(verify("good.bin", nullptr, 0).result, 0);
    // The checked run also starts the micom_updater progress command through the runner.
    EXPECT_NE(read_text("/var/log/camsim/journal").find("system: micom_updater progress 1"), std::string::npos);
}

TEST_F(FwVerify, ImageCountIsCheckedBeforeTheMagic)
{
    package_texts bad_magic;
    bad_magic.magic = "XXXX";
    // Both packages have a bad magic, yet the only message is about the count. That shows the
    // image count is checked first. Counts of 0 and 16 are refused, while 10 passes in another
    // test.
    put("zero.bin", build_package(images(1), bad_magic, 0));
    EXPECT_EQ(verify("zero.bin", nullptr, 0).err, "num image invalid (0) \n");
    put("sixteen.bin", build_package(images(1), bad_magic, 16));
    const verdict sixteen = verify("sixteen.bin", nullptr, 1);
    EXPECT_EQ(sixteen.result, -1);
    EXPECT_EQ(without_progress(sixteen.err), "num image invalid (16) \n");
}

TEST_F(FwVerify, BothMagicsPassAndAnyOtherFourthByteFails)
{
    package_texts krx5;
    krx5.magic = "KRX5";
    put("krx5.bin", build_package(images(1), krx5));
    // KRX5 passes. QRNX fails, and the message shows the expected "QRN" against the header read as
    // text.
    EXPECT_EQ(verify("krx5.bin", nullptr, 0).result, 0);

    package_texts qrnx;
    qrnx.magic = "QRNX";
    put("qrnx.bin", build_package(images(1), qrnx));
    const verdict v = verify("qrnx.bin", nullptr, 0);
    EXPECT_EQ(v.result, -1);
    // The header is printed as text from its first byte, up to the zero after "1.00".
    EXPECT_EQ(v.err, "[MAGIC] Set: QRN, Fw: QRNX1.00 \n");
}

TEST_F(FwVerify, MagicOfAHeaderWithoutTerminatorIsPrintedWithinTheHeader)
{
    // Bytes 0 to 43 hold text with no zero in them. The count 1 at 44 is stored as 01 00 00 00, so
    // the printed text runs through the 0x01 and stops at byte 45. Bytes 48 to 63 are filled with
    // 'r' so no zero appears there either.
    bytes package = build_package(images(1));
    const std::string text = "ZZZZ" + std::string(40, 'v');
    std::copy(text.begin(), text.end(), package.begin());
    put_le32(package, 44, 1);  // bytes 01 00 00 00: the text ends in the count
    for (size_t i = 48; i < 64; ++i)
        package[i] = 'r';
    put("unterminated.bin", package);
    const verdict v = verify("unterminated.bin", nullptr, 0);
    EXPECT_EQ(v.err, "[MAGIC] Set: QRN, Fw: " + text + "\x01 \n");
}

TEST_F(FwVerify, ProjectIsComparedOverSixteenBytes)
{
    package_texts sixteen;
    sixteen.proj = "PROJECT-16-CHARS";
    put("project.bin", build_package(images(1), sixteen));
    EXPECT_EQ(verify("project.bin", "PROJECT-16-CHARS", 0).result, 0);
    // Only the first 16 bytes are compared, so a longer setting with the same start passes.
    // "PROJECT-16" is shorter and fails.
    EXPECT_EQ(verify("project.bin", "PROJECT-16-CHARS-and-more", 0).result, 0) << "only 16 bytes count";
    EXPECT_EQ(verify("project.bin", "PROJECT-16", 0).err, "[PROJECT] Set: PROJECT-16, Fw: PROJECT-16-CHARS \n");
}

TEST_F(FwVerify, EntryMagicsFollowTheirIndex)
{
    bytes package = build_package(images(10));
    // Table entry i starts at 64 + 24 * i. The test reads its stored checksum at +4, its offset at
    // +8 and its magic at +12. Entry 2 carries 0x65FFFFFF, while entry 9 is expected to carry
    // 0x7fffffff.
    EXPECT_EQ(get_le32(package, 64 + 24 * 2 + 12), 0x65FFFFFFu);
    put("ten.bin", package);
    EXPECT_EQ(verify("ten.bin", nullptr, 1).result, 0);

    put_le32(package, 64 + 24 * 9 + 12, 0x65FFFFFFu);
    put("ten-bad.bin", package);
    EXPECT_EQ(
        without_progress(verify("ten-bad.bin", nullptr, 1).err), "9: [IMG-MAGIC] Set: 0x7fffffff, Fw: 0x65ffffff \n");

    // Entry 0's magic is checked even without the data check; it is expected to be 0xffffffff.
    bytes first = build_package(images(2));
    put_le32(first, 64 + 12, 0x7FFFFFFFu);
    put("first-bad.bin", first);
    EXPECT_EQ(verify("first-bad.bin", nullptr, 0).err, "0: [IMG-MAGIC] Set: 0xffffffff, Fw: 0x7fffffff \n");
}

TEST_F(FwVerify, ChangedImageByteFailsOnlyTheDataCheckAtItsIndex)
{
    std::vector<bytes> list = images(5);
    bytes package = build_package(list);
    // The image's own offset is taken from entry 3. The same bit is flipped in the package and in
    // the test's copy, so "Set" is the checksum of the changed bytes and "Fw" is the stored one.
    const size_t image3 = get_le32(package, 64 + 24 * 3 + 8);
    package[image3 + 17] ^= 0x40;
    list[3][17] ^= 0x40;
    put("changed.bin", package);
    char expected[96];
    snprintf(expected, sizeof expected, "3: [IMG-CRC32] Set: 0x%x, Fw: 0x%x \n", bitwise_package_crc(list[3]),
        get_le32(package, 64 + 24 * 3 + 4));
    const verdict v = verify("changed.bin", nullptr, 1);
    EXPECT_EQ(v.result, -1);
    EXPECT_EQ(without_progress(v.err), expected);
    // Without the data check the changed byte goes unnoticed.
    EXPECT_EQ(verify("changed.bin", nullptr, 0).result, 0);
}

TEST_F(FwVerify, ShortFilesFailAtTheirReadAndNeverHang)
{
    const bytes package = build_package(images(3));
    // 64 + 30 = 94 bytes: the header and only part of a table that needs 3 × 24 = 72 bytes. The
    // error reports that 72-byte read, while a 40-byte file fails at the 64-byte header read.
    put("in-table.bin", bytes(package.begin(), package.begin() + 64 + 30));
    EXPECT_EQ(
        without_progress(verify("in-table.bin", nullptr, 1).err), "read error! (/mnt/mmc/in-table.bin, sz=72) \n");
    put("in-header.bin", bytes(package.begin(), package.begin() + 40));
    EXPECT_EQ(verify("in-header.bin", nullptr, 0).err, "read error! (/mnt/mmc/in-header.bin, sz=64) \n");

    // The stream ends inside the last image: its checksum cannot match.
    put("in-data.bin", bytes(package.begin(), package.end() - 10));
    const verdict cut = verify("in-data.bin", nullptr, 1);
    EXPECT_EQ(cut.result, -1);
    EXPECT_NE(cut.err.find("2: [IMG-CRC32]"), std::string::npos) << cut.err;

    EXPECT_EQ(verify("absent.bin", nullptr, 1).err, "open error! (/mnt/mmc/absent.bin) \n");
    // An empty name fails, and a null name is reported before any path is built.
    EXPECT_EQ(verify(std::string(), nullptr, 1).result, -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_package(nullptr, nullptr, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "filepath is NULL \n");
}

TEST_F(FwVerify, TinyPackagesAndTrailingBytesStillEndTheProgressThread)
{
    // 64 + 24 + 3 = 91 bytes. Even this short read must let the progress thread reach 100 and end.
    put("tiny.bin", build_package({bytes{1, 2, 3}}));  // 91 bytes
    const verdict tiny = verify("tiny.bin", nullptr, 1);
    EXPECT_EQ(tiny.result, 0) << tiny.err;
    EXPECT_EQ(progress, 100);

    bytes trailing = build_package(images(2));
    // 5000 extra bytes after the last image do not fail the check.
    trailing.resize(trailing.size() + 5000, 0xEE);
    put("trailing.bin", trailing);
    EXPECT_EQ(verify("trailing.bin", nullptr, 1).result, 0);
}

TEST_F(FwVerify, ImagesMustFollowEachOtherAsTheTableSays)
{
    bytes package = build_package(images(3));
    // Image 1 claims to start inside image 0: the bytes a writer would copy are not the ones
    // whose checksum was checked.
    put_le32(package, 64 + 24 * 1 + 8, get_le32(package, 64 + 8) + 8);
    put("overlap.bin", package);
    char expected[96];
    snprintf(expected, sizeof expected, "1: [IMG-OFFSET] Set: 0x%x, Fw: 0x%x \n", 64 + 72 + 300,
        get_le32(package, 64 + 24 + 8));
    EXPECT_EQ(without_progress(verify("overlap.bin", nullptr, 1).err), expected);
    // The offset check runs with the data check off as well.
    EXPECT_EQ(verify("overlap.bin", nullptr, 0).err, expected);
}

}  // namespace
