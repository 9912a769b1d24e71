/*
 * Looks up names, defaults and item lists in pref_partition_table by partition id, and prints a
 * partition's item list as a table.
 */
#include "pref_catalogue.h"

#include <cstdio>

extern "C" const char* pid_get_name(unsigned id)
{
    if (id > PREF_MAX_ID)
        return nullptr;
    return pref_partition_table[id].name;
}

extern "C" const unsigned char* pref_get_default(unsigned id, uint32_t* size)
{
    if (id > PREF_MAX_ID)
        return nullptr;
    *size = pref_partition_table[id].size;
    return pref_partition_table[id].default_data;
}

namespace {

void print_rule()
{
    printf("------------------------------------------------\n");
}

}  // namespace

extern "C" int pref_dump_items(unsigned id)
{
    if (id > PREF_MAX_ID)
        return -1;
    printf("\n");
    print_rule();
    printf("     Offset    Size    Name    [%s] \n", pref_partition_table[id].name);
    print_rule();
    // Lists end at the first row with offset 0. Real items start at 512, so only the end row has
    // offset 0.
    for (const pref_item* item = pref_partition_table[id].items; item->offset != 0; ++item)
        printf(" 0x%08x    %04d    %s \n", item->offset, item->size, item->name);
    printf("\n");
    return 0;
}

extern "C" const pref_item* pref_find_item(unsigned id, uint32_t offset)
{
    // id is not range-checked here, so callers must pass at most PREF_MAX_ID. The result is null
    // when no item starts at exactly offset.
    for (const pref_item* item = pref_partition_table[id].items; item->offset != 0; ++item)
        if (item->offset == offset)
            return item;
    return nullptr;
}
