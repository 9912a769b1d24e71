/*
 * Creates minisign key pairs, signs a package's hash into PACKAGE.minisig, and checks a package
 * against that signature and one public key. Every failure goes through failure(), which prints
 * one line and returns exit status 1. Secret keys and their text sit in wiped holders, so their
 * bytes are zeroed on every return. Key files are created with O_EXCL through write_new, and a
 * signature is written to a .partial file and renamed into place. The check hashes the package
 * during the same pass that verifies its structure, then checks the signature against that hash.
 */
#include "package_signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "full_io.h"
#include "fw_verify.h"
#include "package_signature.h"
#include "unique_fd.h"

namespace {

// Comment text passed to format_signature for every signature file written.
constexpr char signature_comment[] = "signature from fwpack secret key";

// Always returns 1, so callers can return it as an exit status; read_secret_key compares it with 0
// to get false.
int failure(const std::string& what, const char* why)
{
    fprintf(stderr, "fwpack: %s: %s\n", what.c_str(), why);
    return 1;
}

// Secret key material, wiped when it goes.
template <typename T> struct wiped {
    // Value-initialised, so the key bytes start at zero before they are filled.
    T value{};
    ~wiped() { sodium_memzero(&value, sizeof value); }
};

// Holds secret key text, either file contents or a formatted key, and zeroes its characters when
// it goes.
struct wiped_text {
    std::string text;
    ~wiped_text() { sodium_memzero(text.data(), text.size()); }
};

bool exists(const std::string& path)
{
    // lstat, not stat, so a dangling symlink also counts as existing and keygen refuses it.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A new file with `text`, flushed; never over an existing one.
bool write_new(const std::string& path, const std::string& text, mode_t mode)
{
    // O_EXCL makes open fail with EEXIST if anything is at the path, which closes the gap between
    // exists() and this write.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    // fchmod sets the mode whatever the umask is; fsync and a checked close() make write-back
    // errors show up as failure.
    return fd && fchmod(fd.get(), mode) == 0 && write_full(fd.get(), text.data(), text.size()) &&
        fsync(fd.get()) == 0 && fd.close() == 0;
}

// On failure prints the path and reason and returns false; the raw file text is wiped when the
// function returns.
bool read_secret_key(const std::string& path, minisign_secret_key& key)
{
    wiped_text file;
    const char* why = nullptr;
    if (!read_minisign_file(path.c_str(), file.text))
        return failure(path, strerror(errno)) == 0;
    if (!parse_secret_key(file.text, key, why))
        return failure(path, why) == 0;
    return true;
}

std::string base_name(const std::string& path)
{
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so "pkg.bin" stays "pkg.bin" and
    // "out/pkg.bin" gives "pkg.bin".
    return path.substr(path.rfind('/') + 1);
}

std::string default_trusted_comment(const std::string& package)
{
    // E.g. at time 1700000000 for out/pkg.bin this gives
    // "timestamp:1700000000\tfile:pkg.bin\thashed".
    return "timestamp:" + std::to_string(static_cast<long long>(time(nullptr))) + "\tfile:" + base_name(package) +
        "\thashed";
}

}  // namespace

int make_key_pair(const std::string& secret_path, const std::string& public_path)
{
    // Both paths are checked before any key is generated, so nothing is made when either file is
    // there.
    for (const std::string& path : {secret_path, public_path})
        if (exists(path))
            return failure(path, "exists already: keygen never writes over a file");
    if (sodium_init() < 0)
        return failure("libsodium", "cannot be initialised");
    wiped<minisign_secret_key> secret;
    minisign_public_key key;
    crypto_sign_keypair(key.key, secret.value.key);
    // The random key id is copied into the secret key, so signatures made with it name the public
    // key that checks them.
    randombytes_buf(key.key_id, sizeof key.key_id);
    memcpy(secret.value.key_id, key.key_id, sizeof key.key_id);
    wiped_text secret_text{format_secret_key(secret.value)};
    if (!write_new(secret_path, secret_text.text, 0600)) {
        const int error = errno;
        // On EEXIST the file is someone else's and stays; any other error may have left a partial
        // secret key, which is removed.
        if (error != EEXIST)
            unlink(secret_path.c_str());
        return failure(secret_path, strerror(error));
    }
    if (!write_new(public_path, format_public_key(key), 0644)) {
        const int error = errno;
        // The secret key is removed too, so a failed keygen leaves no half pair behind.
        unlink(secret_path.c_str());
        if (error != EEXIST)
            unlink(public_path.c_str());
        return failure(public_path, strerror(error));
    }
    printf("key %s: secret key %s (keep it to yourself), public key %s (for the camera's %s)\n",
        key_id_of(key.key_id).text, secret_path.c_str(), public_path.c_str(), "/etc/fwupgrade/keys/");
    return 0;
}

int sign_package(const std::string& package, const std::string& secret_path, const char* trusted_comment)
{
    const std::string comment = trusted_comment != nullptr ? trusted_comment : default_trusted_comment(package);
    // Rejecting CR and LF keeps the trusted comment on its one line in the signature file.
    if (comment.find_first_of("\r\n") != std::string::npos || comment.size() > minisign_comment_size)
        return failure("--comment", "a trusted comment is one line of at most 1024 bytes");
    if (sodium_init() < 0)
        return failure("libsodium", "cannot be initialised");
    wiped<minisign_secret_key> key;
    if (!read_secret_key(secret_path, key.value))
        return 1;
    unsigned char hash[minisign_hash_size];
    if (!hash_file(package.c_str(), hash))
        return failure(package, strerror(errno));
    const minisign_signature signature = sign_hash(key.value, hash, comment);
    const std::string out = package + ".minisig";
    const std::string temporary = out + ".partial";
    // A .partial left by an earlier failed run would make write_new's O_EXCL fail, so it is
    // removed first.
    unlink(temporary.c_str());
    if (!write_new(temporary, format_signature(signature, signature_comment), 0644) ||
        rename(temporary.c_str(), out.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return failure(out, strerror(error));
    }
    printf("%s: signed with key %s\n", out.c_str(), key_id_of(signature.key_id).text);
    return 0;
}

int check_signed_package(
    const std::string& package, const char* project, const std::string& public_path, signature_report* report)
{
    std::string text;
    const char* why = nullptr;
    minisign_public_key key;
    // The same text buffer is reused for the public key and then the signature file.
    if (!read_minisign_file(public_path.c_str(), text))
        return failure(public_path, strerror(errno));
    if (!parse_public_key(text, key, why))
        return failure(public_path, why);
    const std::string signature_path = package + ".minisig";
    minisign_signature signature;
    if (!read_minisign_file(signature_path.c_str(), text))
        return failure(signature_path, strerror(errno));
    if (!parse_signature(text, signature, why))
        return failure(signature_path, why);
    const key_id_text signer = key_id_of(signature.key_id);
    const key_id_text trusted = key_id_of(key.key_id);
    // The signer is recorded before the key match, so a report names the signing key even when it
    // is the wrong one.
    if (report != nullptr)
        report->signer = signer.text;
    // A signature naming another key id stops here, before the package is read at all.
    if (key_of(signature, {&key, 1}) == nullptr) {
        fprintf(stderr, "fwpack: %s: signed with key %s, not with %s (key %s)\n", signature_path.c_str(), signer.text,
            public_path.c_str(), trusted.text);
        return 1;
    }
    package_hash hasher;
    // The structural check hands the data it reads to hasher.add_to, so one read of the package
    // serves both checks.
    const int checked = fw_verify_package_observed(package.c_str(), project, false, {package_hash::add_to, &hasher});
    fputc('\n', stderr);
    if (checked != 0) {
        if (report != nullptr)
            report->package_failed = true;
        return 1;
    }
    unsigned char hash[minisign_hash_size];
    // The hash is finished only after the structural check passed; a failed package is flagged in
    // the report and its signature is never checked.
    hasher.finish(hash);
    const signature_verdict verdict = check_signature(signature, {&key, 1}, hash);
    if (verdict != signature_verdict::good) {
        fprintf(stderr, "fwpack: %s (key %s): %s\n", signature_path.c_str(), signer.text, verdict_text(verdict));
        return 1;
    }
    // The trusted comment is printed only once the verdict is good.
    fprintf(stderr, "fwpack: signed with key %s; trusted comment: %s\n", signer.text, signature.trusted_comment);
    return 0;
}
