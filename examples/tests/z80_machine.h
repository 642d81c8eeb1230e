// A Z80 with 64 KiB of RAM and a model of the AY's register file, on the
// z80ex library, for running the example players: every port write is logged
// with its T-state.
#pragma once

#include <z80ex.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "test_support.h"

using test_support::bytes;

constexpr uint16_t kSelectPort = 0xfffd;
constexpr uint16_t kDataPort = 0xbffd;
constexpr uint8_t kMixer = 7;
constexpr uint8_t kVolumeA = 8;
// Tone and noise on for A, off for B and C, I/O port A an output: a player
// that leaves the mixer alone keeps channel A's square wave on top.
constexpr uint8_t kMixerFromBasic = 0x76;

struct port_write {
  uint64_t t_state;  // from the start of the run, when the write happened
  uint16_t port;     // all 16 address lines
  uint8_t value;
  uint8_t selected;    // the AY register selected at the time
  uint8_t mixer;       // AY register 7 at the time
  bool interrupts_on;  // IFF1 at the time
};

enum class run_end { returned, halted_elsewhere, step_cap };

// A Z80 with 64 KiB of RAM, every byte outside the loaded code a HALT, so a
// stray jump stops the run. Port writes are logged; the AY's register file is
// modelled so that reading 0xfffd gives the selected register, as on the +3.
class machine {
 public:
  machine() {
    memory_.fill(0x76);
    cpu_ = z80ex_create(read_memory, this, write_memory, this, read_port, this, write_port, this,
                        read_interrupt_vector, this);
  }
  ~machine() { z80ex_destroy(cpu_); }
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  void load(uint16_t at, const bytes& code) {
    ASSERT_LE(at + code.size(), memory_.size());
    std::copy(code.begin(), code.end(), memory_.begin() + at);
  }

  // Calls `start` as BASIC's USR would, interrupts enabled, and runs until
  // the return address is reached.
  run_end call(uint16_t start, uint64_t step_cap) {
    ay_[kMixer] = kMixerFromBasic;
    memory_[kStack - 2] = kReturn & 0xff;
    memory_[kStack - 1] = kReturn >> 8;
    z80ex_reset(cpu_);
    z80ex_set_reg(cpu_, regSP, kStack - 2);
    z80ex_set_reg(cpu_, regPC, start);
    z80ex_set_reg(cpu_, regIM, 1);
    z80ex_set_reg(cpu_, regIFF1, 1);
    z80ex_set_reg(cpu_, regIFF2, 1);
    z80ex_set_reg(cpu_, regHL_, kBasicAlternateHL);
    z80ex_set_reg(cpu_, regIY, kBasicIY);
    for (uint64_t step = 0; step < step_cap; step++) {
      if (z80ex_last_op_type(cpu_) == 0 && z80ex_get_reg(cpu_, regPC) == kReturn)
        return run_end::returned;
      if (z80ex_doing_halt(cpu_)) return run_end::halted_elsewhere;
      t_states_ += z80ex_step(cpu_);
    }
    return run_end::step_cap;
  }

  bool stack_balanced() const { return z80ex_get_reg(cpu_, regSP) == kStack; }
  bool interrupts_on() const { return z80ex_get_reg(cpu_, regIFF1) != 0; }
  // BASIC needs both back as they were when a USR routine returns.
  bool basic_registers_kept() const {
    return z80ex_get_reg(cpu_, regHL_) == kBasicAlternateHL &&
           z80ex_get_reg(cpu_, regIY) == kBasicIY;
  }
  uint16_t pc() const { return z80ex_get_reg(cpu_, regPC); }
  uint8_t ay(uint8_t reg) const { return ay_[reg]; }
  const std::vector<port_write>& writes() const { return writes_; }

 private:
  static constexpr uint16_t kReturn = 0x7f00;  // a HALT, below the code
  static constexpr uint16_t kStack = 0x7ff0;
  // What the ROM has in them during a USR call: the calculator's HL' and the
  // system variables' base.
  static constexpr uint16_t kBasicAlternateHL = 0x2758;
  static constexpr uint16_t kBasicIY = 0x5c3a;

  static Z80EX_BYTE read_memory(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* self) {
    return static_cast<machine*>(self)->memory_[addr];
  }
  static void write_memory(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* self) {
    static_cast<machine*>(self)->memory_[addr] = value;
  }
  static Z80EX_BYTE read_port(Z80EX_CONTEXT*, Z80EX_WORD port, void* self) {
    const machine& m = *static_cast<machine*>(self);
    return port == kSelectPort && m.selected_ < m.ay_.size() ? m.ay_[m.selected_] : 0xff;
  }
  static void write_port(Z80EX_CONTEXT* cpu, Z80EX_WORD port, Z80EX_BYTE value, void* self) {
    machine& m = *static_cast<machine*>(self);
    m.writes_.push_back({m.t_states_ + static_cast<uint64_t>(z80ex_op_tstate(cpu)), port, value,
                         m.selected_, m.ay_[kMixer], z80ex_get_reg(cpu, regIFF1) != 0});
    if (port == kSelectPort) m.selected_ = value;
    if (port == kDataPort && m.selected_ < m.ay_.size()) m.ay_[m.selected_] = value;
  }
  static Z80EX_BYTE read_interrupt_vector(Z80EX_CONTEXT*, void*) { return 0xff; }

  Z80EX_CONTEXT* cpu_;
  std::array<uint8_t, 65536> memory_;
  std::array<uint8_t, 16> ay_{};
  uint8_t selected_ = 0;
  uint64_t t_states_ = 0;
  std::vector<port_write> writes_;
};
