/*
 * Console helpers for the upgrade procedures: a titled banner in the upgrade log, a dashed rule on
 * standard error, and a read-access test.
 */
#include "upgrade_console.h"

#include <unistd.h>

#include <cstdio>

#include "fw_upgrade_log.h"

namespace {

constexpr char double_line[] = "================================================================";
constexpr char single_line[] = "----------------------------------------------------------------";
// `sizeof` counts the terminating NUL, so each rule has 64 characters.
static_assert(sizeof double_line == 65 && sizeof single_line == 65);

}  // namespace

void fw_banner(const char* title)
{
    print_log("%s\n", double_line);
    print_log("%s", title);
    print_log("%s\n", double_line);
}

void fw_rule()
{
    fprintf(stderr, "%s\n", single_line);
}

bool fw_readable(const char* path)
{
    return access(path, R_OK) == 0;
}
