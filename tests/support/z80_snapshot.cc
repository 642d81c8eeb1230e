#include "z80_snapshot.h"

#include <algorithm>

namespace test_support {

namespace {

// The .z80 header: the first 30 bytes (version 1's), then version 3's 54.
constexpr size_t kBaseSize = 30;
constexpr size_t kExtraSize = 54;
constexpr size_t kBankSize = 0x4000;
constexpr uint32_t kQuarterFrame = 70908 / 4;  // T-states, on the 128K

void put_bank(bytes& out, int bank, const unsigned char* at) {
  append_le16(out, 0xffff);                             // length: a bank stored uncompressed
  out.push_back(static_cast<unsigned char>(bank + 3));  // pages 3-10 are RAM banks 0-7
  out.insert(out.end(), at, at + kBankSize);
}

}  // namespace

bytes z80_snapshot(const spectrum_128k_state& state) {
  bytes out(kBaseSize + 2 + kExtraSize);
  // Version 1's PC field at 0 says that a longer header follows.
  put_le16(&out[8], state.sp);
  out[10] = 0x3f;  // I, as the ROM leaves it
  out[12] = 0;     // R's bit 7, the border (black), data not compressed
  out[27] = out[28] = state.interrupts_on ? 1 : 0;  // IFF1, IFF2
  out[29] = state.interrupt_mode & 3;
  put_le16(&out[30], kExtraSize);
  unsigned char* extra = &out[32];
  put_le16(&extra[0], state.pc);
  extra[2] = 4;  // the machine: a 128K
  extra[3] = state.port_7ffd;
  extra[6] = state.ay_selected;
  std::copy(state.ay.begin(), state.ay.end(), &extra[7]);
  // The T-state counter counts down within each quarter of a frame, and the
  // quarter's number runs one behind: the frame's first T-state is the
  // counter's top in quarter 3.
  put_le16(&extra[23], kQuarterFrame - 1);
  extra[25] = 3;

  const bytes zero(kBankSize);
  const int shown[3] = {5, 2, state.port_7ffd & 7};
  for (int bank = 0; bank < 8; bank++) {
    const unsigned char* at = zero.data();
    for (int slot = 0; slot < 3; slot++)
      if (shown[slot] == bank && state.memory.size() >= (slot + 1) * kBankSize)
        at = &state.memory[slot * kBankSize];
    put_bank(out, bank, at);
  }
  return out;
}

}  // namespace test_support
