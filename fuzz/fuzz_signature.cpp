// Keys and signatures as a hostile card or a careless engineer may bring them: the public key,
// secret key and signature parsers, each parsed file written back and parsed again to the same
// values, and the verification of any signature of any package against a trusted key.
//
// Input: a selector byte, then the file's text. For the verification (selector 3) the text is a
// signature file, then a zero byte, then the package's bytes.
#include <sodium.h>

#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_camera.h"
#include "minisign_format.h"
#include "package_signature.h"

namespace {

// The one key the harness trusts; the seeds hold its signature of "package" with the trusted
// comment "fuzz", so that the inputs near them reach every check.
struct harness_key {
    minisign_public_key trusted;
    minisign_secret_key secret;
};

const harness_key& key()
{
    static const harness_key k = [] {
        harness_key made{};
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (size_t i = 0; i < sizeof seed; ++i)
            seed[i] = static_cast<unsigned char>(i);
        crypto_sign_seed_keypair(made.trusted.key, made.secret.key, seed);
        memcpy(made.trusted.key_id, "FUZZKEY!", minisign_key_id_size);
        memcpy(made.secret.key_id, "FUZZKEY!", minisign_key_id_size);
        return made;
    }();
    return k;
}

// A key file parsed, written back and parsed again to the same key.
template <typename Key>
void key_file(
    std::string_view text, bool (*parse)(std::string_view, Key&, const char*&), std::string (*format)(const Key&))
{
    Key parsed{};
    const char* why = nullptr;
    if (!parse(text, parsed, why)) {
        fuzz_check(why != nullptr, "a refusal without a reason");
        return;
    }
    Key again{};
    fuzz_check(parse(format(parsed), again, why), "a written key does not parse");
    fuzz_check(memcmp(&parsed, &again, sizeof parsed) == 0, "a key changed through writing");
}

// Verifies `signature` of `package`: only the one the trusted key made of that package passes.
void verify(const minisign_signature& signature, std::string_view package)
{
    unsigned char hash[minisign_hash_size];
    crypto_generichash(
        hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
    const signature_verdict verdict = check_signature(signature, {&key().trusted, 1}, hash);
    if (verdict != signature_verdict::good)
        return;
    const minisign_signature made = sign_hash(key().secret, hash, signature.trusted_comment);
    fuzz_check(memcmp(made.signature, signature.signature, sizeof made.signature) == 0 &&
            memcmp(made.global_signature, signature.global_signature, sizeof made.global_signature) == 0,
        "a signature passed that the trusted key did not make");
}

void signature(std::string_view text, std::string_view package, bool check)
{
    minisign_signature parsed{};
    const char* why = nullptr;
    if (!parse_signature(text, parsed, why)) {
        fuzz_check(why != nullptr, "a refusal without a reason");
        return;
    }
    fuzz_check(strlen(parsed.trusted_comment) <= minisign_comment_size, "a trusted comment past its room");
    minisign_signature again{};
    fuzz_check(parse_signature(format_signature(parsed, "again"), again, why), "a written signature does not parse");
    fuzz_check(memcmp(&parsed, &again, sizeof parsed) == 0, "a signature changed through writing");
    if (check)
        verify(parsed, package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_set_up_once();
    if (size == 0 || sodium_init() < 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        key_file<minisign_public_key>(text, parse_public_key, format_public_key);
        break;
    case 1:
        key_file<minisign_secret_key>(text, parse_secret_key, format_secret_key);
        break;
    case 2:
        signature(text, {}, false);
        break;
    default: {
        const size_t end = text.find('\0');
        signature(text.substr(0, end), end == std::string_view::npos ? std::string_view() : text.substr(end + 1), true);
        break;
    }
    }
    return 0;
}
