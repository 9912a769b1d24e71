// Builds the sensor's defect list as the adjustment item DPC_DMF_DATA holds it: a word nobody
// reads, the row index table ROW[0..4032] (int32 at byte 4 + 4k) and the columns (uint16 at
// byte 4 + 2i, indices counted from byte 4, placed behind the table). The defects of row y are
// the columns with index ROW[y] <= i < ROW[y + 1].
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

inline constexpr size_t defect_list_size = 609996;
inline constexpr int defect_list_rows = 4032;
// The first column index behind the row index table.
inline constexpr int32_t defect_list_first_column_index = (defect_list_rows + 1) * 2;

// `rows` maps a sensor row (0 .. 4031) to its defect columns in list order.
inline std::vector<unsigned char> build_defect_list(const std::map<int, std::vector<uint16_t>>& rows)
{
    std::vector<unsigned char> list(defect_list_size, 0);
    int32_t next = defect_list_first_column_index;
    for (int y = 0; y <= defect_list_rows; ++y) {
        memcpy(&list[4 + 4 * size_t(y)], &next, sizeof next);
        const auto row = rows.find(y);
        if (row == rows.end() || y == defect_list_rows)
            continue;
        for (uint16_t column : row->second) {
            if (4 + 2 * size_t(next) + 2 > list.size())
                return {};
            memcpy(&list[4 + 2 * size_t(next)], &column, sizeof column);
            ++next;
        }
    }
    return list;
}

// Overwrites one entry of the row index table, for lists that are not well formed.
inline void set_row_start(std::vector<unsigned char>& list, int row, int32_t index)
{
    memcpy(&list[4 + 4 * size_t(row)], &index, sizeof index);
}
