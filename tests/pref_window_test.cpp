// Runs inside a fresh camera root: /dev/mem is the camera's physical memory file.
#include "pref_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pref_catalogue.h"
#include "pref_record.h"

namespace {

// Reads the bytes at a physical address through /dev/mem with pread, independently of any mapping,
// to show what reached physical memory.
std::vector<unsigned char> physical_bytes(uint32_t address, uint32_t length)
{
    std::vector<unsigned char> bytes(length);
    const int fd = open("/dev/mem", O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, bytes.data(), length, static_cast<off_t>(address)), static_cast<ssize_t>(length));
    close(fd);
    return bytes;
}

// pref_get_shm returns 0 even when mapping fails, and the address is then null, so callers check
// it.
void* window(unsigned id)
{
    void* address = nullptr;
    EXPECT_EQ(pref_get_shm(id, &address), 0);
    return address;
}

class PrefWindow : public testing::Test {
protected:
    // Every id's mapping is deleted, so the next test maps afresh.
    void TearDown() override
    {
        for (unsigned id = 0; id <= PREF_MAX_ID; ++id)
            pref_delete_shm(id);
    }
};

TEST_F(PrefWindow, StampedDefaultLandsAtThePartitionsPhysicalAddress)
{
    for (unsigned id = 0; id <= PREF_MAX_ID; ++id) {
        auto* w = static_cast<unsigned char*>(window(id));
        ASSERT_NE(w, nullptr) << id;
        uint32_t size = 0;
        const unsigned char* image = pref_get_default(id, &size);
        memcpy(w, image, size);
        stamp_record(id, w);
        // MS_SYNC makes the mapped writes reach the file before it is read through pread.
        msync(w, size, MS_SYNC);

        const std::vector<unsigned char> ram = physical_bytes(pref_layout[id].phys_addr, size);
        ASSERT_EQ(memcmp(ram.data(), w, size), 0) << pid_get_name(id);
        EXPECT_EQ(verify_record(id, ram.data()).check, record_check::valid);
    }
}

TEST_F(PrefWindow, ASecondProcessSeesTheSameBytes)
{
    auto* w = static_cast<unsigned char*>(window(10));
    ASSERT_NE(w, nullptr);
    // 28 is the length of the text without its terminating zero.
    memcpy(w + 1000, "written by the first process", 28);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mapping of its own, made after the write.
        pref_delete_shm(10);
        auto* own = static_cast<unsigned char*>(window(10));
        const bool same = own != nullptr && memcmp(own + 1000, "written by the first process", 28) == 0;
        if (own != nullptr)
            memcpy(own + 2000, "answer", 6);
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(memcmp(w + 2000, "answer", 6), 0);
}

TEST_F(PrefWindow, MappingIsMadeOnceAndDeletedOnDemand)
{
    // Deleting a window that was never mapped still returns 1. Creating it twice returns 1 both
    // times and keeps the first address.
    EXPECT_EQ(pref_delete_shm(3), 1) << "never mapped";
    EXPECT_EQ(pref_create_shm(3), 1);
    void* first = pref_window_table[3].vaddr;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pref_create_shm(3), 1);
    EXPECT_EQ(window(3), first);
    EXPECT_EQ(pref_delete_shm(3), 1);
    EXPECT_EQ(pref_window_table[3].vaddr, nullptr);
}

TEST_F(PrefWindow, RejectsBadIdsAndNullOut)
{
    void* address = nullptr;
    EXPECT_EQ(pref_get_shm(11, &address), -1);
    EXPECT_EQ(pref_get_shm(0, nullptr), -1);
    EXPECT_EQ(pref_create_shm(11), -1);
    EXPECT_EQ(pref_delete_shm(11), -1);
}

TEST_F(PrefWindow, FailedMappingShowsAsNullAddressAndIsRetried)
{
    // With /dev/mem moved away, pref_get_shm returns 0 with a null address and prints "mmap fail.
    // 4", while pref_create_shm returns -1. The failure is not remembered: once the file is back,
    // mapping succeeds.
    ASSERT_EQ(rename("/dev/mem", "/dev/mem.away"), 0);
    testing::internal::CaptureStdout();
    // Preset to a non-null value so the write of null is visible.
    void* address = reinterpret_cast<void*>(1);
    EXPECT_EQ(pref_get_shm(4, &address), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mmap fail. 4\n");
    EXPECT_EQ(pref_create_shm(4), -1);

    ASSERT_EQ(rename("/dev/mem.away", "/dev/mem"), 0);
    EXPECT_NE(window(4), nullptr);
}

}  // namespace
