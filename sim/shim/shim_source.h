// Included ahead of every system header by each shim source.
//
// The shim stands in for both kinds of entry point a 32-bit program can call: open and
// open64, pwrite and pwrite64, ftruncate and ftruncate64, ... With _FILE_OFFSET_BITS=64 the C
// library's headers rename the first kind to the second, so the shim is built without it and
// uses the explicit 64-bit types and calls (off64_t, stat64) for itself.
#pragma once

#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
