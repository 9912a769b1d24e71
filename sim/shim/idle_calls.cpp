// A camera program with nothing left to do idles for ever in pause(), as flashrescue does after
// a failed flash command: nothing on the camera signals it any more. When the program camsim
// started does so, the shim leaves a marker for camsim, which then stops the camera at once
// instead of at its time-out. Other processes may pause while the program goes on (a test
// forking a child that idles), so they leave none.
#include "real_calls.h"

namespace {

constexpr char idle_marker[] = "/.camsim/idle";

// The sandbox's own init is process 1 of the camera; the program camsim runs is process 2.
constexpr pid_t camera_program = 2;

}  // namespace

SHIM_EXPORT int pause(void)
{
    if (getpid() == camera_program) {
        const errno_keeper keep;
        const owned_fd marker(real::open(idle_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    return real::pause();
}
