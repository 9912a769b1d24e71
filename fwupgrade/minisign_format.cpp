/*
 * Reads and writes minisign key and signature files. Each parser splits the text with line_reader,
 * base64-decodes one line into a fixed-size blob through decode, which accepts only the exact byte
 * count, then checks the two-byte tags at the blob's start and copies the fields out. Each
 * formatter builds the same blob layout, encodes it and adds the comment lines. Secret key blobs
 * and derived keys are wiped with sodium_memzero once read or written. read_minisign_file caps a
 * file's size before any parser sees it.
 */
#include "minisign_format.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "full_io.h"
#include "unique_fd.h"

namespace {

constexpr char untrusted_prefix[] = "untrusted comment: ";
constexpr char trusted_prefix[] = "trusted comment: ";
constexpr unsigned char algorithm_ed[2] = {'E', 'd'};
constexpr unsigned char algorithm_prehashed[2] = {'E', 'D'};
constexpr unsigned char kdf_none[2] = {0, 0};
constexpr unsigned char kdf_scrypt[2] = {'S', 'c'};
constexpr unsigned char checksum_blake2b[2] = {'B', '2'};

// Blob sizes follow the layouts in minisign_format.h: 2 tag bytes + 8 key id + 32 key = 42 for a
// public key, and 2 + 8 + 64 = 74 for a signature.
constexpr size_t public_blob_size = 2 + minisign_key_id_size + minisign_public_size;        // 42
constexpr size_t signature_blob_size = 2 + minisign_key_id_size + minisign_signature_size;  // 74
constexpr size_t checksum_size = 32;
constexpr size_t secret_key_part = minisign_key_id_size + minisign_secret_size + checksum_size;  // 104
// A secret blob is the "Ed" tag, the KDF tag, the "B2" tag, a 32-byte salt and two 8-byte limits,
// then the key part (8 id + 64 key + 32 checksum = 104). That puts the key part at offset 158 -
// 104 = 54.
constexpr size_t secret_blob_size = 2 + 2 + 2 + 32 + 8 + 8 + secret_key_part;                    // 158
constexpr size_t secret_key_offset = secret_blob_size - secret_key_part;

// The text's lines, without their line ends (a carriage return before one goes too).
class line_reader {
public:
    // Holds a view into `text`, so the caller's text must outlive the reader.
    explicit line_reader(std::string_view text)
        : rest_(text)
    {
    }

