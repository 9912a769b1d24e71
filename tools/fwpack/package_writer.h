// Building firmware packages on a firmware engineer's machine.
#pragma once

#include <string>
#include <vector>

#include "fw_package.h"

struct package_request {
    std::string magic = "QRN";        // "QRN" or "KRX5"
    std::string project;              // at most 15 characters
    std::string user_version;         // at most 7
    std::string date;                 // at most 15
    std::string bootloader_version;   // at most 15, kept in the header's reserved bytes
    std::vector<std::string> images;  // 1 to 15 files, in package order
};

// Writes the package to `out` (through a temporary file, so a failed build leaves no half
// package). False with `why` set on any failure.
[[nodiscard]] bool write_package(const std::string& out, const package_request& request, std::string& why);

// The bootloader version a package carries in its header's reserved bytes (empty when none).
std::string package_bootloader_version(const meta& header);
