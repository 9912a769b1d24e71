// Runs inside a fresh camera root: pictures go into the camera's display memory and the show
// request is recorded in its journal.
#include "fw_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "package_test_support.h"

namespace {

constexpr size_t picture_size = 720 * 480 * 4;
constexpr off_t display_memory = 0x96000000;
constexpr char journal[] = "/var/log/camsim/journal";

// Reads `length` bytes of display memory through /dev/mem. A short read fails the expectation, but
// the buffer is still returned at full size, so the picture comparison that follows also fails
// instead of crashing.
bytes display(size_t length = picture_size)
{
    bytes b(length);
    const int fd = open("/dev/mem", O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), length, display_memory), ssize_t(length));
    close(fd);
    return b;
}

// Zeroes one whole picture's worth of display memory. Each test then starts blank, and a test that
// expects nothing to be shown can compare the display against zeros.
void clear_display()
{
    const bytes zeros(picture_size, 0);
    const int fd = open("/dev/mem", O_WRONLY);
    EXPECT_EQ(pwrite(fd, zeros.data(), zeros.size(), display_memory), ssize_t(zeros.size()));
    close(fd);
}

// Flushing stdout before taking the capture matters. Text printed through the stdio buffer would
// otherwise still be unwritten and missing from the captured string.
template <typename F> std::string captured_stdout(F action)
{
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The show requests recorded since `from`, with the two buffer addresses replaced by A.
std::string show_requests_since(size_t from)
{
    // A request line is counted only when its two buffer addresses are equal, which is what the \1
    // backreference demands. Every match adds one "request\n", so the result counts show requests
    // whatever address was used.
    static const std::regex request(R"(fb0: request 0x4028740f words 2880 1 1 0 ([0-9]+) \1 0 720 0 480\n)");
    // `from` is the journal length taken in SetUp, so lines written by earlier tests are ignored.
    // If `from` were past the end, substr would throw std::out_of_range.
    const std::string text = read_text(journal).substr(from);
    std::string found;
    for (std::sregex_iterator it(text.begin(), text.end(), request), end; it != end; ++it)
        found += "request\n";
    return found;
}

class FwScreen : public testing::Test {
protected:
    void SetUp() override
    {
        // If no framebuffer node exists, an empty file takes its place so fw_show_picture has
        // something to open. The missing-device test moves /dev/fb0 away and back.
        if (access("/dev/fb0", F_OK) != 0)
            write_text("/dev/fb0", "");
        clear_display();
        // Remembers where this test's part of the journal begins.
        journal_at_ = read_text(journal).size();
    }
    size_t journal_at_ = 0;
};

TEST_F(FwScreen, EachDisplayTypeShowsItsPicture)
{
    // Types 2 to 5 each have a picture file in gui_file. Each type gets its own pattern seed, so a
    // picture left over from the previous type cannot match by accident.
    for (int type = 2; type <= 5; ++type) {
        const bytes picture = patterned_image(picture_size, unsigned(type));
        write_bytes(gui_file[type], picture);
        int result = -1;
        EXPECT_EQ(
            captured_stdout([&] { result = fw_show_picture(type); }), "Display Type : " + std::to_string(type) + "\n");
        EXPECT_EQ(result, 0);
        EXPECT_EQ(display(), picture) << type;
    }
    // One show request per type, four in all.
    EXPECT_EQ(show_requests_since(journal_at_), "request\nrequest\nrequest\nrequest\n");
    EXPECT_STREQ(gui_file[2], "/fw_gui_rimage_card_err.raw");
    EXPECT_STREQ(gui_file[3], "/fw_gui_rimage_damaged_fw.raw");
    EXPECT_STREQ(gui_file[4], "/fw_gui_rimage_no_fw.raw");
    EXPECT_STREQ(gui_file[5], "/fw_gui_rimage_init_fail.raw");
}

TEST_F(FwScreen, TypesWithoutAPictureShowNothing)
{
    // Zero, one, just past the range, far past it and negative: each still prints its type, but
    // returns -1 and touches neither the journal nor the display.
    for (int type : {0, 1, 6, 100, -1}) {
        int result = 0;
        EXPECT_EQ(
            captured_stdout([&] { result = fw_show_picture(type); }), "Display Type : " + std::to_string(type) + "\n");
        EXPECT_EQ(result, -1) << type;
    }
    EXPECT_EQ(show_requests_since(journal_at_), "");
    EXPECT_EQ(display(), bytes(picture_size, 0));
}

TEST_F(FwScreen, ShortPictureIsShownAsFarAsItGoes)
{
    // 1000 bytes is far less than the 1,382,400 bytes of a full picture. The expected display is
    // the part followed by the zeros clear_display left.
    const bytes part = patterned_image(1000, 9);
    write_bytes("/fw_gui_upgrade_error.raw", part);
    // Unlike fw_show_picture, this call prints nothing on stdout.
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(fw_show_upgrade_error(), 0); }), "");
    bytes expected(picture_size, 0);
    std::copy(part.begin(), part.end(), expected.begin());
    EXPECT_EQ(display(), expected);
    EXPECT_EQ(show_requests_since(journal_at_), "request\n");
}

TEST_F(FwScreen, MissingDeviceOrPictureIsPrintedAndNotAFailure)
{
    // Either the remove succeeded or there was no file to remove. In both cases the picture is
    // absent, and the failed open is only printed while the call still returns 0.
    ASSERT_EQ(remove("/fw_gui_rimage_no_fw.raw") == 0 || errno == ENOENT, true);
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(fw_show_picture(4), 0); }),
        "Display Type : 4\n/fw_gui_rimage_no_fw.raw open failed. \n");

    write_bytes("/fw_gui_rimage_no_fw.raw", patterned_image(picture_size, 4));
    // The framebuffer is renamed back before the display is checked, so later tests find /dev/fb0
    // again.
    ASSERT_EQ(rename("/dev/fb0", "/dev/fb0.away"), 0);
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(fw_show_picture(4), 0); }), "Display Type : 4\n/dev/fb open failed. \n");
    ASSERT_EQ(rename("/dev/fb0.away", "/dev/fb0"), 0);
    EXPECT_EQ(display(), bytes(picture_size, 0)) << "nothing is copied without the framebuffer";
    EXPECT_EQ(show_requests_since(journal_at_), "");
}

}  // namespace
