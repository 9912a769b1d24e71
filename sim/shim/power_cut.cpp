#include "power_cut.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "real_calls.h"

namespace {

// camsim binds a small file here for each run: the writes counted so far and the write to
// cut at (0: none). Every process of the sandbox maps the same two words.
constexpr char plan_path[] = "/.camsim/powercut";

struct power_cut_plan {
    uint64_t writes;
    uint64_t cut_at;
    uint64_t landing_bytes;  // of the cut write; all ones: half of it
};

power_cut_plan* const no_plan = reinterpret_cast<power_cut_plan*>(1);
std::atomic<power_cut_plan*> mapped_plan{nullptr};
thread_local bool cut_pending = false;

power_cut_plan* plan()
{
    power_cut_plan* p = mapped_plan.load(std::memory_order_acquire);
    if (p != nullptr)
        return p == no_plan ? nullptr : p;
    errno_keeper keep_errno;
    p = no_plan;
    const owned_fd file(real::openat64(AT_FDCWD, plan_path, O_RDWR | O_CLOEXEC));
    if (file) {
        void* at = mmap(nullptr, sizeof(power_cut_plan), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
        if (at != MAP_FAILED)
            p = static_cast<power_cut_plan*>(at);
    }
    mapped_plan.store(p, std::memory_order_release);
    return p == no_plan ? nullptr : p;
}

// Physical memory is not storage: what lies in RAM is lost at a cut anyway. /dev/mem stays
// the same file for the whole run, so it is looked up once rather than at every write.
bool is_physical_memory(const struct stat64& device)
{
    static std::atomic<bool> looked_up{false};
    static std::atomic<dev_t> mem_device{0};
    static std::atomic<ino64_t> mem_inode{0};
    if (!looked_up.load(std::memory_order_acquire)) {
        struct stat64 mem;
        errno_keeper keep_errno;
        if (stat64("/dev/mem", &mem) == 0) {
            mem_device.store(mem.st_dev, std::memory_order_relaxed);
            mem_inode.store(mem.st_ino, std::memory_order_relaxed);
        }
        looked_up.store(true, std::memory_order_release);
    }
    return mem_inode.load(std::memory_order_relaxed) != 0 &&
        mem_device.load(std::memory_order_relaxed) == device.st_dev &&
        mem_inode.load(std::memory_order_relaxed) == device.st_ino;
}

[[noreturn]] void cut_power()
{
    kill(-1, SIGKILL);  // every other process of the camera's pid namespace
    kill(getpid(), SIGKILL);
    _exit(137);
}

}  // namespace

size_t count_device_write(const struct stat64& device, size_t count)
{
    power_cut_plan* p = plan();
    if (p == nullptr || is_physical_memory(device))
        return count;
    const uint64_t n = __atomic_add_fetch(&p->writes, 1, __ATOMIC_SEQ_CST);
    const uint64_t cut_at = __atomic_load_n(&p->cut_at, __ATOMIC_SEQ_CST);
    if (cut_at == 0 || n < cut_at)
        return count;
    if (n > cut_at)
        cut_power();  // another process of the camera is cutting it right now
    cut_pending = true;
    const uint64_t landing = __atomic_load_n(&p->landing_bytes, __ATOMIC_SEQ_CST);
    return landing == UINT64_MAX ? count / 2 : static_cast<size_t>(landing < count ? landing : count);
}

power_cut_point::~power_cut_point()
{
    if (cut_pending)
        cut_power();
}
