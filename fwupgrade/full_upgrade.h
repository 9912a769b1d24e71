// A full upgrade of the camera from one firmware package, through the storage plug-in of the
// camera's kind: every partition of /etc/parttab in table order gets its image (found by its
// image name through /etc/imagetab) or, when the package has none for it, is formatted.
#pragma once

#include <cstdint>

// What the eMMC plug-in reads the new bootloader's version from: the text at byte 16.
struct upgrade_descriptor {
    char tool[16];
    char bootloader_version[16];
};
static_assert(sizeof(upgrade_descriptor) == 32);

struct full_upgrade_request {
    const char* package;           // as the camera names it: a bare name lies on the card
    const char* expected_project;  // or null: any project
};

// 0 when every step succeeded, 1 otherwise. Nothing is written unless the whole package
// verifies.
int fw_full_upgrade(const full_upgrade_request& request);
