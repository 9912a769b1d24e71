// A partition's window as the store's operations obtain it: each failure reported in the
// operation's own name.
#pragma once

enum class null_window_report {
    pref_index,  // "<operation>: pref[NN] is null"
    pref_data,   // "<operation>: pref_data(N) is null"
};

// The mapped window of partition `id` (0 to 10), or null after printing why there is none.
unsigned char* window_or_report(const char* operation, unsigned id, null_window_report form);
