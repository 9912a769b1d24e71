// fwpack on a firmware engineer's machine: the packages it writes, what it refuses to write, and
// what it says.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "package_test_support.h"

namespace {

// The outcome of one fwpack run: the exit status, or -1 when the shell did not exit normally, and
// all the text the run wrote to standard output and to standard error.
struct fwpack_run {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets a fresh directory made by mkdtemp under $TMPDIR, or under /tmp when that is
// unset. fwpack runs with it as the current directory, so the bare file names in the arguments and
// the paths from file() name the same files. The destructor removes the directory and everything
// in it.
class Fwpack : public testing::Test {
protected:
    Fwpack()
    {
        // mkdtemp rewrites the six trailing X characters in place, so the pattern must be a
        // writable buffer ending in exactly XXXXXX; data() on a non-const string gives one.
        std::string pattern = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/fwpack-XXXXXX";
        // work_ is set only when the directory was made; otherwise it stays empty.
        if (mkdtemp(pattern.data()) != nullptr)
            work_ = pattern;
    }
    // The path is single-quoted for the shell; casting the negated result discards system's return
    // value without an unused-result warning.
    ~Fwpack() override { (void)!system(("rm -rf '" + work_ + "'").c_str()); }

    std::string file(const std::string& name) const { return work_ + "/" + name; }

    // Runs the binary named by FWPACK_PATH through the shell with the arguments pasted in
    // unquoted, so the shell splits and expands them; JsonForScripts relies on this to pass a byte
    // made by $(printf ...). Standard output and standard error go to the files out and err in the
    // work directory. Both are truncated on each run and read back once the command ends.
    fwpack_run fwpack(const std::string& arguments) const
    {
        const std::string command = "cd '" + work_ + "' && " + FWPACK_PATH + " " + arguments + " >'" + file("out") +
            "' 2>'" + file("err") + "'";
        const int status = system(command.c_str());
        // system returns a wait status. WIFEXITED is true when the shell exited normally, and
        // WEXITSTATUS then gives its code, which is fwpack's own once the cd has succeeded. A
        // shell killed by a signal is reported as -1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(file("out")), read_text(file("err"))};
    }

    std::string work_;
};

// The image named bootloader.bin is refused without --bootloader and accepted with it. The
// accepted package equals build_package's output for the same images and texts, with the
// bootloader version written at byte 48.
TEST_F(Fwpack, BootloaderImageNeedsItsVersion)
{
    write_bytes(file("uImage"), patterned_image(3000, 1));
    write_bytes(file("bootloader.bin"), patterned_image(1000, 2));
    // Options shared by both runs; the trailing space lets image names be appended directly.
    const std::string texts = "--project K5PROJECT --user 2.00 --date 2026-12-09 ";
    const fwpack_run refused = fwpack("create fw.bin " + texts + "uImage bootloader.bin");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "fwpack: bootloader.bin: a bootloader image needs its version: --bootloader VERSION\n");
    // access fails when fw.bin does not exist, so a nonzero result shows that the refused run left
    // no file.
    EXPECT_NE(access(file("fw.bin").c_str(), F_OK), 0) << "no package is left behind";

