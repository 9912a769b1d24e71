// Runs inside a camera root, whose sandbox has System V IPC of its own.
#include "sysv_shm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check_root_privilege.h"

namespace {

// An existing file gives descriptors a real path; missing_path makes one that get_shm refuses as
// an invalid param.
char passwd_path[] = "/etc/passwd";
char missing_path[] = "/etc/no-such-file";

// Key 42 unless a test sets another; it shows as key=0x2a in the already-initialized message.
// Tests that must not meet this segment use keys 7 and 9.
shm_desc segment(int size = 4096)
{
    return shm_desc{passwd_path, 42, size};
}

TEST(SysvShm, RefusesBadDescriptorsWithTheOperationName)
{
    shm_desc zero_size = segment(0);
    shm_desc no_path{nullptr, 1, 16};
    shm_desc unreadable{missing_path, 1, 16};

    testing::internal::CaptureStderr();
    EXPECT_EQ(create_shm(nullptr), -1);
    EXPECT_EQ(create_shm(&zero_size), -1);
    EXPECT_EQ(remove_shm(&no_path), -1);
    EXPECT_EQ(get_shm(&unreadable), nullptr);
    EXPECT_EQ(get_shm(nullptr), nullptr);
    // One line per call, in call order: a null descriptor gives "param is null", while a zero
    // size, a null path or a missing file gives "invalid param".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "create_shm: param is null! \n"
        "create_shm: invalid param! \n"
        "remove_shm: invalid param! \n"
        "get_shm: invalid param! \n"
        "get_shm: param is null! \n");
}

TEST(SysvShm, CreateZeroesOnceAndReattachesAnExistingSegment)
{
    shm_desc desc = segment();
    ASSERT_EQ(create_shm(&desc), 0);
    auto* bytes = static_cast<unsigned char*>(get_shm(&desc));
    ASSERT_NE(bytes, nullptr);
    // Every byte of a newly created segment reads 0.
    for (int i = 0; i < desc.size; ++i)
        ASSERT_EQ(bytes[i], 0);
    memcpy(bytes, "kept", 4);

    testing::internal::CaptureStderr();
    // A second create of the same key succeeds, only reports the existing segment, and leaves its
    // contents alone.
    EXPECT_EQ(create_shm(&desc), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "create_shm: already initialized (shmid=-1, size=4096, key=0x2a) \n");
    EXPECT_EQ(memcmp(bytes, "kept", 4), 0) << "an existing segment is not zeroed";

    EXPECT_EQ(remove_shm(&desc), 0);
}

TEST(SysvShm, RemovedOrMissingSegmentIsSilentlyAbsent)
{
    shm_desc desc = segment(128);
    desc.key = 7;
    testing::internal::CaptureStderr();
    // Key 7 is never created: both calls fail without any message.
    EXPECT_EQ(get_shm(&desc), nullptr);
    EXPECT_EQ(remove_shm(&desc), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SysvShm, RemoveOfASegmentStillAttachedSucceeds)
{
    shm_desc desc = segment(256);
    desc.key = 9;
    ASSERT_EQ(create_shm(&desc), 0);
    EXPECT_EQ(remove_shm(&desc), 0);
    // After removal the key no longer attaches.
    EXPECT_EQ(get_shm(&desc), nullptr);
}

TEST(CheckRootPrivilege, PassesForTheSuperUser)
{
    // Each of these two tests runs only under the matching user, so one of them is always skipped.
    if (getuid() != 0)
        GTEST_SKIP() << "run as the camera's root";
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_root_privilege(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CheckRootPrivilege, NamesTheUserOtherwise)
{
    if (getuid() == 0)
        GTEST_SKIP() << "run as the camera's service user";
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_root_privilege(), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "check_root_privilege: super user privilege check failed (service)\n");
}

}  // namespace
