/*
 * Turns one adjtool command line into one call of the adjustment layer or of the preference locks,
 * and then into an exit status. adjtool_main finds the command by name in the commands table and
 * checks the argument count against that row's minimum and maximum. It then hands the arguments
 * after the command name to the row's run function. The runners map layer results and lock results
 * to ADJTOOL_SUCCESS or ADJTOOL_FAILURE. Bad arguments go through usage_error, which prints the
 * message and the usage to standard error and yields ADJTOOL_USAGE.
 */
#include "adjtool_commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "dfms_catalogue.h"
#include "dfms_service.h"
#include "pref_catalogue.h"
#include "pref_sync.h"

namespace {

// Pairs a partition name that reload accepts with the layer function that reloads it; reload looks
// names up by exact match.
struct reload_target {
    const char* partition;
    int (*reload)();
};

constexpr reload_target reload_targets[] = {
    {"adj_sys", dfms_reload_adj_sys},
    {"adj_cap", dfms_reload_adj_cap},
    {"adj_iq", dfms_reload_adj_iq},
    {"adj_vfpn", dfms_reload_adj_vfpn},
    {"adj_cs", dfms_reload_adj_cs},
    {"adj_dpc", dfms_reload_adj_dpc},
};

// The adjustment layer answers 1 for success and 0 for failure; the locks 0 and -1.
int status_of_layer_result(int result)
{
    return result == 1 ? ADJTOOL_SUCCESS : ADJTOOL_FAILURE;
}

int status_of_lock_result(int result)
{
    // Any result other than 0 counts as failure, not only -1.
    return result == 0 ? ADJTOOL_SUCCESS : ADJTOOL_FAILURE;
}

// A whole decimal number (with an optional sign) or hexadecimal with 0x, within [low, high].
bool parse_number(const char* text, long long low, long long high, long long& value)
{
    // The empty text must be refused here, because strtoll would read it as 0 with end already at
    // the terminator and so pass the checks below.
    if (text == nullptr || *text == '\0')
        return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && text[2] == '\0')
        return false;
    char* end = nullptr;
    // errno is cleared so that only an ERANGE from this call fails the parse; strtoll clamps
    // out-of-range input to LLONG_MIN or LLONG_MAX.
    errno = 0;
    value = strtoll(text, &end, hex ? 16 : 10);
    // The whole text must be consumed, so "12abc" fails; a sign right after 0x is refused, so
    // hexadecimal values are never negative.
    return errno == 0 && *end == '\0' && value >= low && value <= high && (!hex || text[2] != '-');
}

// The argument counts are checked by adjtool_main before run is called, so run may index arguments
// below min_arguments without checking.
struct command {
    const char* name;
    const char* arguments;  // for the usage text
    int min_arguments;
    int max_arguments;
    int (*run)(char** arguments, int count);
};

int show_all(char**, int)
{
    return status_of_layer_result(dfms_show_adjdata_all());
}

int show(char** arguments, int)
{
    return status_of_layer_result(dfms_show_adjdata(arguments[0]));
}

int show_string(char** arguments, int)
{
    return status_of_layer_result(dfms_show_adjdata_string(arguments[0]));
}

int usage_error(const char* format, const char* detail);

// Integer items take their value on the command line (the bits of a negative number or of a
// number up to the item's unsigned range); byte blocks are typed in hexadecimal on standard input.
int store(char** arguments, int count)
{
    long long size = 0;
    // SIZE must lie in 1..INT_MAX; dfms_item_is_integer then decides from it whether a VALUE
    // belongs on the command line.
    if (!parse_number(arguments[1], 1, INT_MAX, size))
        return usage_error("store: SIZE must be a positive number, not \"%s\"\n", arguments[1]);
    if (!dfms_item_is_integer(uint32_t(size))) {
        if (count == 3)
            return usage_error(
                "store: an item of %s bytes is read from standard input, not given a VALUE\n", arguments[1]);
        // For a byte block the value argument is 0, and the bytes come from standard input as the
        // usage text says.
        return status_of_layer_result(dfms_store_adjdata(arguments[0], int(size), 0));
    }
    if (count != 3)
        return usage_error("store: an item of %s bytes needs a VALUE\n", arguments[1]);
    // The range admits both signed and unsigned readings of the item. For SIZE 2, bits is 16 and
    // VALUE may run from -32768 to 65535.
    const long long bits = 8 * size;
    long long value = 0;
    if (!parse_number(arguments[2], -(1LL << (bits - 1)), (1LL << bits) - 1, value))
        return usage_error("store: VALUE \"%s\" does not fit the item\n", arguments[2]);
    // Going through uint32_t keeps the low 32 bits, so for a 4-byte item 4294967295 and -1 reach
    // the layer as the same int.
    return status_of_layer_result(dfms_store_adjdata(arguments[0], int(size), int(uint32_t(value))));
}

