// Attaching to a partition's shared window, loading it from the eMMC with verification and
// repair, saving it back and resetting it to factory defaults.
#pragma once

extern "C" {
// 0, or -1 when the window cannot be mapped. The window's contents are not touched.
int pref_init(unsigned id);
// 0, or -1.
int pref_deinit(unsigned id);
// From the main copy: 0 loaded (for the adjustment group also when a damaged main copy was
// taken from a whole mirror and rewritten from it), 1 repaired from defaults (the main copy
// is rewritten), -1 on failure. From the backup or mirror copy: 0 loaded, -1 when that copy is missing or damaged,
// in which case the window and the main copy stay as they were.
int pref_load(unsigned id, unsigned copy);
// Stamps the window and writes it to the main copy (and the mirror for the adjustment
// group): the byte position of the last copy written, or -1.
int pref_save(unsigned id);
// Stamped defaults into the window and the main copy: the byte position written, or < 0.
int pref_reset(unsigned id);
}
