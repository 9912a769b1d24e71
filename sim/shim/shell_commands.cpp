// Every shell command a camera program runs through system() is recorded in the journal, so a
// test can read back what a program asked the camera's tools to do, in order.
#include "real_calls.h"

#include "journal.h"

// Journal: system: <command>
SHIM_EXPORT int system(const char* command)
{
    if (command != nullptr)
        journal_line("system: %s", command);
    return real::system(command);
}
