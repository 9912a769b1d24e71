// The origin of a firmware package: its detached minisign signature ("PACKAGE.minisig", of the
// prehashed kind: Ed25519 over the BLAKE2b-512 hash of the whole file), checked against public
// keys a person trusts, while the package is read once for its checksums.
#pragma once

#include <sodium.h>

#include <span>
#include <string>
#include <vector>

#include "minisign_format.h"

// BLAKE2b-512 of a file, fed in pieces.
class package_hash {
public:
    package_hash() { crypto_generichash_init(&state_, nullptr, 0, minisign_hash_size); }
    void add(const unsigned char* data, size_t size) { crypto_generichash_update(&state_, data, size); }
    void finish(unsigned char (&hash)[minisign_hash_size]) { crypto_generichash_final(&state_, hash, sizeof hash); }

    // For fw_verify_package_observed.
    static void add_to(void* hash, const unsigned char* data, size_t size)
    {
        static_cast<package_hash*>(hash)->add(data, size);
    }

private:
    crypto_generichash_state state_;
};

// The BLAKE2b-512 hash of a whole file; false with errno set when it cannot be read.
[[nodiscard]] bool hash_file(const char* path, unsigned char (&hash)[minisign_hash_size]);

enum class signature_verdict {
    good,
    unknown_key,          // made with a key none of the trusted ones
    legacy,               // of the legacy kind, over the file itself
    bad_signature,        // the file is not the one signed
    bad_trusted_comment,  // the trusted comment is not the one signed
};

// The trusted key the signature names, or null.
const minisign_public_key* key_of(const minisign_signature& signature, std::span<const minisign_public_key> trusted);

signature_verdict check_signature(const minisign_signature& signature, std::span<const minisign_public_key> trusted,
    const unsigned char (&hash)[minisign_hash_size]);

// What is wrong, as a phrase; null for a good signature.
const char* verdict_text(signature_verdict verdict);

// "A, B, C": the ids of the keys.
std::string key_ids(std::span<const minisign_public_key> keys);

// Signs a file's hash with the secret key (prehashed), the trusted comment signed with it.
minisign_signature sign_hash(const minisign_secret_key& key, const unsigned char (&hash)[minisign_hash_size],
    const std::string& trusted_comment);
