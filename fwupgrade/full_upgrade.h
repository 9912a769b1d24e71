// A full upgrade of the camera from one firmware package: found (on the card for a bare name),
// verified, planned partition by partition, checked, and only then applied through the storage
// procedure of the camera's kind.
#pragma once

#include <cstdint>

#include "carry_over.h"
#include "upgrade_plan.h"

// What the eMMC procedure reads the new bootloader's version from: the text at byte 16.
struct upgrade_descriptor {
    char tool[16];
    char bootloader_version[16];
};
static_assert(sizeof(upgrade_descriptor) == 32);

struct full_upgrade_request {
    const char* package;           // as the camera names it: a bare name lies on the card
    const char* expected_project;  // or null: the camera's own (/etc/fwupgrade/project)
    bool any_project;              // accept a package of any project, on purpose
    format_permission format;      // partitions that may be formatted for want of an image
    bool check_only;               // everything before the first write, and nothing after
    bool json;                     // with check_only: one JSON object instead of the text
};

// The file that names the project of the camera's packages, installed with the camera image.
constexpr char camera_project_path[] = "/etc/fwupgrade/project";
constexpr size_t project_size = sizeof meta::ver_proj;

// The camera's project from the file's first line, or false when the file is missing or unusable.
bool read_camera_project(char (&project)[project_size]);

// 0 when every partition got what the plan said, 1 otherwise. Nothing is written unless the
// whole package verifies and the plan passes its checks. With check_only: 0 when the upgrade
// would be applied, 1 when it would be refused, and nothing written at all.
int fw_full_upgrade(const full_upgrade_request& request);

// The carry folder beside the plan's package, keyed to this camera and package (NAND).
carry_over carry_over_of(const upgrade_plan& plan);

// Applies a checked plan. True when every partition got what the plan said.
[[nodiscard]] bool apply_plan(upgrade_plan& plan);
