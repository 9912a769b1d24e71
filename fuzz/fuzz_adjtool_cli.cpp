// The adjtool command line, as a service engineer or a script types it.
//
// Input: up to six arguments separated by NUL bytes (argv[0] is "adjtool"). Command lines
// whose command is "lock" are skipped: a second lock of the same id in one process waits six
// seconds by design.
//
// Every input starts from the same camera: adjustment windows all zero (heap blocks of exactly
// their size), a backup of each on the card, no main or mirror copies (every save fails at
// the open, after stamping), the log off, standard input empty.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adjtool_commands.h"
#include "dfms_catalogue.h"
#include "dfms_log.h"
#include "dfms_service.h"
#include "fuzz_camera.h"

namespace {

constexpr size_t max_arguments = 6;
// Windows up to this size are cleared whole after every command; larger ones are cleared
// where a command can have written.
constexpr uint32_t cleared_whole = 65536;

struct environment {
    FILE* empty_input = nullptr;
    std::array<unsigned char*, PREF_PARTITION_COUNT> windows{};
};

environment& setup()
{
    static environment env = [] {
        environment e;
        fuzz_set_up_once();
        fuzz_remove_devices({"/dev/mmcblk0p1", "/dev/mmcblk0p5"});
        dfms_set_log_enable(0);
        e.empty_input = fopen("/dev/null", "r");
        if (e.empty_input == nullptr)
            fuzz_fail("cannot open /dev/null");
        stdin = e.empty_input;
        for (const adjdata_partition_row& partition : adjdata_partition) {
            const unsigned id = unsigned(partition.pref_id);
            e.windows[id] = fuzz_fake_window(id);
            // A restore finds its file whatever ran before it.
            if (dfms_backup_adjdata(pid_get_name(id)) != 1)
                fuzz_fail("cannot write the backups on the card");
            memset(e.windows[id], 0, PREF_HEADER_SIZE);
        }
        return e;
    }();
    return env;
}

// Puts every window back to all zero: whole for the small ones, the header and the stored
// item for the others (only a store writes into their data, and a restore brings back a
// record whose data is zero).
void reset_windows(environment& env, const std::vector<char*>& argv)
{
    for (const adjdata_partition_row& partition : adjdata_partition) {
        const unsigned id = unsigned(partition.pref_id);
        const uint32_t size = pref_partition_table[id].size;
        memset(env.windows[id], 0, size <= cleared_whole ? size : PREF_HEADER_SIZE);
    }
    if (argv.size() < 3 || strcmp(argv[1], "store") != 0)
        return;
    uint32_t item_size = 0;
    const uint64_t item = dfms_get_adjdata_id(argv[2], &item_size);
    const int id = item != 0 ? adjdata_pref_id(item) : -1;
    if (id >= 0 && pref_partition_table[id].size > cleared_whole)
        memset(env.windows[unsigned(id)] + PREF_HEADER_SIZE + adjdata_id_low(item), 0, item_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    environment& env = setup();

    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<char*> argv = {const_cast<char*>("adjtool")};
    for (size_t start = 0; start < size && argv.size() <= max_arguments;) {
        argv.push_back(text.data() + start);
        start += strlen(text.data() + start) + 1;
    }
    if (argv.size() >= 2 && strcmp(argv[1], "lock") == 0)
        return 0;
    const int argc = int(argv.size());
    argv.push_back(nullptr);

    clearerr(stdin);
    const int status = adjtool_main(argc, argv.data());
    fflush(stdout);
    fflush(stderr);
    fuzz_check(status == ADJTOOL_SUCCESS || status == ADJTOOL_FAILURE || status == ADJTOOL_USAGE,
        "exit status outside 0, 1, 2");
    argv.pop_back();
    reset_windows(env, argv);
    return 0;
}
