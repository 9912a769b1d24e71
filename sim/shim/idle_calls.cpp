// A camera program with nothing left to do idles for ever in pause(), as flashrescue does after
// a failed flash command: nothing on the camera signals it any more. The shim leaves a marker
// for camsim, which then stops the camera at once instead of at its time-out.
#include "real_calls.h"

namespace {

constexpr char idle_marker[] = "/.camsim/idle";

}  // namespace

SHIM_EXPORT int pause(void)
{
    {
        const errno_keeper keep;
        const owned_fd marker(real::open(idle_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    return real::pause();
}
