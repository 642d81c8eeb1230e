// A Spectrum 128K snapshot in the .z80 format (version 3), for running a
// program in an emulator from a known state: the memory the CPU sees, the
// registers a program entered by a call needs, the paging and the AY.
#pragma once

#include <array>
#include <cstdint>

#include "test_support.h"

namespace test_support {

struct spectrum_128k_state {
  bytes memory = bytes(0xc000);  // what the CPU sees from 0x4000: banks 5, 2, then 0x7ffd's
  uint16_t pc = 0;
  uint16_t sp = 0;
  uint8_t port_7ffd = 0x10;  // bank 0 at 0xc000, the 48K BASIC ROM, the normal screen
  std::array<uint8_t, 16> ay = {};
  uint8_t ay_selected = 0;
  bool interrupts_on = false;
  uint8_t interrupt_mode = 1;
};

// The snapshot, every RAM bank stored uncompressed; it starts at the first
// T-state of a frame. Banks that `state.memory` does not show are zero.
bytes z80_snapshot(const spectrum_128k_state& state);

}  // namespace test_support
