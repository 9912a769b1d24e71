// One upgrade at a time: fwupgrade holds an exclusive lock (flock) on a file in the camera's RAM
// root for as long as it runs. The kernel drops the lock with the process, so an upgrade that
// was killed or lost its power leaves none behind.
#pragma once

constexpr char upgrade_lock_path[] = "/tmp/fwupgrade.lock";

// Takes the lock, or says in one line which process holds it. The lock stays until the process
// ends. False when another fwupgrade runs or the lock file cannot be opened.
[[nodiscard]] bool take_upgrade_lock();
