// What the NAND procedure keeps only in RAM while it rewrites the flash it came from: the
// bootloader table page (from the erase of /dev/mtd0 until the table is written back) and the
// read-write partition's goldname.txt and preference backup (while that partition is
// formatted). A power cut there would lose them; copies in a folder beside the package (on the
// card) let the upgrade started again after the cut put them back.
//
// The folder belongs to one camera and one package: its manifest records the camera's identity
// (the size and checksum of the factory adjustment partition, which the procedure never
// writes and which differs from body to body), the package's size and image checksums, and the
// size and checksum of every carried file. A folder that does not match is never applied.
#pragma once

#include <cstdint>

#include "fw_package.h"

struct carried_file {
    uint32_t size;
    uint32_t crc;
    bool present;
};

struct carry_over {
    char folder[fw_path_size];  // empty: no room for the name, nothing is carried
    char camera[160];           // the manifest's identity lines
    char package[256];
    carried_file files[3];  // bld_img_tbl, goldname.txt, pref_sysrw.backup
};

// The folder "fwupgrade.carry" beside the package, keyed to this camera (its "adjust"
// partition device) and this package.
carry_over carry_over_for(const char* package_path, const char* adjust_device, uint64_t package_size,
    const image_entry* table, uint32_t count);

// Before anything is written. A folder of another camera or package (or a damaged one) is
// moved aside and refused. From a matching folder, a table page that reads blank or as a torn
// program of the carried copy is programmed again from the copy, and carried read-write files
// missing from the RAM root are put back. False, reported, when the upgrade must not go on.
[[nodiscard]] bool carry_over_resume(carry_over& carry);

// What carry_over_resume would do, said on standard output, with nothing written or moved
// (fwupgrade --check). False when the upgrade would be refused.
[[nodiscard]] bool carry_over_assess(carry_over& carry);

// After the flash pre-process loaded the table: the page as it was read, unless a copy from
// an interrupted run is already carried.
void carry_over_keep_table(carry_over& carry);

// After the partition's image went into the flash: the carried page records its size as the
// flash post-process will, so that the copy always describes what the flash holds.
void carry_over_record_image(carry_over& carry, const char* partition, uint32_t size);

// After the read-write partition's pre-process copied its files into the RAM root.
void carry_over_keep_rw_files(carry_over& carry);

// After a failure that follows the first write: an erased or torn table page is programmed
// from the copy now. False when that could not be done (the copy stays for the next run).
bool carry_over_put_back_table(carry_over& carry);

// After an upgrade that ended well.
void carry_over_clear(const carry_over& carry);
