// fwpack on a firmware engineer's machine: the packages it writes, what it refuses to write, and
// what it says.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "package_test_support.h"

namespace {

struct fwpack_run {
    int status = -1;
    std::string out;
    std::string err;
};

class Fwpack : public testing::Test {
protected:
    Fwpack()
    {
        std::string pattern = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/fwpack-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            work_ = pattern;
    }
    ~Fwpack() override { (void)!system(("rm -rf '" + work_ + "'").c_str()); }

    std::string file(const std::string& name) const { return work_ + "/" + name; }

    fwpack_run fwpack(const std::string& arguments) const
    {
        const std::string command = "cd '" + work_ + "' && " + FWPACK_PATH + " " + arguments + " >'" + file("out") +
            "' 2>'" + file("err") + "'";
        const int status = system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(file("out")), read_text(file("err"))};
    }

    std::string work_;
};

TEST_F(Fwpack, BootloaderImageNeedsItsVersion)
{
    write_bytes(file("uImage"), patterned_image(3000, 1));
    write_bytes(file("bootloader.bin"), patterned_image(1000, 2));
    const std::string texts = "--project K5PROJECT --user 2.00 --date 2026-12-09 ";
    const fwpack_run refused = fwpack("create fw.bin " + texts + "uImage bootloader.bin");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "fwpack: bootloader.bin: a bootloader image needs its version: --bootloader VERSION\n");
    EXPECT_NE(access(file("fw.bin").c_str(), F_OK), 0) << "no package is left behind";

    ASSERT_EQ(fwpack("create fw.bin " + texts + "--bootloader 2.00 uImage bootloader.bin").status, 0);
    const bytes package = read_bytes(file("fw.bin"));
    ASSERT_GE(package.size(), 64u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&package[48]), 5), std::string("2.00\0", 5));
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
    bytes cut = package;
    cut.resize(cut.size() - 1);
    write_bytes(file("cut.bin"), cut);
    ASSERT_EQ(system(("mkdir '" + file("folder") + "'").c_str()), 0);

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
    };
    for (const refusal& r : refusals) {
        const fwpack_run run = fwpack(r.arguments);
        EXPECT_EQ(run.status, r.status) << r.arguments;
        EXPECT_EQ(run.err, r.says) << r.arguments;
        EXPECT_EQ(read_bytes(file("fw.bin")), package) << r.arguments;
    }
    EXPECT_NE(access(file("image.out").c_str(), F_OK), 0) << "a failed extract leaves no output";
    EXPECT_NE(access(file("image.out.partial").c_str(), F_OK), 0);

    // Options after the package as before it; a whole extract is the image.
    EXPECT_EQ(fwpack("verify fw.bin --project K5PROJECT").status, 0);
    EXPECT_EQ(fwpack("verify --project K5PROJECT fw.bin").status, 0);
    ASSERT_EQ(fwpack("extract fw.bin 0 image.out").status, 0);
    EXPECT_EQ(read_bytes(file("image.out")), patterned_image(3000, 1));
}

}  // namespace