    ASSERT_EQ(fwpack("create fw.bin " + texts + "--bootloader 2.00 uImage bootloader.bin").status, 0);
    const bytes package = read_bytes(file("fw.bin"));
    // At least the 64-byte header, so the read at byte 48 stays inside the vector.
    ASSERT_GE(package.size(), 64u);
    // Five bytes, so the check also covers the zero byte that ends "2.00" in the header field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&package[48]), 5), std::string("2.00\0", 5));
    // The lambda builds the expected package in place: build_package with the same two images and
    // texts, then the four characters of the bootloader version copied over bytes 48 to 51.
    EXPECT_EQ(package, [&] {
        bytes expected = build_package({patterned_image(3000, 1), patterned_image(1000, 2)},
            {std::string("QRN\0", 4), "2.00", "K5PROJECT", "2026-12-09"});
        const std::string version = "2.00";
        std::copy(version.begin(), version.end(), expected.begin() + 48);
        return expected;
    }());
}

// Each refusal names its cause in one line and leaves the files as they were.
TEST_F(Fwpack, RefusalsSayWhyAndTouchNothing)
{
    write_bytes(file("uImage"), patterned_image(3000, 1));
    ASSERT_EQ(fwpack("create fw.bin --project K5PROJECT --user 2.00 --date 2026-12-09 uImage").status, 0);
    const bytes package = read_bytes(file("fw.bin"));
    // cut.bin is the package less its last byte: 3088 bytes become 3087, so its only image ends
    // one byte past the end of the file.
    bytes cut = package;
    cut.resize(cut.size() - 1);
    write_bytes(file("cut.bin"), cut);
    // A directory, a symbolic link and a hard link, each one a way of naming something that must
    // not be read as a package or overwritten as an output.
    ASSERT_EQ(system(("mkdir '" + file("folder") + "'").c_str()), 0);
    // The relative target uImage resolves beside the link, in the work directory.
    ASSERT_EQ(symlink("uImage", file("kernel-link").c_str()), 0);
    // kernel-hard shares uImage's inode, so it is the image under a name that is not a link.
    ASSERT_EQ(link(file("uImage").c_str(), file("kernel-hard").c_str()), 0);

    // status is the exit code expected: 2 for the rows with a missing or unknown option, 1 for the
    // others. says is the whole of standard error, compared exactly.
    struct refusal {
        const char* arguments;
        int status;
        const char* says;
    };
    const refusal refusals[] = {
        {"extract fw.bin 0 fw.bin", 1, "fwpack: fw.bin: the output is the package itself: nothing was written\n"},
        {"extract fw.bin 0 ./fw.bin", 1, "fwpack: ./fw.bin: the output is the package itself: nothing was written\n"},
        {"extract cut.bin 0 image.out", 1, "fwpack: cut.bin: image 0 reaches past the end of the file\n"},
        // 64 header bytes, one 24-byte entry, 3000 image bytes, less the last one.
        {"info cut.bin", 1, "fwpack: cut.bin: the file ends (3087 bytes) before its last image: it is cut short\n"},
        {"info missing.bin", 1, "fwpack: missing.bin: No such file or directory\n"},
        {"verify folder", 1, "fwpack: folder: is a directory, not a package\n"},
        {"create o.bin --project K5PROJECT --user 2.00 uImage", 2,
            "fwpack create: --date is missing (fwpack --help)\n"},
        {"create /nonexistent/o.bin --project P --user 1 --date D uImage", 1,
            "fwpack: /nonexistent/o.bin: cannot be written: No such file or directory\n"},
        {"verify fw.bin --projet K5PROJECT", 2, "fwpack verify: unknown option --projet (fwpack --help)\n"},
        // The output is one of the images, by its own name or through a link.
        {"create uImage --project P --user 1 --date D fw.bin uImage", 1,
            "fwpack: uImage: the output is the image uImage itself: nothing was written\n"},
        {"create kernel-link --project P --user 1 --date D uImage", 1,
            "fwpack: kernel-link: the output is the image uImage itself: nothing was written\n"},
        {"create kernel-hard --project P --user 1 --date D ./uImage", 1,
            "fwpack: kernel-hard: the output is the image ./uImage itself: nothing was written\n"},
    };
    // After every row, the package and the image are compared with their first contents. This
    // covers the rows whose output names fw.bin or uImage, whether directly or through a link.
    for (const refusal& r : refusals) {
        const fwpack_run run = fwpack(r.arguments);
        EXPECT_EQ(run.status, r.status) << r.arguments;
        EXPECT_EQ(run.err, r.says) << r.arguments;
        EXPECT_EQ(read_bytes(file("fw.bin")), package) << r.arguments;
        EXPECT_EQ(read_bytes(file("uImage")), patterned_image(3000, 1)) << r.arguments;
    }
    // The cut.bin extract is the only row that writes image.out; neither that name nor a name with
    // the .partial suffix may remain after it.
    EXPECT_NE(access(file("image.out").c_str(), F_OK), 0) << "a failed extract leaves no output";
    EXPECT_NE(access(file("image.out.partial").c_str(), F_OK), 0);

    // Options after the package as before it; a whole extract is the image.
    EXPECT_EQ(fwpack("verify fw.bin --project K5PROJECT").status, 0);
    EXPECT_EQ(fwpack("verify --project K5PROJECT fw.bin").status, 0);
    // Image 0 extracted from the intact package is byte for byte the file it was made from.
    ASSERT_EQ(fwpack("extract fw.bin 0 image.out").status, 0);
    EXPECT_EQ(read_bytes(file("image.out")), patterned_image(3000, 1));
}

// --imagetab: the images in the order the camera's image table lists their names, whatever the
// order they are given in; a name without an image, or an image the table does not list, is
// refused with nothing written.
TEST_F(Fwpack, ImagesInTheOrderOfTheImageTable)
{
    // Four images of distinct sizes and patterns, so any wrong order or wrong pick changes the
    // bytes; neither table lists extra.img.
    write_bytes(file("uImage"), patterned_image(3000, 1));
    write_bytes(file("rootfs.img"), patterned_image(2000, 2));
    write_bytes(file("opt.img"), patterned_image(1000, 3));
    write_bytes(file("extra.img"), patterned_image(500, 4));
    // The table holds a comment line, a blank line and a trailing comment, all of which must be
    // skipped when reading the names.
    write_text(file("imagetab"), "# name\nuImage\n\nrootfs.img   # the platform\nopt.img\n");
    // short-table names snapshot.img, and no file of that name is ever given.
    write_text(file("short-table"), "uImage\nrootfs.img\nopt.img\nsnapshot.img\n");
    const std::string texts = "--project K5PROJECT --user 2.00 --date 2026-12-09 ";

    // The images are given as opt.img, ./uImage, rootfs.img. The package holds them in table
    // order, uImage, rootfs.img, opt.img, and ./uImage matches the listed name uImage.
    ASSERT_EQ(fwpack("create fw.bin " + texts + "--imagetab imagetab opt.img ./uImage rootfs.img").status, 0);
    EXPECT_EQ(read_bytes(file("fw.bin")),
        build_package({patterned_image(3000, 1), patterned_image(2000, 2), patterned_image(1000, 3)},
            {std::string("QRN\0", 4), "2.00", "K5PROJECT", "2026-12-09"}));
    // With the table given, info labels each image row with its name from the table.
    const fwpack_run shown = fwpack("info --imagetab imagetab fw.bin");
    EXPECT_EQ(shown.status, 0);
    // 64 header bytes and three 24-byte entries before the first image.
    EXPECT_NE(shown.out.find("  0         136        3000  "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  uImage\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  rootfs.img\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  opt.img\n"), std::string::npos) << shown.out;

    struct refusal {
        const char* arguments;
        const char* says;
    };
    // The three ways a table can fail: it names an image that was not given, an image given is not
    // in it, or the table itself cannot be read.
    const refusal refusals[] = {
        {"--imagetab short-table uImage rootfs.img opt.img",
            "fwpack: short-table lists snapshot.img, and no image given is named so: nothing was written\n"},
        {"--imagetab imagetab uImage rootfs.img opt.img extra.img",
            "fwpack: extra.img: imagetab does not list it: nothing was written\n"},
        {"--imagetab missing-table uImage", "fwpack: missing-table: the image table cannot be read\n"},
    };
    // Every row writes to other.bin, so a file left behind by one row would also fail the next
    // row's check. The message is searched for in standard error rather than compared whole.
    for (const refusal& r : refusals) {
        const fwpack_run run = fwpack("create other.bin " + texts + r.arguments);
        EXPECT_EQ(run.status, 1) << r.arguments;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << r.arguments << "\n" << run.err;
        EXPECT_NE(access(file("other.bin").c_str(), F_OK), 0) << r.arguments << ": nothing is written";
    }
}

// --json: one object a JSON parser reads, with the fields taken from the package's own bytes;
// a text with bytes that are not UTF-8 keeps them as \u00XX escapes of their values.
TEST_F(Fwpack, JsonForScripts)
{
    const std::vector<bytes> images = {patterned_image(3000, 1), patterned_image(1000, 2)};
    write_bytes(file("uImage"), images[0]);
    write_bytes(file("rootfs.img"), images[1]);
    // The shell expands $(printf '2.0\377') to "2.0" followed by the single byte 0xFF (octal 377),
    // which is not valid UTF-8 on its own.
    ASSERT_EQ(
        fwpack("create fw.bin --project K5PROJECT --user \"$(printf '2.0\\377')\" --date 2026-12-09 uImage rootfs.img")
            .status,
        0);
    const fwpack_run info = fwpack("info --json fw.bin");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"user_version\":\"2.0\\u00ff\""), std::string::npos) << info.out;
    const nlohmann::json shown = nlohmann::json::parse(info.out);
    EXPECT_EQ(shown["magic"], "QRN");
    EXPECT_EQ(shown["user_version"], "2.0\u00ff");
    EXPECT_EQ(shown["project"], "K5PROJECT");
    EXPECT_EQ(shown["date"], "2026-12-09");
    // No --bootloader was given, so the field reads empty.
    EXPECT_EQ(shown["bootloader_version"], "");
    ASSERT_EQ(shown["images"].size(), 2u);
    // The expected magic for each image, by index, compared as it stands.
    const uint32_t magics[] = {0xFFFFFFFFu, 0x7FFFFFFFu};
    for (size_t i = 0; i < images.size(); ++i) {
        const nlohmann::json& image = shown["images"][i];
        EXPECT_EQ(image["number"], i);
        // Both images follow the 64-byte header and two 24-byte entries: image 0 starts at 112,
        // and image 1 at 112 + 3000 = 3112.
        EXPECT_EQ(image["offset"], 64 + 24 * images.size() + (i == 0 ? 0 : images[0].size()));
        EXPECT_EQ(image["size"], images[i].size());
        // The checksum is compared with bitwise_package_crc computed over the image bytes alone.
        EXPECT_EQ(image["checksum"], bitwise_package_crc(images[i]));
        EXPECT_EQ(image["magic"], magics[i]);
    }

    // reason is matched as a substring of the first reason, so a row need not spell out the whole
    // message.
    struct verdict {
        const char* arguments;
        bool verified;
        const char* signature;
        const char* reason;  // a part of the first reason, or null for none
    };
    // Two key pairs, but only k.key signs fw.bin, so other.pub must report the signature as bad.
    ASSERT_EQ(fwpack("keygen --key k.key --pubkey k.pub").status, 0);
    ASSERT_EQ(fwpack("keygen --key other.key --pubkey other.pub").status, 0);
    ASSERT_EQ(fwpack("sign fw.bin --key k.key").status, 0);
    // Without --pubkey the signature is reported as none. With a project mismatch and a key it is
    // unchecked rather than good, and the project is named in the first reason.
    const verdict verdicts[] = {
        {"verify --json fw.bin", true, "none", nullptr},
        {"verify --json fw.bin --project K7PROJECT", false, "none", "K7PROJECT"},
        {"verify --json fw.bin --pubkey k.pub", true, "good", nullptr},
        {"verify --json fw.bin --pubkey other.pub", false, "bad", "signed with key"},
        {"verify --json fw.bin --pubkey k.pub --project K7PROJECT", false, "unchecked", "K7PROJECT"},
    };
    for (const verdict& v : verdicts) {
        const fwpack_run run = fwpack(v.arguments);
        EXPECT_EQ(run.status, v.verified ? 0 : 1) << v.arguments;
        // Standard output is parsed for failing runs too, so --json must print its object whether
        // or not the package verifies.
        const nlohmann::json said = nlohmann::json::parse(run.out);
        EXPECT_EQ(said["package"], "fw.bin") << v.arguments;
        EXPECT_EQ(said["verified"], v.verified) << v.arguments;
        EXPECT_EQ(said["signature"], v.signature) << v.arguments;
        EXPECT_EQ(said["reasons"].empty(), v.reason == nullptr) << v.arguments << run.out;
        // The guard keeps [0] away from an empty array when the previous expectation has already
        // failed.
        if (v.reason != nullptr && !said["reasons"].empty()) {
            EXPECT_NE(said["reasons"][0].get<std::string>().find(v.reason), std::string::npos) << run.out;
        }
    }
    // The key id as minisign writes it: 16 hexadecimal digits.
    const nlohmann::json good = nlohmann::json::parse(fwpack("verify --json fw.bin --pubkey k.pub").out);
    EXPECT_EQ(good["key_id"].get<std::string>().size(), 16u);
    // The id must appear in the text of the public key file.
    EXPECT_NE(read_text(file("k.pub")).find(good["key_id"].get<std::string>()), std::string::npos)
        << "the id minisign's public key file names";
}

}  // namespace