    // A last line without a newline is still returned, and a text ending in "\n" gives no extra
    // empty line because rest_ becomes empty. For example, "a\r\nb\n" gives "a", then "b", then
    // false. A blank line in the middle gives an empty view.
    bool next(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        const size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return true;
    }

private:
    std::string_view rest_;
};

bool starts_with(std::string_view line, std::string_view prefix)
{
    // substr clamps to the line's length, so a line shorter than the prefix simply compares
    // unequal.
    return line.substr(0, prefix.size()) == prefix;
}

// Base64 of exactly `size` bytes.
bool decode(std::string_view line, unsigned char* out, size_t size)
{
    // No characters are ignored (a null ignore set), and `end` must reach the end of the line, so
    // a trailing space or a second base64 block fails. Decoding more than `size` bytes makes
    // libsodium fail, and `length == size` rejects fewer. For example, a 42-byte public blob must
    // be exactly 56 base64 characters.
    size_t length = 0;
    const char* end = nullptr;
    return sodium_base642bin(
               out, size, line.data(), line.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        end == line.data() + line.size() && length == size;
}

std::string encode(const unsigned char* bytes, size_t size)
{
    // sodium_base64_encoded_len counts the terminating zero, and the resize to strlen drops it
    // from the returned string.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(strlen(text.c_str()));
    return text;
}

// The comment line and the base64 line of a key file, decoded.
bool key_blob(std::string_view text, unsigned char* blob, size_t size, const char*& why)
{
    // Only the first two lines are read; anything after the key line is ignored.
    line_reader lines(text);
    std::string_view comment, encoded;
    if (!lines.next(comment) || !starts_with(comment, untrusted_prefix) || !lines.next(encoded)) {
        why = "not a minisign key file (an \"untrusted comment:\" line, then the key)";
        return false;
    }
    if (!decode(encoded, blob, size)) {
        why = "its key line is not a minisign key";
        return false;
    }
    return true;
}

void secret_key_checksum(
    const unsigned char* key_id, const unsigned char* key, unsigned char (&checksum)[checksum_size])
{
    // This is an unkeyed 32-byte BLAKE2b over "Ed" || key id || secret key. format_secret_key
    // stores it, and parse_secret_key compares against it.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum_size);
    crypto_generichash_update(&state, algorithm_ed, sizeof algorithm_ed);
    crypto_generichash_update(&state, key_id, minisign_key_id_size);
    crypto_generichash_update(&state, key, minisign_secret_size);
    crypto_generichash_final(&state, checksum, checksum_size);
}

// An Ed25519 secret key is its 32-byte seed followed by the public key the seed gives.
bool consistent(const unsigned char* secret)
{
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char derived[crypto_sign_SECRETKEYBYTES];
    // The keypair is re-derived from the first 32 bytes (the seed), and all 64 bytes are compared.
    // The check therefore fails when the stored public half is not the one the seed gives.
    crypto_sign_seed_keypair(public_key, derived, secret);
    const bool same = sodium_memcmp(derived, secret, sizeof derived) == 0;
    sodium_memzero(derived, sizeof derived);
    return same;
}

}  // namespace

bool parse_public_key(std::string_view text, minisign_public_key& key, const char*& why)
{
    unsigned char blob[public_blob_size];
    if (!key_blob(text, blob, sizeof blob, why))
        return false;
    // Only the "Ed" tag is accepted for a public key.
    if (memcmp(blob, algorithm_ed, 2) != 0) {
        why = "not an Ed25519 public key";
        return false;
    }
    memcpy(key.key_id, blob + 2, minisign_key_id_size);
    memcpy(key.key, blob + 2 + minisign_key_id_size, minisign_public_size);
    return true;
}

bool parse_secret_key(std::string_view text, minisign_secret_key& key, const char*& why)
{
    unsigned char blob[secret_blob_size];
    if (!key_blob(text, blob, sizeof blob, why))
        return false;
    // The KDF tag sits at offset 2 and the checksum tag at offset 4. Each failure only sets `why`,
    // so that every decoded blob still reaches the wipe below.
    if (memcmp(blob, algorithm_ed, 2) != 0 || memcmp(blob + 4, checksum_blake2b, 2) != 0) {
        why = "not an Ed25519 secret key";
    } else if (memcmp(blob + 2, kdf_scrypt, 2) == 0) {
        why = "an encrypted secret key: this tool takes unencrypted ones (fwpack keygen, or minisign -G -W)";
    } else if (memcmp(blob + 2, kdf_none, 2) != 0) {
        why = "a secret key of an unknown encryption";
    } else {
        // The key part starts with the id, then the 64-byte secret key, then the stored checksum.
        const unsigned char* part = blob + secret_key_offset;
        const unsigned char* stored = part + minisign_key_id_size + minisign_secret_size;
        unsigned char checksum[checksum_size];
        secret_key_checksum(part, part + minisign_key_id_size, checksum);
        // minisign -W leaves the checksum of an unencrypted key at zero; the key's own public
        // half, which its seed determines, still tells a damaged key.
        if ((!sodium_is_zero(stored, checksum_size) && sodium_memcmp(checksum, stored, checksum_size) != 0) ||
            !consistent(part + minisign_key_id_size)) {
            why = "a damaged secret key (its checksum does not match)";
        } else {
            memcpy(key.key_id, part, minisign_key_id_size);
            memcpy(key.key, part + minisign_key_id_size, minisign_secret_size);
            // A null `why` is how the function reports success after the wipe.
            why = nullptr;
        }
    }
    sodium_memzero(blob, sizeof blob);
    return why == nullptr;
}

bool parse_signature(std::string_view text, minisign_signature& signature, const char*& why)
{
    line_reader lines(text);
    std::string_view comment, encoded, trusted, global;
    // The four lines must come in this order; lines after the global signature are ignored.
    if (!lines.next(comment) || !starts_with(comment, untrusted_prefix) || !lines.next(encoded) ||
        !lines.next(trusted) || !starts_with(trusted, trusted_prefix) || !lines.next(global)) {
        why = "not a minisign signature (untrusted comment, signature, trusted comment, global signature)";
        return false;
    }
    unsigned char blob[signature_blob_size];
    if (!decode(encoded, blob, sizeof blob)) {
        why = "its signature line is not a minisign signature";
        return false;
    }
    // Both tags are accepted. Which one was found is kept in `prehashed` below, so that
    // format_signature writes the same one back.
    if (memcmp(blob, algorithm_prehashed, 2) != 0 && memcmp(blob, algorithm_ed, 2) != 0) {
        why = "a signature of an unknown algorithm";
        return false;
    }
    trusted.remove_prefix(sizeof trusted_prefix - 1);
    // At most minisign_comment_size bytes, which leaves room in trusted_comment for the
    // terminating zero added below.
    if (trusted.size() > minisign_comment_size) {
        why = "its trusted comment is too long";
        return false;
    }
    // The comment is signed as one line of text: a zero byte would end it there for every
    // reader, a carriage return may or may not be taken for part of the line end.
    if (trusted.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
        why = "its trusted comment holds a zero byte or a carriage return";
        return false;
    }
    // Decodes straight into the result, again demanding exactly 64 bytes with nothing after them.
    if (!decode(global, signature.global_signature, sizeof signature.global_signature)) {
        why = "its global signature line is not a signature";
        return false;
    }
    signature.prehashed = memcmp(blob, algorithm_prehashed, 2) == 0;
    memcpy(signature.key_id, blob + 2, minisign_key_id_size);
    memcpy(signature.signature, blob + 2 + minisign_key_id_size, minisign_signature_size);
    memcpy(signature.trusted_comment, trusted.data(), trusted.size());
    signature.trusted_comment[trusted.size()] = '\0';
    return true;
}

std::string format_public_key(const minisign_public_key& key)
{
    unsigned char blob[public_blob_size];
    memcpy(blob, algorithm_ed, 2);
    memcpy(blob + 2, key.key_id, minisign_key_id_size);
    memcpy(blob + 2 + minisign_key_id_size, key.key, minisign_public_size);
    // The comment line names the key by key_id_of, the upper-case hex form minisign shows.
    return std::string(untrusted_prefix) + "minisign public key " + key_id_of(key.key_id).text + "\n" +
        encode(blob, sizeof blob) + "\n";
}

std::string format_secret_key(const minisign_secret_key& key)
{
    // Zero-initialised, so the salt and both limits stay zero, as befits a key stored without a
    // KDF.
    unsigned char blob[secret_blob_size] = {};
    memcpy(blob, algorithm_ed, 2);
    memcpy(blob + 2, kdf_none, 2);
    memcpy(blob + 4, checksum_blake2b, 2);
    unsigned char* part = blob + secret_key_offset;
    memcpy(part, key.key_id, minisign_key_id_size);
    memcpy(part + minisign_key_id_size, key.key, minisign_secret_size);
    unsigned char checksum[checksum_size];
    secret_key_checksum(key.key_id, key.key, checksum);
    memcpy(part + minisign_key_id_size + minisign_secret_size, checksum, checksum_size);
    std::string text = std::string(untrusted_prefix) + "minisign secret key " + key_id_of(key.key_id).text +
        " (unencrypted)\n" + encode(blob, sizeof blob) + "\n";
    sodium_memzero(blob, sizeof blob);
    return text;
}

std::string format_signature(const minisign_signature& signature, std::string_view untrusted_comment)
{
    unsigned char blob[signature_blob_size];
    memcpy(blob, signature.prehashed ? algorithm_prehashed : algorithm_ed, 2);
    memcpy(blob + 2, signature.key_id, minisign_key_id_size);
    memcpy(blob + 2 + minisign_key_id_size, signature.signature, minisign_signature_size);
    // The trusted comment is written as stored, up to its zero byte; the untrusted comment is the
    // caller's text, put after the prefix.
    return std::string(untrusted_prefix) + std::string(untrusted_comment) + "\n" + encode(blob, sizeof blob) + "\n" +
        trusted_prefix + signature.trusted_comment + "\n" +
        encode(signature.global_signature, sizeof signature.global_signature) + "\n";
}

key_id_text key_id_of(const unsigned char (&key_id)[minisign_key_id_size])
{
    uint64_t number = 0;
    // The id is read as little-endian: key_id[0] is the lowest byte. For example, the bytes 01 02
    // 00 00 00 00 00 00 give 0x201, written "201".
    for (size_t i = 0; i < minisign_key_id_size; ++i)
        number |= static_cast<uint64_t>(key_id[i]) << (8 * i);
    key_id_text id;
    snprintf(id.text, sizeof id.text, "%" PRIX64, number);
    return id;
}

bool read_minisign_file(const char* path, std::string& text)
{
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // The buffer is one byte larger than the limit. A file of exactly 4096 bytes is accepted,
    // while a read returning 4097 bytes shows that the file is longer.
    char buffer[minisign_file_limit + 1];
    const ssize_t n = read_full(fd.get(), buffer, sizeof buffer);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) > minisign_file_limit) {
        errno = EFBIG;
        return false;
    }
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}
