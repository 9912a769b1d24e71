// Registers of the camera body, as words of physical memory (the root's dev/mem), and the
// SD card slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t factory_board_version = 4;  // VER_PV1, as /etc/bd.conf of a fresh camera says

// Bit 4 of the word at 0x1000E3FC: set while the body holds the recovery back.
[[nodiscard]] bool set_hold_signal(const std::string& root, bool held);
// The word at 0x85180000.
[[nodiscard]] bool set_board_version(const std::string& root, uint32_t value);

// The SD card: inserting gives it the files named (copied onto its exFAT volume) and makes
// its device node appear to the camera's device manager `seconds` from now, once the slot is
// enabled. Removing takes the node away.
[[nodiscard]] bool insert_card(const std::string& root, unsigned seconds, const std::vector<std::string>& files);
[[nodiscard]] bool remove_card(const std::string& root);

// Where the card's files live in the camera root.
std::string card_volume(const std::string& root);
// exFAT keeps no modes: its files and folders show those of the mount's fmask and dmask
// (0022), 0755, whatever a program created them with or changed them to. The card's files are
// given them when it is inserted and after every run.
[[nodiscard]] bool show_card_modes(const std::string& root);
