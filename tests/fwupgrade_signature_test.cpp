// fwupgrade and the origin of a package: with keys in the camera's /etc/fwupgrade/keys it
// installs only a package whose PACKAGE.minisig one of them made (keys and signatures made by
// Debian's minisign as well as by fwpack), and refuses anything else before the first write,
// naming the key it found and the keys it trusts; without keys it says that the origin is not
// checked.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "camera_driver.h"
#include "package_test_support.h"
#include "upgrade_test_support.h"

namespace {

std::string shell_quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The key id in a minisign public key file's comment line.
std::string key_id_in(const std::string& public_key_file)
{
    const std::string text = read_text(public_key_file);
    const std::string prefix = "untrusted comment: minisign public key ";
    if (text.rfind(prefix, 0) != 0)
        return "(no key id)";
    return text.substr(prefix.size(), text.find('\n') - prefix.size());
}

// On an eMMC camera (false) and on a NAND camera (true).
class FwupgradeSignature : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(camera_.ok());
        keys_ = camera_.root() + "/../keys";
        ASSERT_EQ(system(("mkdir -p " + shell_quoted(keys_)).c_str()), 0);
        // The camera trusts a key made by minisign and one made by fwpack.
        ASSERT_EQ(run("minisign -G -W -p peer.pub -s peer.key </dev/null"), 0);
        ASSERT_EQ(run(std::string(FWPACK_PATH) + " keygen --key own.key --pubkey own.pub"), 0);
        ASSERT_EQ(run(std::string(FWPACK_PATH) + " keygen --key stranger.key --pubkey stranger.pub"), 0);
        ASSERT_EQ(system(("mkdir -p " + shell_quoted(camera_.file("/etc/fwupgrade/keys")) + " && cp " +
                      shell_quoted(keys_ + "/peer.pub") + " " + shell_quoted(keys_ + "/own.pub") + " " +
                      shell_quoted(camera_.file("/etc/fwupgrade/keys/")))
                             .c_str()),
            0);
        write_bytes(keys_ + "/fw.bin", camera_firmware(camera_, GetParam()));
    }

    int run(const std::string& command) const
    {
        return system(("cd " + shell_quoted(keys_) + " && { " + command + "; } >/dev/null 2>&1").c_str());
    }

    // Puts the package (and its signature, if there is one) on the card, and upgrades from it.
    camera_run upgrade() const
    {
        std::vector<std::string> files = {keys_ + "/fw.bin"};
        std::string insert = std::string(CAMSIM_PATH) + " card " + shell_quoted(camera_.root()) + " insert " +
            shell_quoted(keys_ + "/fw.bin");
        if (access((keys_ + "/fw.bin.minisig").c_str(), F_OK) == 0)
            insert += " " + shell_quoted(keys_ + "/fw.bin.minisig");
        unlink(card_file(camera_, "fw.bin.minisig").c_str());
        EXPECT_EQ(system((insert + " >/dev/null").c_str()), 0);
        return camera_.run(FWUPGRADE_PATH, {"fw.bin"}, "", {"--timeout", "300"});
    }
    // The keys fwupgrade --status --json lists.
    nlohmann::json status_keys()
    {
        const camera_run status = camera_.run(FWUPGRADE_PATH, {"--status", "--json"}, "", {"--timeout", "120"});
        EXPECT_EQ(status.status, 0) << status.err;
        return nlohmann::json::parse(status.out, nullptr, false)["keys"];
    }

    CameraRoot camera_{GetParam()};
    std::string keys_;
};

