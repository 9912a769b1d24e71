/*
 * Hashes packages with BLAKE2b-512, checks prehashed minisign signatures against a list of public
 * keys, and makes such signatures. Each signature holds two Ed25519 signatures by one key: one
 * over the 64-byte hash, and a global one over that signature followed by the trusted comment.
 * global_message_of builds this second message for both check_signature and sign_hash, so signing
 * and checking use the same bytes.
 */
#include "package_signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "full_io.h"
#include "unique_fd.h"

namespace {

// What the global signature covers: the signature, then the trusted comment.
struct global_message {
    unsigned char bytes[minisign_signature_size + minisign_comment_size];
    size_t size;
};

global_message global_message_of(const unsigned char* signature, const char* trusted_comment)
{
    global_message message;
    // strnlen stops at minisign_comment_size, so a comment with no terminator is read no further,
    // and the terminator is not part of the message: a comment "ok" gives size
    // minisign_signature_size + 2.
    const size_t comment = strnlen(trusted_comment, minisign_comment_size);
    memcpy(message.bytes, signature, minisign_signature_size);
    memcpy(message.bytes + minisign_signature_size, trusted_comment, comment);
    message.size = minisign_signature_size + comment;
    return message;
}

}  // namespace

bool hash_file(const char* path, unsigned char (&hash)[minisign_hash_size])
{
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    package_hash hasher;
    unsigned char piece[65536];
    ssize_t n;
    // The loop ends when read_full returns 0 at end of file or a negative value on error.
    while ((n = read_full(fd.get(), piece, sizeof piece)) > 0)
        hasher.add(piece, static_cast<size_t>(n));
    // On a read error the hash array is left unwritten.
    if (n < 0)
        return false;
    hasher.finish(hash);
    return true;
}

const minisign_public_key* key_of(const minisign_signature& signature, std::span<const minisign_public_key> trusted)
{
    for (const minisign_public_key& key : trusted)
        if (memcmp(key.key_id, signature.key_id, minisign_key_id_size) == 0)
            return &key;
    return nullptr;
}

signature_verdict check_signature(const minisign_signature& signature, std::span<const minisign_public_key> trusted,
    const unsigned char (&hash)[minisign_hash_size])
{
    const minisign_public_key* key = key_of(signature, trusted);
    if (key == nullptr)
        return signature_verdict::unknown_key;
    // Legacy signatures are refused before any verification work.
    if (!signature.prehashed)
        return signature_verdict::legacy;
    if (crypto_sign_verify_detached(signature.signature, hash, minisign_hash_size, key->key) != 0)
        return signature_verdict::bad_signature;
    const global_message message = global_message_of(signature.signature, signature.trusted_comment);
    // The global signature ties the trusted comment to this exact signature, so a comment copied
    // from another signature fails here.
    if (crypto_sign_verify_detached(signature.global_signature, message.bytes, message.size, key->key) != 0)
        return signature_verdict::bad_trusted_comment;
    return signature_verdict::good;
}

const char* verdict_text(signature_verdict verdict)
{
    switch (verdict) {
    case signature_verdict::good:
        // Callers print a verdict's text only when it is not good.
        return nullptr;
    case signature_verdict::unknown_key:
        return "it is signed with a key that is not trusted";
    case signature_verdict::legacy:
        return "a legacy signature over the file itself (minisign -l); sign the package again without -l";
    case signature_verdict::bad_signature:
        return "the signature does not match the package";
    case signature_verdict::bad_trusted_comment:
        return "the signature's trusted comment is not the one signed";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

std::string key_ids(std::span<const minisign_public_key> keys)
{
    std::string ids;
    for (const minisign_public_key& key : keys)
        ids += (ids.empty() ? "" : ", ") + std::string(key_id_of(key.key_id).text);
    return ids;
}

minisign_signature sign_hash(
    const minisign_secret_key& key, const unsigned char (&hash)[minisign_hash_size], const std::string& trusted_comment)
{
    // Zero-initialised, so every byte after the comment's terminator is zero.
    minisign_signature signature{};
    signature.prehashed = true;
    memcpy(signature.key_id, key.key_id, minisign_key_id_size);
    crypto_sign_detached(signature.signature, nullptr, hash, minisign_hash_size, key.key);
    // Comments longer than minisign_comment_size are cut to that many bytes.
    const size_t comment =
        trusted_comment.size() < minisign_comment_size ? trusted_comment.size() : minisign_comment_size;
    memcpy(signature.trusted_comment, trusted_comment.data(), comment);
    signature.trusted_comment[comment] = '\0';
    // The global signature is made after the first because it covers the first.
    const global_message message = global_message_of(signature.signature, signature.trusted_comment);
    crypto_sign_detached(signature.global_signature, nullptr, message.bytes, message.size, key.key);
    return signature;
}