// The adjustment layer keeps its reasons in its log; the console gets the one a person can act on.
bool is_adjustment_partition(const char* name)
{
    // Compares the name with each row's name as pid_get_name gives it; rows whose name is null
    // never match.
    for (const adjdata_partition_row& row : adjdata_partition) {
        const char* partition = pid_get_name(unsigned(row.pref_id));
        if (partition != nullptr && strcmp(partition, name) == 0)
            return true;
    }
    return false;
}

void list_adjustment_partitions()
{
    // Empty before the first name and ", " after it, so the list has no leading or trailing comma.
    const char* separator = "";
    for (const adjdata_partition_row& row : adjdata_partition) {
        fprintf(stderr, "%s%s", separator, pid_get_name(unsigned(row.pref_id)));
        separator = ", ";
    }
}

// Runs only after the layer reported failure and always returns ADJTOOL_FAILURE. It picks one
// message: an unknown partition with the known ones listed, an unreadable restore file with the
// system's reason, or a pointer to the log.
int partition_failure(const char* operation, const char* partition)
{
    if (!is_adjustment_partition(partition)) {
        fprintf(stderr, "adjtool: %s: no adjustment partition \"%s\" (", operation, partition);
        list_adjustment_partitions();
        fputs(")\n", stderr);
        return ADJTOOL_FAILURE;
    }
    char path[128];
    snprintf(path, sizeof path, "/sdcard/adj_%s.bin", partition);
    // access sets errno when it fails, so strerror gives the reason the file cannot be read, such
    // as a missing file.
    if (strcmp(operation, "restore") == 0 && access(path, R_OK) != 0)
        fprintf(stderr, "adjtool: restore: %s: %s\n", path, strerror(errno));
    else
        fprintf(stderr, "adjtool: %s of %s through %s failed (the reason is in %s)\n", operation, partition, path,
            "/opt/share/dfms/dfms.log");
    return ADJTOOL_FAILURE;
}

int backup(char** arguments, int)
{
    const int status = status_of_layer_result(dfms_backup_adjdata(arguments[0]));
    return status == ADJTOOL_SUCCESS ? status : partition_failure("backup", arguments[0]);
}

int restore(char** arguments, int)
{
    const int status = status_of_layer_result(dfms_restore_adjdata(arguments[0]));
    return status == ADJTOOL_SUCCESS ? status : partition_failure("restore", arguments[0]);
}

int save_all(char**, int)
{
    return status_of_layer_result(dfms_save_all_adjdata());
}

int reload_all(char**, int)
{
    return status_of_layer_result(dfms_reload_all_adjdata());
}

int reload(char** arguments, int)
{
    for (const reload_target& target : reload_targets)
        if (strcmp(target.partition, arguments[0]) == 0)
            return status_of_layer_result(target.reload());
    // An unknown partition is a command-line error (status 2), not a failed operation.
    return usage_error(
        "reload: no partition \"%s\" (adj_sys, adj_cap, adj_iq, adj_vfpn, adj_cs, adj_dpc)\n", arguments[0]);
}

int save_defaults(char**, int)
{
    return status_of_layer_result(dfms_save_default_files());
}

int locks(char**, int)
{
    return status_of_lock_result(pref_dump_sync());
}

bool parse_lock_id(const char* text, unsigned& id)
{
    long long value = 0;
    // Negative ids are refused here; whether the lock exists is looked at only after a lock call
    // fails, in lock_failure.
    if (!parse_number(text, 0, INT_MAX, value))
        return false;
    id = unsigned(value);
    return true;
}