TEST_P(FwupgradeSignature, OnlyASignatureByATrustedKeyIsInstalled)
{
    const std::string peer = key_id_in(keys_ + "/peer.pub");
    const std::string own = key_id_in(keys_ + "/own.pub");
    const std::string stranger = key_id_in(keys_ + "/stranger.pub");
    // The keys are listed in the order of their files' names: own.pub, peer.pub.
    const std::string trusted = own + ", " + peer;
    EXPECT_EQ(status_keys(), nlohmann::json::array({own, peer}));
    const device_contents before = storage_in(camera_.file("/dev"));

    struct refusal {
        const char* what;
        std::string prepare;  // run in the keys' folder
        std::string says;
    };
    const std::string fwpack = FWPACK_PATH;
    const refusal refusals[] = {
        {"no signature", "rm -f fw.bin.minisig",
            "fwupgrade: /mnt/mmc/fw.bin.minisig: not found: this camera installs only packages signed with a key it "
            "trusts (" +
                trusted + "); nothing was written\n"},
        {"a key the camera does not trust", fwpack + " sign fw.bin --key stranger.key",
            "fwupgrade: /mnt/mmc/fw.bin.minisig: signed with key " + stranger +
                ", which this camera does not trust (trusted keys: " + trusted + "); nothing was written\n"},
        {"not a signature", "echo 'a note, not a signature' > fw.bin.minisig",
            "fwupgrade: /mnt/mmc/fw.bin.minisig: not a minisign signature (untrusted comment, signature, trusted "
            "comment, global signature) (trusted keys: " +
                trusted + "); nothing was written\n"},
        {"a legacy signature", "minisign -S -l -m fw.bin -s peer.key </dev/null",
            "fwupgrade: /mnt/mmc/fw.bin.minisig (key " + peer +
                "): a legacy signature over the file itself (minisign -l); sign the package again without -l; "
                "nothing was written\n"},
        // A carriage return before a line end is part of the line end; one more is in the comment,
        // where it could be read as part of the line end or not.
        {"a trusted comment ending in a carriage return",
            fwpack + " sign fw.bin --key own.key && sed -i '3s/$/\\r\\r/' fw.bin.minisig",
            "fwupgrade: /mnt/mmc/fw.bin.minisig: its trusted comment holds a zero byte or a carriage return (trusted "
            "keys: " +
                trusted + "); nothing was written\n"},
        // A byte no checksum of the package covers (the header's reserved bytes).
        {"a package changed after it was signed",
            "minisign -S -m fw.bin -s peer.key </dev/null && printf '\\001' | dd of=fw.bin bs=1 seek=62 conv=notrunc",
            "fwupgrade: /mnt/mmc/fw.bin.minisig (key " + peer + "): the signature does not match the package\n"},
        {"a trusted comment changed after signing",
            "printf '\\000' | dd of=fw.bin bs=1 seek=62 conv=notrunc && " + fwpack +
                " sign fw.bin --key own.key --comment 'release 2.00' && sed -i '3s/2.00/2.01/' fw.bin.minisig",
            "fwupgrade: /mnt/mmc/fw.bin.minisig (key " + own +
                "): the signature's trusted comment is not the one signed\n"},
    };
    for (const refusal& r : refusals) {
        ASSERT_EQ(run(r.prepare), 0) << r.what;
        const camera_run refused = upgrade();
        EXPECT_EQ(refused.status, 1) << r.what;
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << r.what << "\n" << refused.err;
        EXPECT_TRUE(storage_is(camera_.file("/dev"), before)) << r.what << ": the storage changed";
    }

    // Signed by minisign with a trusted key: installed.
    ASSERT_EQ(run("minisign -S -m fw.bin -s peer.key -t 'release 2.00' </dev/null"), 0);
    const camera_run installed = upgrade();
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_NE(installed.out.find("fwupgrade: signed with trusted key " + peer + " (trusted comment: release 2.00)\n"),
        std::string::npos)
        << installed.out;
}

TEST_P(FwupgradeSignature, WithoutKeysTheOriginIsNotCheckedAndUnreadableKeysRefuse)
{
    ASSERT_EQ(system(("rm -rf " + shell_quoted(camera_.file("/etc/fwupgrade/keys"))).c_str()), 0);
    const camera_run unchecked = upgrade();
    ASSERT_EQ(unchecked.status, 0) << unchecked.err;
    EXPECT_NE(unchecked.out.find("fwupgrade: no trusted key in /etc/fwupgrade/keys: the package is not checked for "
                                 "its origin\n"),
        std::string::npos)
        << unchecked.out;

    // Key files that are all damaged are no reason to trust any package.
    ASSERT_EQ(system(("mkdir -p " + shell_quoted(camera_.file("/etc/fwupgrade/keys"))).c_str()), 0);
    write_text(camera_.file("/etc/fwupgrade/keys/broken.pub"), "untrusted comment: minisign public key\nRWQ=\n");
    ASSERT_EQ(run(std::string(FWPACK_PATH) + " sign fw.bin --key own.key"), 0);
    EXPECT_TRUE(status_keys().is_null()) << "--status: keys that cannot be read are not an empty list";
    const device_contents before = storage_in(camera_.file("/dev"));
    const camera_run refused = upgrade();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("fwupgrade: /etc/fwupgrade/keys/broken.pub: its key line is not a minisign key: left "
                               "out\n"),
        std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("fwupgrade: /etc/fwupgrade/keys holds key files but no key that can be read: nothing "
                               "was written\n"),
        std::string::npos);
    EXPECT_TRUE(storage_is(camera_.file("/dev"), before));
}

INSTANTIATE_TEST_SUITE_P(EmmcAndNand, FwupgradeSignature, testing::Bool(),
    [](const testing::TestParamInfo<bool>& camera) { return camera.param ? "Nand" : "Emmc"; });

}  // namespace
