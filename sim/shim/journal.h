// The tools journal of the simulated camera: one line per hardware event.
#pragma once

#include "shim_source.h"

// Appends "<text>\n" in a single write, so that lines of concurrent programs never mix.
// A camera without a journal directory simply keeps none.
void journal_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How results are written in journal lines: "0", or the errno name ("EBUSY").
const char* result_name(int error);