int lock_failure(const char* operation, unsigned id)
{
    // An id beyond the table or naming an empty slot gets the list of every named lock with its
    // number instead.
    if (id >= PREF_SYNC_COUNT || pref_sync[id].name == nullptr) {
        fprintf(stderr, "adjtool: %s: there is no lock %u (the locks:", operation, id);
        for (unsigned i = 0; i < PREF_SYNC_COUNT; ++i)
            if (pref_sync[i].name != nullptr)
                fprintf(stderr, " %u %s", i, pref_sync[i].name);
        fputs(")\n", stderr);
    } else {
        fprintf(stderr, "adjtool: %s: lock %u (%s) failed\n", operation, id, pref_sync[id].name);
    }
    return ADJTOOL_FAILURE;
}

int lock(char** arguments, int)
{
    unsigned id = 0;
    if (!parse_lock_id(arguments[0], id))
        return usage_error("lock: ID must be a lock number, not \"%s\"\n", arguments[0]);
    const int status = status_of_lock_result(pref_lock_sync(id));
    return status == ADJTOOL_SUCCESS ? status : lock_failure("lock", id);
}

int unlock(char** arguments, int)
{
    unsigned id = 0;
    if (!parse_lock_id(arguments[0], id))
        return usage_error("unlock: ID must be a lock number, not \"%s\"\n", arguments[0]);
    const int status = status_of_lock_result(pref_unlock_sync(id));
    return status == ADJTOOL_SUCCESS ? status : lock_failure("unlock", id);
}

// The row order is the order of the usage text; min and max equal means a fixed count.
constexpr command commands[] = {
    {"show-all", "", 0, 0, show_all},
    {"show", "NAME", 1, 1, show},
    {"show-string", "NAME", 1, 1, show_string},
    {"store", "NAME SIZE [VALUE]", 2, 3, store},
    {"backup", "PARTITION", 1, 1, backup},
    {"restore", "PARTITION", 1, 1, restore},
    {"save-all", "", 0, 0, save_all},
    {"reload-all", "", 0, 0, reload_all},
    {"reload", "PARTITION", 1, 1, reload},
    {"save-defaults", "", 0, 0, save_defaults},
    {"locks", "", 0, 0, locks},
    {"lock", "ID", 1, 1, lock},
    {"unlock", "ID", 1, 1, unlock},
};

void print_usage(FILE* out)
{
    fputs("usage: adjtool COMMAND [ARGUMENTS]\n\ncommands:\n", out);
    for (const command& c : commands)
        fprintf(out, "  %s%s%s\n", c.name, c.arguments[0] != '\0' ? " " : "", c.arguments);
    fputs("\nstore: VALUE is decimal or hexadecimal with 0x, for items of 1, 2 or 4 bytes; the bytes of\n"
          "other items are read from standard input in hexadecimal (\"00 0a 1a 2b\").\n"
          "backup and restore go through /sdcard/adj_PARTITION.bin.\n"
          "exit status: 0 done, 1 the operation failed, 2 bad command line.\n",
        out);
}

int usage_error(const char* format, const char* detail)
{
    fputs("adjtool: ", stderr);
    // Every format given here takes exactly one %s, which detail fills.
    fprintf(stderr, format, detail);
    print_usage(stderr);
    return ADJTOOL_USAGE;
}

}  // namespace

int adjtool_main(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return usage_error("%s", "no command given\n");
    const char* name = argv[1];
    // Help goes to standard output with status 0, while every error goes to standard error.
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
        print_usage(stdout);
        return ADJTOOL_SUCCESS;
    }
    for (const command& c : commands) {
        if (strcmp(c.name, name) != 0)
            continue;
        // For "adjtool store X 4 7", argc is 5, so count is 3 and argv + 2 starts at "X".
        const int count = argc - 2;
        if (count < c.min_arguments || count > c.max_arguments)
            return usage_error("%s: wrong number of arguments\n", c.name);
        return c.run(argv + 2, count);
    }
    return usage_error("unknown command \"%s\"\n", name);
}
