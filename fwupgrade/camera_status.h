// fwupgrade --status: what the camera holds, read and shown without a write: the storage kind,
// the camera's project, the installed bootloader and board versions, on eMMC the kernel's
// entry in img_info, on NAND the table page's sizes, the partitions and where they are
// mounted, the trusted keys and a carry folder waiting on the card. What cannot be read is
// shown as such.
#pragma once

// Text on standard output, or one JSON object with `json`. Always 0.
int show_camera_status(bool json);
