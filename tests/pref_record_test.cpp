/*
 * Checks the record header code and the factory-default catalogue. stamp_record writes the magic,
 * the body CRC and the table's size into bytes 0..11 of a record. verify_record checks the magic
 * first and then the CRC, and it returns the header size and both CRCs in its verdict. The default
 * images and the lookups by id and by item offset are checked against pref_partition_table. Every
 * header field is read back with a local little-endian reader, and every CRC is recomputed with
 * pref_crc32 over the body, from PREF_HEADER_SIZE to the end of the record.
 */
#include "pref_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pref_catalogue.h"
#include "pref_crc32.h"

namespace {

// Copies the default image into a vector so a test can change it. The length comes from
// pref_get_default's size out-parameter.
std::vector<unsigned char> default_copy(unsigned id)
{
    uint32_t size = 0;
    const unsigned char* image = pref_get_default(id, &size);
    return std::vector<unsigned char>(image, image + size);
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(PrefRecord, StampWritesMagicBodyCrcAndTableSize)
{
    for (unsigned id = 0; id <= PREF_MAX_ID; ++id) {
        std::vector<unsigned char> record = default_copy(id);
        // A body byte and the size field are spoiled before stamping, so a stamp that skipped
        // either the CRC or the size would fail the checks below.
        record[PREF_HEADER_SIZE + 3] ^= 0x5A;
        record[8] = 0xFF;  // a stale size field is replaced by the table's
        stamp_record(id, record.data());
        EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.begin() + 4),
            (std::vector<unsigned char>{0x33, 0x00, 0x33, 0x00}));
        EXPECT_EQ(le32(&record[4]), pref_crc32(&record[PREF_HEADER_SIZE], record.size() - PREF_HEADER_SIZE));
        EXPECT_EQ(le32(&record[8]), pref_partition_table[id].size);
        EXPECT_EQ(verify_record(id, record.data()).check, record_check::valid) << id;
    }
}

TEST(PrefRecord, VerifyReportsMagicThenCrcAndIgnoresSizeAndReservedBytes)
{
    std::vector<unsigned char> record = default_copy(9);
    stamp_record(9, record.data());

    // The header size is only reported in the verdict. A wrong value still leaves the record
    // valid.
    record[8] = 1;       // header size is reported, not judged
    record[100] = 0x7F;  // reserved bytes are not covered
    record_verdict v = verify_record(9, record.data());
    EXPECT_EQ(v.check, record_check::valid);
    EXPECT_EQ(v.header_size, le32(&record[8]));

    // Flipping the last byte shows that the CRC runs to the very end of the body.
    record.back() ^= 1;  // the very last body byte is covered
    v = verify_record(9, record.data());
    EXPECT_EQ(v.check, record_check::bad_crc);
    EXPECT_EQ(v.stored_crc, le32(&record[4]));
    EXPECT_EQ(v.computed_crc, pref_crc32(&record[PREF_HEADER_SIZE], record.size() - PREF_HEADER_SIZE));

    // The CRC is still wrong here, yet bad_magic is reported, so the magic is checked before the
    // CRC.
    record[1] = 0x01;
    EXPECT_EQ(verify_record(9, record.data()).check, record_check::bad_magic);
}

TEST(PrefDefaults, ImagesCarryOnlyTheMagicInTheirHeader)
{
    for (unsigned id = 0; id <= PREF_MAX_ID; ++id) {
        uint32_t size = 0;
        const unsigned char* image = pref_get_default(id, &size);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(size, pref_partition_table[id].size);
        EXPECT_EQ(le32(image), PREF_MAGIC);
        for (uint32_t i = 4; i < PREF_HEADER_SIZE; ++i)
            ASSERT_EQ(image[i], 0) << "id " << id << " byte " << i;
        // Only id 0's image has non-zero body bytes. The other images are all zero after the
        // magic.
        if (id == 0)
            continue;
        for (uint32_t i = PREF_HEADER_SIZE; i < size; ++i)
            ASSERT_EQ(image[i], 0) << "id " << id << " byte " << i;
    }
}

TEST(PrefDefaults, AppImageHoldsEveryFactoryValue)
{
    uint32_t size = 0;
    const unsigned char* image = pref_get_default(0, &size);
    size_t non_zero_bytes = 0;
    for (uint32_t i = PREF_HEADER_SIZE; i < size; ++i)
        non_zero_bytes += image[i] != 0;
    EXPECT_GT(non_zero_bytes, 0u);
    // Each factory value is read little-endian from f.size bytes at f.offset: with size 2 and
    // bytes 34 12, the stored value is 0x1234.
    for (size_t i = 0; i < pref_app_factory_value_count; ++i) {
        const pref_factory_value& f = pref_app_factory_values[i];
        uint32_t stored = 0;
        for (uint32_t b = 0; b < f.size; ++b)
            stored |= uint32_t(image[f.offset + b]) << (8 * b);
        EXPECT_EQ(stored, f.value) << f.offset;
    }
}

TEST(PrefCatalogueLookups, RejectIdsAboveTen)
{
    // Preset to 1234, so the check below shows that a refused id leaves the size out-parameter
    // untouched.
    uint32_t size = 1234;
    EXPECT_EQ(pid_get_name(11), nullptr);
    EXPECT_EQ(pref_get_default(11, &size), nullptr);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(pref_dump_items(11), -1);
    EXPECT_STREQ(pid_get_name(0), "app");
    EXPECT_STREQ(pid_get_name(10), "adj_dpc2");
}

TEST(PrefCatalogueLookups, FindItemMatchesOnlyByOffset)
{
    for (unsigned id = 0; id <= PREF_MAX_ID; ++id) {
        const pref_item* first = pref_find_item(id, PREF_HEADER_SIZE);
        ASSERT_NE(first, nullptr) << id;
        EXPECT_EQ(first, &pref_partition_table[id].items[0]);
        EXPECT_EQ(pref_find_item(id, 0), nullptr) << "the end row stops the walk";
    }
    // Offset 520 is 8 bytes past the 512-byte header. Offset 521 falls inside that item but
    // returns null, so only an exact offset matches.
    const pref_item* count = pref_find_item(3, 520);
    ASSERT_NE(count, nullptr);
    EXPECT_STREQ(count->name, "SYSRWPREF_SHUTTER_COUNT");
    EXPECT_EQ(pref_find_item(3, 521), nullptr);
}

TEST(PrefCatalogueLookups, DumpItemsPrintsTheTable)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(pref_dump_items(2), 0);
    // The table is framed by two 48-dash rules, with one row per item.
    const std::string rule(48, '-');
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "\n" + rule + "\n     Offset    Size    Name    [line] \n" + rule +
            "\n 0x00000200    1024    LINEPREF_DATA \n\n");
}

}  // namespace
