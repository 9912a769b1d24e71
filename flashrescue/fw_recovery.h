// The recovery pass: hold signal, SD card, package, kernel, snapshot.
#pragma once

#include "fw_package.h"

extern "C" {
// Writes image 0 into "uImage", records its length in img_info, clears "snapshot". The
// non-negative result of the snapshot step, or -1.
int fw_flash_upgrader(const char* path, struct image_entry* table);

// 0, or -1 (no path), -2 (card), -3 (unreadable package), -4 (no package), -5 (writing
// failed); the negated result is the display type of the picture to show.
int fw_start_recovery(const char* path);
// 1 while the body holds the recovery back, 0 when it does not, -1 when the probe window
// cannot be mapped.
int fw_hold_signal(void);
}

// Switches the card slot on, waits for the card's first partition (eleven tests a second apart)
// and mounts it with exFAT on /mnt/mmc; false after "card device detection fails." or "card
// mount fails." on standard output.
bool fw_bring_up_card();
