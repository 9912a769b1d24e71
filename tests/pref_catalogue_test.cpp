/*
 * Checks the static partition table and each partition's item catalogue. The table rows must be
 * numbered by position and agree with the layout and device tables. Each catalogue must run
 * contiguously from the header to an "end" row, with every name unique and terminated. The app,
 * app_restore and sysrw catalogues and the app factory values are held to fixed counts and sizes.
 * rows_of does the walk for every test, and name_of bounds each name by its 80-byte field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "pref_catalogue.h"

namespace {

// The rows of a catalogue before its "end" row. A catalogue cannot hold more rows than its
// record has bytes, so a missing "end" row stops the walk there instead of running on.
std::vector<const pref_item*> rows_of(const pref_partition& p)
{
    std::vector<const pref_item*> rows;
    // The walk ends at the first row whose offset is 0. Without that row it stops after p.size + 1
    // rows, and the ASSERT_LE in the contiguity test then fails.
    for (const pref_item* item = p.items; item->offset != 0 && rows.size() <= p.size; ++item)
        rows.push_back(item);
    return rows;
}

// The name up to its NUL, or all 80 bytes when there is none.
std::string_view name_of(const pref_item& item)
{
    // memchr is bounded by the field size, so an unterminated name is never read past its 80
    // bytes.
    const void* nul = std::memchr(item.name, '\0', sizeof item.name);
    return {item.name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - item.name) : sizeof item.name};
}

uint32_t end_of(const pref_item& item)
{
    return item.offset + item.size;
}

const pref_partition& partition_named(std::string_view name)
{
    for (const pref_partition& p : pref_partition_table)
        if (name == p.name)
            return p;
    ADD_FAILURE() << "no partition " << name;
    // Returns row 0 only so the caller still holds a reference; the test has already been marked
    // failed.
    return pref_partition_table[0];
}

size_t count_of_size(const std::vector<const pref_item*>& rows, uint32_t size)
{
    size_t n = 0;
    for (const pref_item* r : rows)
        n += r->size == size;
    return n;
}

size_t count_with_prefix(const std::vector<const pref_item*>& rows, std::string_view prefix)
{
    size_t n = 0;
    for (const pref_item* r : rows)
        n += name_of(*r).starts_with(prefix);
    return n;
}

TEST(PrefCatalogue, PartitionTableRowsAreNumberedByTheirPosition)
{
    for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id) {
        const pref_partition& p = pref_partition_table[id];
        SCOPED_TRACE(p.name);
        // A row's nvd_id must equal its index. Its name and size must match pref_layout at the
        // same index, and its name must match nvd_device_table there.
        EXPECT_EQ(p.nvd_id, static_cast<int32_t>(id));
        EXPECT_STREQ(p.name, pref_layout[id].name);
        EXPECT_STREQ(nvd_device_table[id].name, p.name);
        EXPECT_EQ(p.size, pref_layout[id].size);
        EXPECT_NE(p.default_data, nullptr);
        EXPECT_NE(p.items, nullptr);
    }
}

TEST(PrefCatalogue, EveryCatalogueIsContiguousFromTheHeader)
{
    for (const pref_partition& p : pref_partition_table) {
        SCOPED_TRACE(p.name);
        const std::vector<const pref_item*> rows = rows_of(p);
        ASSERT_FALSE(rows.empty());
        ASSERT_LE(rows.size(), p.size);
        // The first row must begin right after the header, and each later row where the one before
        // it ended, so no gaps or overlaps are allowed. The last end may fall short of the record
        // size but not past it.
        uint32_t next = PREF_HEADER_SIZE;
        for (const pref_item* r : rows) {
            EXPECT_EQ(r->offset, next) << r->name;
            EXPECT_GT(r->size, 0u) << r->name;
            next = end_of(*r);
        }
        EXPECT_LE(next, p.size);
        // The row just after the counted ones is the one the walk stopped on, so its offset is 0.
        // It must also be named "end" and have size 0.
        const pref_item& end = p.items[rows.size()];
        EXPECT_STREQ(end.name, "end");
        EXPECT_EQ(end.size, 0u);
    }
}

TEST(PrefCatalogue, EveryCatalogueNamesEachRowOnce)
{
    for (const pref_partition& p : pref_partition_table) {
        SCOPED_TRACE(p.name);
        std::set<std::string_view> seen;
        for (const pref_item* r : rows_of(p)) {
            const std::string_view name = name_of(*r);
            // A name that fills all 80 bytes has no NUL and counts as unterminated.
            EXPECT_LT(name.size(), sizeof r->name) << "unterminated name at " << r->offset;
            EXPECT_FALSE(name.empty()) << "at " << r->offset;
            EXPECT_NE(name, "end") << "at " << r->offset;
            // insert returns false for a name already seen in this catalogue, which flags a
            // duplicate.
            EXPECT_TRUE(seen.insert(name).second) << name;
        }
    }
}

TEST(PrefCatalogue, SingleItemPartitionsHoldOneItemInsideTheBody)
{
    for (unsigned id = 0; id < PREF_PARTITION_COUNT; ++id) {
        const pref_partition& p = pref_partition_table[id];
        // Only adjustment partitions and "line" are held to exactly one item.
        if (!pref_is_adjustment_id(id) && std::string_view(p.name) != "line")
            continue;
        SCOPED_TRACE(p.name);
        const std::vector<const pref_item*> rows = rows_of(p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_GE(rows[0]->offset, PREF_HEADER_SIZE);
        EXPECT_LE(end_of(*rows[0]), p.size);
    }
}

TEST(PrefCatalogue, AppCatalogueFillsItsRecordWithNamedSettings)
{
    const pref_partition& app = partition_named("app");
    const std::vector<const pref_item*> rows = rows_of(app);
    // The 650 rows fill the 29832-byte record exactly, because the last row ends at app.size.
    ASSERT_EQ(rows.size(), 650u);
    EXPECT_EQ(end_of(*rows.back()), app.size);
    EXPECT_EQ(app.size, 29832u);
    EXPECT_EQ(count_of_size(rows, 4), 514u);
    for (const pref_item* r : rows) {
        const std::string_view name = name_of(*r);
        EXPECT_TRUE(r->size >= 1 && r->size <= 4000) << name;
        ASSERT_TRUE(name.starts_with("APPPREF_")) << name;
        // Dropping the first 8 characters removes "APPPREF_", which leaves the setting's own name.
        const std::string_view setting = name.substr(8);
        EXPECT_FALSE(setting.empty());
        EXPECT_EQ(setting.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::string_view::npos) << name;
    }
}

TEST(PrefCatalogue, AppRestoreCatalogueHoldsCloudCopiesAndUserModes)
{
    const pref_partition& restore = partition_named("app_restore");
    const std::vector<const pref_item*> rows = rows_of(restore);
    // The 251 rows split into 209 cloud rows, 41 user rows and the one sample-image row: 209 + 41
    // + 1 = 251.
    ASSERT_EQ(rows.size(), 251u);
    EXPECT_EQ(end_of(*rows.back()), restore.size);
    EXPECT_EQ(restore.size, 43876u);
    EXPECT_EQ(count_with_prefix(rows, "APPRESTOREPREF_CLOUD_"), 209u);
    EXPECT_EQ(count_with_prefix(rows, "APPRESTOREPREF_USER_"), 41u);
    size_t sample = 0;
    for (const pref_item* r : rows)
        sample += name_of(*r) == "APPRESTOREPREF_CMODE_SAMPLE_IMG_ID";
    EXPECT_EQ(sample, 1u);
    EXPECT_EQ(count_of_size(rows, 4), 207u);
    EXPECT_EQ(count_of_size(rows, 1000), 41u);
    EXPECT_EQ(count_of_size(rows, 512), 3u);
}

TEST(PrefCatalogue, SysrwCatalogueHoldsTwelveCountersEndingAt596)
{
    const std::vector<const pref_item*> rows = rows_of(partition_named("sysrw"));
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(end_of(*rows.back()), 596u);
}

TEST(PrefCatalogue, FactoryValuesEachFillOneSmallAppItem)
{
    // Each of the 270 factory values must sit at the offset of an app row and have that row's
    // size.
    ASSERT_EQ(pref_app_factory_value_count, 270u);
    std::map<uint32_t, const pref_item*> by_offset;
    for (const pref_item* r : rows_of(partition_named("app")))
        by_offset[r->offset] = r;
    std::set<uint32_t> set;
    for (size_t i = 0; i < pref_app_factory_value_count; ++i) {
        const pref_factory_value& f = pref_app_factory_values[i];
        SCOPED_TRACE(testing::Message() << "factory value at " << f.offset);
        const auto found = by_offset.find(f.offset);
        ASSERT_NE(found, by_offset.end());
        EXPECT_EQ(f.size, found->second->size) << found->second->name;
        EXPECT_TRUE(f.size == 1 || f.size == 2 || f.size == 4);
        EXPECT_NE(f.value, 0u);
        // The fit check runs only for sizes 1 and 2, because shifting a 32-bit value by 32 is
        // undefined. For example, size 2 with value 0x10000 leaves 1 after the shift and fails.
        if (f.size < 4) {
            EXPECT_EQ(f.value >> (8 * f.size), 0u) << "does not fit " << f.size << " bytes";
        }
        EXPECT_TRUE(set.insert(f.offset).second) << "set twice";
    }
}

}  // namespace
