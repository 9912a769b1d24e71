// What the NAND procedure keeps only in RAM while it rewrites the flash it came from: the
// bootloader table page (from the erase of /dev/mtd0 until the table is written back) and the
// read-write partition's goldname.txt and preference backup (while that partition is
// formatted). A power cut there would lose them; a copy in a folder beside the package (on the
// card) lets the upgrade started again after the cut put them back. The copies go once the
// upgrade has ended well.
#pragma once

#include "fw_package.h"

struct carry_over {
    char folder[fw_path_size];  // empty: no room for the name, nothing is carried
};

// The folder "fwupgrade.carry" beside the package file.
carry_over carry_over_beside(const char* package_path);

// Before the flash pre-process: a table page that reads blank on the device is programmed again
// from the carried copy, and carried read-write files missing from the RAM root are put back.
// False when the table's command failed.
bool carry_over_restore(const carry_over& carry);

// After the flash pre-process loaded the table: the page as it was read, unless it is blank.
void carry_over_keep_table(const carry_over& carry);

// After the read-write partition's pre-process copied its files into the RAM root.
void carry_over_keep_rw_files(const carry_over& carry);

// After an upgrade that ended well.
void carry_over_clear(const carry_over& carry);
