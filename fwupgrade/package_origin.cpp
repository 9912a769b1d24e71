/*
 * Loads the minisign public keys from trusted_keys_folder, reads and pre-checks the package's
 * ".minisig" before anything is written, then checks the package's checksums and signature in one
 * read. read_package_origin must run first: it fills origin.trusted and origin.signature, which
 * verify_package_and_origin then uses. An empty key list sends both steps down the plain checksum
 * path. Key files that cannot be read are skipped with a line on standard error, unless none of
 * them can be read.
 */
#include "package_origin.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fw_verify.h"
#include "package_signature.h"

namespace {

struct directory_closer {
    void operator()(DIR* directory) const { closedir(directory); }
};

bool is_key_file(const char* name)
{
    const size_t length = strlen(name);
    // The name must not start with a dot and needs at least one character before ".pub": "a.pub"
    // (length 5) compares from offset 1 and matches, while ".pub" is excluded by the first test.
    return name[0] != '.' && length > 4 && strcmp(name + length - 4, ".pub") == 0;
}

}  // namespace

bool load_trusted_keys(std::vector<minisign_public_key>& keys)
{
    const std::unique_ptr<DIR, directory_closer> folder(opendir(trusted_keys_folder));
    // A folder that opendir cannot open yields an empty key list and success, the same as a folder
    // with no key files.
    if (!folder)
        return true;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder.get()))
        if (is_key_file(entry->d_name))
            names.emplace_back(entry->d_name);
    // readdir's order is unspecified; sorting keeps the key order repeatable, which fixes the ids'
    // order in messages and which key key_of finds first when two share an id.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = std::string(trusted_keys_folder) + "/" + name;
        std::string text;
        minisign_public_key key;
        const char* why = nullptr;
        if (!read_minisign_file(path.c_str(), text))
            fprintf(stderr, "fwupgrade: %s: %s: left out\n", path.c_str(), strerror(errno));
        else if (!parse_public_key(text, key, why))
            fprintf(stderr, "fwupgrade: %s: %s: left out\n", path.c_str(), why);
        else
            keys.push_back(key);
    }
    // Without this, key files that all fail to load would leave the list empty, and
    // read_package_origin would skip the origin check.
    if (!names.empty() && keys.empty()) {
        fprintf(stderr, "fwupgrade: %s holds key files but no key that can be read: nothing was written\n",
            trusted_keys_folder);
        return false;
    }
    return true;
}

namespace {

// Runs every signature check that needs no package bytes: the file is present, it parses, it names
// a key in origin.trusted, and it is prehashed. The cryptographic check waits for the hash from
// verify_package_and_origin.
bool read_signature(const char* package_path, package_origin& origin)
{
    const std::string path = std::string(package_path) + ".minisig";
    const std::string trusted = key_ids(origin.trusted);
    std::string text;
    const char* why = nullptr;
    if (!read_minisign_file(path.c_str(), text)) {
        fprintf(stderr,
            "fwupgrade: %s: %s: this camera installs only packages signed with a key it trusts (%s); nothing was "
            "written\n",
            path.c_str(), errno == ENOENT ? "not found" : strerror(errno), trusted.c_str());
        return false;
    }
    if (!parse_signature(text, origin.signature, why)) {
        fprintf(
            stderr, "fwupgrade: %s: %s (trusted keys: %s); nothing was written\n", path.c_str(), why, trusted.c_str());
        return false;
    }
    const key_id_text signer = key_id_of(origin.signature.key_id);
    if (key_of(origin.signature, origin.trusted) == nullptr) {
        fprintf(stderr,
            "fwupgrade: %s: signed with key %s, which this camera does not trust (trusted keys: %s); nothing was "
            "written\n",
            path.c_str(), signer.text, trusted.c_str());
        return false;
    }
    // A legacy signature covers the file itself, and the single pass yields only the BLAKE2b hash,
    // so it is refused here before any write.
    if (!origin.signature.prehashed) {
        fprintf(stderr, "fwupgrade: %s (key %s): %s; nothing was written\n", path.c_str(), signer.text,
            verdict_text(signature_verdict::legacy));
        return false;
    }
    return true;
}

}  // namespace

bool read_package_origin(const char* package_path, package_origin& origin)
{
    if (!load_trusted_keys(origin.trusted))
        return false;
    // The list is empty here only when no key file was found, because unreadable ones already
    // returned false.
    if (origin.trusted.empty()) {
        printf("fwupgrade: no trusted key in %s: the package is not checked for its origin\n", trusted_keys_folder);
        return true;
    }
    return read_signature(package_path, origin);
}

int verify_package_and_origin(const char* package_path, const char* expected_project, const package_origin& origin)
{
    if (origin.trusted.empty()) {
        const int verified = fw_verify_package(package_path, expected_project, 1);
        fputc('\n', stderr);  // after the progress line
        return verified;
    }
    package_hash hasher;
    // add_to with &hasher lets fw_verify_package_observed feed the hasher during the same read
    // that checks the checksums.
    const int verified =
        fw_verify_package_observed(package_path, expected_project, true, {package_hash::add_to, &hasher});
    fputc('\n', stderr);
    // A checksum failure returns its own code before the hash is finished or the signature looked
    // at.
    if (verified != 0)
        return verified;
    unsigned char hash[minisign_hash_size];
    hasher.finish(hash);
    // check_signature looks up the key again and verifies both the signature over the hash and the
    // trusted comment's signature.
    const signature_verdict verdict = check_signature(origin.signature, origin.trusted, hash);
    const key_id_text signer = key_id_of(origin.signature.key_id);
    if (verdict != signature_verdict::good) {
        fprintf(stderr, "fwupgrade: %s.minisig (key %s): %s\n", package_path, signer.text, verdict_text(verdict));
        return -1;
    }
    printf(
        "fwupgrade: signed with trusted key %s (trusted comment: %s)\n", signer.text, origin.signature.trusted_comment);
    return 0;
}
