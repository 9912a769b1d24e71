// Keys and signatures in minisign's text formats, so that keys made and packages signed with
// minisign work here and the other way round.
//
// Public key file:  "untrusted comment: ..." line, then base64 of "Ed", key id (8), key (32).
// Secret key file:  comment line, then base64 of "Ed", KDF ("\0\0": unencrypted; "Sc": scrypt),
//                   "B2", salt (32), opslimit (8), memlimit (8), key id (8), secret key (64),
//                   BLAKE2b-256 of "Ed" || key id || secret key (32).
// Signature file:   comment line, base64 of "ED" (BLAKE2b-512 of the file signed) or "Ed" (the
//                   file itself signed, legacy), key id (8), signature (64); "trusted comment: "
//                   line; base64 of the signature of signature || trusted comment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t minisign_key_id_size = 8;
constexpr size_t minisign_public_size = 32;
constexpr size_t minisign_secret_size = 64;
constexpr size_t minisign_signature_size = 64;
constexpr size_t minisign_hash_size = 64;  // BLAKE2b-512 of a prehashed signature
constexpr size_t minisign_comment_size = 1024;
// A key or signature file is a few lines; anything longer is not one.
constexpr size_t minisign_file_limit = 4096;

struct minisign_public_key {
    unsigned char key_id[minisign_key_id_size];
    unsigned char key[minisign_public_size];
};

struct minisign_secret_key {
    unsigned char key_id[minisign_key_id_size];
    unsigned char key[minisign_secret_size];
};

struct minisign_signature {
    bool prehashed;  // "ED": the signature is over the BLAKE2b-512 hash of the file
    unsigned char key_id[minisign_key_id_size];
    unsigned char signature[minisign_signature_size];
    char trusted_comment[minisign_comment_size + 1];
    unsigned char global_signature[minisign_signature_size];
};

// Each parser takes a file's whole text. False with `why` (a phrase) when it is not such a file.
[[nodiscard]] bool parse_public_key(std::string_view text, minisign_public_key& key, const char*& why);
[[nodiscard]] bool parse_secret_key(std::string_view text, minisign_secret_key& key, const char*& why);
[[nodiscard]] bool parse_signature(std::string_view text, minisign_signature& signature, const char*& why);

std::string format_public_key(const minisign_public_key& key);
// The secret key stored unencrypted (as minisign -G -W does).
std::string format_secret_key(const minisign_secret_key& key);
std::string format_signature(const minisign_signature& signature, std::string_view untrusted_comment);

// A key id as minisign shows it: the 64-bit little-endian number in upper-case hex digits,
// without leading zeros (a key file's comment and minisign's messages write it so).
struct key_id_text {
    char text[2 * minisign_key_id_size + 1];
};
key_id_text key_id_of(const unsigned char (&key_id)[minisign_key_id_size]);

// Reads a whole key or signature file (at most minisign_file_limit bytes). False with errno
// set, or EFBIG for a longer one.
[[nodiscard]] bool read_minisign_file(const char* path, std::string& text);
