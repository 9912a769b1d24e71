// Whether a package comes from someone the camera trusts. The camera's trusted public keys are
// the minisign public key files "*.pub" in /etc/fwupgrade/keys of its root filesystem. When
// there is at least one, a package is installed only if "PACKAGE.minisig" beside it is a
// prehashed minisign signature by one of them, checked in the same pass over the package as
// its checksums; with none, nothing changes but a line that says so.
#pragma once

#include <vector>

#include "minisign_format.h"

constexpr char trusted_keys_folder[] = "/etc/fwupgrade/keys";

struct package_origin {
    std::vector<minisign_public_key> trusted;
    minisign_signature signature;  // when `trusted` is not empty
};

// Every *.pub of the trusted keys' folder, in name order; a file that cannot be read is left out
// with a line on standard error. False when there are key files but none that can be read.
[[nodiscard]] bool load_trusted_keys(std::vector<minisign_public_key>& keys);

// The trusted keys, and the package's signature when there are any. False, with one line on
// standard error, when the package must not be installed: key files none of which can be read,
// or a signature that is missing, malformed or by a key the camera does not trust.
[[nodiscard]] bool read_package_origin(const char* package_path, package_origin& origin);

// The whole check of the package (fw_verify_package's) and, with trusted keys, of its
// signature, in one pass. 0 when both pass; otherwise reported, -1.
int verify_package_and_origin(const char* package_path, const char* expected_project, const package_origin& origin);
