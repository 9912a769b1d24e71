// The boot blocks a camera carries from the factory: the image-information block at the start
// of the first eMMC boot partition, and the NAND bootloader image table page.
#pragma once

#include <string>
#include <vector>

// 512 bytes as the last full upgrade left them.
std::vector<unsigned char> factory_img_info();
// The 2048-byte page 63 of /dev/mtd0: the 512-byte table, then 0xFF.
std::vector<unsigned char> factory_bld_img_tbl();

// What a person reads of an image-information block.
std::string describe_img_info(const std::vector<unsigned char>& block);
