// The command line of adjtool, the service engineer's way to the adjustment-data operations
// from the camera's shell. Scripts rely on it: keep the commands and exit statuses stable.
#pragma once

inline constexpr int ADJTOOL_SUCCESS = 0;
inline constexpr int ADJTOOL_FAILURE = 1;  // the operation reported failure
inline constexpr int ADJTOOL_USAGE = 2;    // bad command line; the usage is on standard error

// Runs one command line (argv[0] is the program name) and returns the exit status.
int adjtool_main(int argc, char** argv);
