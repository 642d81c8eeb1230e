#include "fuse_run.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "z80_snapshot.h"

using test_support::bytes;
using test_support::run_program;

namespace {

// Fuse needs ROM images, and the players never call the ROM: 16 KiB of
// nothing but a halt at the reset, a return at the interrupt and at the NMI.
bytes stand_in_rom() {
  bytes rom(0x4000);
  const unsigned char reset[] = {0xf3, 0x76};      // di; halt
  const unsigned char interrupt[] = {0xfb, 0xc9};  // ei; ret
  const unsigned char nmi[] = {0xed, 0x45};        // retn
  std::copy(std::begin(reset), std::end(reset), rom.begin());
  std::copy(std::begin(interrupt), std::end(interrupt), rom.begin() + 0x38);
  std::copy(std::begin(nmi), std::end(nmi), rom.begin() + 0x66);
  return rom;
}

// Where the player returns to: a wait of 8192 turns of 26 T-states (60 ms),
// so that Fuse records the end of the sound, then a halt, at which the
// debugger ends Fuse. The stack and this sit in uncontended memory, so a
// fade's calls take as long as in an emulator without contention.
constexpr uint16_t kReturn = 0xff00;
constexpr uint16_t kHalt = kReturn + 9;
constexpr uint16_t kStack = 0xfff0;
const unsigned char kAfterReturn[] = {
    0xf3,              // di
    0x01, 0x00, 0x20,  // ld bc,8192
    0x0b,              // dec bc
    0x78,              // ld a,b
    0xb1,              // or c
    0x20, 0xfb,        // jr nz,-5
    0x76,              // halt
};
static_assert(sizeof kAfterReturn == kHalt - kReturn + 1);

std::string failure(const std::string& program, const test_support::run_result& r) {
  return program + " failed (status " + std::to_string(r.status) + "): " + r.out + r.err;
}

}  // namespace

std::string fuse_missing() {
  std::string which;
  for (const char* tool : {"fuse-sdl", "fmfconv", "timeout"})
    if (!test_support::peer_installed(tool))
      which += (which.empty() ? "" : ", ") + std::string(tool);
  return which;
}

std::string play_in_fuse(const test_support::scratch_folder& folder, const bytes& binary,
                         uint16_t org) {
  test_support::spectrum_128k_state state;
  std::fill(state.memory.begin(), state.memory.end(), 0x76);  // a stray jump halts
  if (org < 0x4000 || org + binary.size() > kReturn) return "the binary does not fit";
  std::copy(binary.begin(), binary.end(), state.memory.begin() + (org - 0x4000));
  std::copy(std::begin(kAfterReturn), std::end(kAfterReturn),
            state.memory.begin() + (kReturn - 0x4000));
  test_support::put_le16(&state.memory[kStack - 0x4000], kReturn);
  state.pc = org;
  state.sp = kStack;
  state.ay[7] = 0x76;  // the mixer as the tests' BASIC leaves it
  if (!test_support::write_file(folder / "rom.bin", stand_in_rom()) ||
      !test_support::write_file(folder / "player.z80", test_support::z80_snapshot(state)) ||
      !(std::filesystem::is_directory(folder / "home") ||
        test_support::make_folder(folder / "home")))
    return "cannot write Fuse's files";

  // A recording left by an earlier run in this folder must not be measured.
  std::error_code ignored;
  for (const char* old : {"fuse.fmf", "fuse.wav"}) std::filesystem::remove(folder / old, ignored);
  if (std::filesystem::exists(folder / "fuse.fmf") || std::filesystem::exists(folder / "fuse.wav"))
    return "cannot remove an earlier run's fuse.fmf or fuse.wav";

  // Headless, with a home of its own so that no settings of the user's count,
  // the AY's three channels mixed into one, no filter after them. Stopped in
  // its debugger Fuse ignores SIGTERM, so timeout kills it 5 s after that;
  // timeout signals its whole process group, so nothing Fuse started stays.
  const auto fuse = run_program("env",
                                {"HOME=" + folder / "home",
                                 "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy",
                                 "timeout",
                                 "-k",
                                 "5",
                                 "20",
                                 "fuse-sdl",
                                 "--machine",
                                 "128",
                                 "--no-autosave-settings",
                                 "--no-confirm-actions",
                                 "--sound-freq",
                                 "44100",
                                 "--separation",
                                 "None",
                                 "--speaker-type",
                                 "Unfiltered",
                                 "--rom-128-0",
                                 "rom.bin",
                                 "--rom-128-1",
                                 "rom.bin",
                                 "--movie-start",
                                 "fuse.fmf",
                                 "--movie-compr",
                                 "None",
                                 "--snapshot",
                                 "player.z80",
                                 "--debugger-command",
                                 "break " + std::to_string(kHalt) + "\ncommands 1\nexit 0\nend"},
                                {.folder = folder.path()});
  if (fuse.status != 0) return failure("fuse-sdl", fuse);
  const auto convert =
      run_program("fmfconv", {"-y", "--sound-only", "--mono", "-i", "fuse.fmf", "-s", "fuse.wav"},
                  {.folder = folder.path()});
  if (convert.status != 0) return failure("fmfconv", convert);
  return "";
}
