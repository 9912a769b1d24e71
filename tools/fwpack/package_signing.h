// Keys and signatures of firmware packages on a firmware engineer's machine, in minisign's
// formats. Each returns the exit status (0, or 1 after one line on standard error). No secret
// key material is ever printed.
#pragma once

#include <string>

// A new key pair: the secret key unencrypted with mode 0600, the public key beside it; neither
// file may exist already.
int make_key_pair(const std::string& secret_path, const std::string& public_path);

// PACKAGE.minisig, written whole (through a temporary file); `trusted_comment` null for the
// default "timestamp:T\tfile:NAME\thashed".
int sign_package(const std::string& package, const std::string& secret_path, const char* trusted_comment);

// What a signed check found out about the signature, for a report.
struct signature_report {
    std::string signer;           // the id of the key the signature names; empty when none was read
    bool package_failed = false;  // the package failed its own checks: the signature was not checked
};

// The package's whole check and its signature by the public key, in one pass over the package.
int check_signed_package(const std::string& package, const char* project, const std::string& public_path,
    signature_report* report = nullptr);
