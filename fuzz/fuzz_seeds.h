// The seed corpus of one harness, compiled into its replay program so that the replay needs no
// files inside the camera root it runs in.
#pragma once

#include <cstddef>

struct fuzz_seed {
    const char* name;
    const unsigned char* data;
    size_t size;
};

extern const fuzz_seed fuzz_seeds[];
extern const size_t fuzz_seed_count;
