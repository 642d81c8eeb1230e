// The example players, assembled by pasmo around wavpour's output and run on
// an emulated Z80 (z80ex) with a 64 KiB memory and a model of the AY's
// register file: what they write to the PSG, how far apart, and that they
// return. Then the examples' Makefile, from the sources to a +3 disk image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_writer.h"

#ifdef EXAMPLES_HAVE_Z80EX
#include <z80ex.h>
#endif

namespace {

using test_support::bytes;
using test_support::run_program;
using test_support::scratch_folder;

constexpr uint16_t kOrg = 32768;  // where the players are assembled to run

// The WAV every case plays, 8000 Hz so that wavpour keeps one value per byte:
// 200 samples of a 1 kHz tone, then a ramp up through every byte value and
// back down, so that every level 0-15 and both bit values occur.
bytes test_samples(size_t count) {
  bytes samples;
  for (int i = 0; i < 200; i++)
    samples.push_back(
        static_cast<unsigned char>(std::lround(128 + 127 * std::sin(i * std::numbers::pi / 4))));
  for (int v = 0; v < 256; v++) samples.push_back(static_cast<unsigned char>(v));
  for (int v = 255; v >= 0; v--) samples.push_back(static_cast<unsigned char>(v));
  samples.resize(count);
  return samples;
}

// The bytes of wavpour's "defb &xx,..." lines, in order.
bytes defb_values(const std::string& source) {
  bytes values;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("defb ", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    std::string field;
    while (std::getline(fields, field, ','))
      values.push_back(static_cast<unsigned char>(std::strtol(field.c_str() + 1, nullptr, 16)));
  }
  return values;
}

// What a player should write to channel A's volume for wavpour's bytes.
bytes volumes_for(const bytes& data, int mode) {
  if (mode == 0) return data;
  bytes volumes;
  for (unsigned char byte : data)
    for (int bit = 7; bit >= 0; bit--) volumes.push_back((byte >> bit) & 1 ? 15 : 0);
  return volumes;
}

// The tools of `tools` not on PATH, and the emulator when `emulator` and it
// was not found at configure time; "" when all are there.
std::string missing(std::initializer_list<const char*> tools, bool emulator) {
  std::string which;
  auto add = [&which](const std::string& name) { which += (which.empty() ? "" : ", ") + name; };
  for (const char* tool : tools)
    if (!test_support::peer_installed(tool)) add(tool);
#ifndef EXAMPLES_HAVE_Z80EX
  if (emulator) add("the z80ex library (Debian: libz80ex-dev)");
#else
  (void)emulator;
#endif
  return which;
}

#ifdef EXAMPLES_HAVE_Z80EX

constexpr uint16_t kSelectPort = 0xfffd;
constexpr uint16_t kDataPort = 0xbffd;
constexpr uint8_t kMixer = 7;
constexpr uint8_t kVolumeA = 8;
constexpr uint8_t kChannelAOff = 0x09;  // mixer bits: tone A, noise A
// Tone and noise on for A, off for B and C, I/O port A an output: a player
// that leaves the mixer alone keeps channel A's square wave on top.
constexpr uint8_t kMixerFromBasic = 0x76;

// 3546900 Hz / 8000 Hz, the +3's T-states per output sample.
constexpr double kWantedSpacing = 3546900.0 / 8000.0;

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
  uint16_t pc() const { return z80ex_get_reg(cpu_, regPC); }
  const std::vector<port_write>& writes() const { return writes_; }

 private:
  static constexpr uint16_t kReturn = 0x7f00;  // a HALT, below the code
  static constexpr uint16_t kStack = 0x7ff0;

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

struct spacing {
  double mean = 0;
  double worst = 0;  // the largest distance of one spacing from kWantedSpacing
  uint64_t shortest = 0;
  uint64_t longest = 0;
};

spacing spacing_of(const std::vector<uint64_t>& times) {
  spacing s;
  s.mean =
      static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
  s.shortest = UINT64_MAX;
  for (size_t i = 1; i < times.size(); i++) {
    const uint64_t gap = times[i] - times[i - 1];
    s.shortest = std::min(s.shortest, gap);
    s.longest = std::max(s.longest, gap);
    s.worst = std::max(s.worst, std::abs(static_cast<double>(gap) - kWantedSpacing));
  }
  return s;
}

// Runs a player binary loaded at kOrg and checks everything it does against
// the volumes it should write. `parts`, when given, are the counts of the
// samples played one after another: the spacing is checked within each.
// Returns the spacing of the volume writes (of the last part).
spacing check_player_run(const bytes& binary, const bytes& expected, const std::string& what,
                         const std::vector<size_t>& parts = {}) {
  machine m;
  m.load(kOrg, binary);
  const uint64_t step_cap = 1000 + 200 * expected.size();
  const run_end end = m.call(kOrg, step_cap);
  EXPECT_EQ(end, run_end::returned)
      << what
      << (end == run_end::step_cap ? ": still running after the step cap"
                                   : ": halted away from the return address")
      << ", PC " << m.pc();
  EXPECT_TRUE(m.stack_balanced()) << what;
  EXPECT_TRUE(m.interrupts_on()) << what << ": BASIC gets interrupts back";

  bytes volumes;
  std::vector<uint64_t> times;
  // Each kind of fault is reported at its first write only.
  std::set<std::string> reported;
  auto fault = [&](bool bad, const std::string& kind, size_t index) {
    if (bad && reported.insert(kind).second)
      ADD_FAILURE() << what << ": " << kind << ", write " << index;
  };
  for (size_t i = 0; i < m.writes().size(); i++) {
    const port_write& w = m.writes()[i];
    fault(w.port != kSelectPort && w.port != kDataPort,
          "a write to a port other than 0xfffd and 0xbffd (port " + std::to_string(w.port) + ")",
          i);
    if (w.port != kDataPort || w.selected != kVolumeA) continue;
    volumes.push_back(w.value);
    times.push_back(w.t_state);
    fault(w.interrupts_on, "interrupts on at a volume write", i);
    fault((w.mixer & kChannelAOff) != kChannelAOff,
          "tone or noise of channel A on at a volume write", i);
    fault((w.mixer & ~kChannelAOff) != (kMixerFromBasic & ~kChannelAOff),
          "channels B and C changed in the mixer at a volume write", i);
  }
  // Exactly the data: nothing lost, nothing after the last value.
  EXPECT_EQ(volumes, expected) << what;
  if (volumes != expected) return {};

  spacing s;
  size_t from = 0;
  for (const size_t count : parts.empty() ? std::vector<size_t>{times.size()} : parts) {
    const std::vector<uint64_t> part(times.begin() + static_cast<std::ptrdiff_t>(from),
                                     times.begin() + static_cast<std::ptrdiff_t>(from + count));
    from += count;
    if (part.size() < 2) continue;
    s = spacing_of(part);
    EXPECT_NEAR(s.mean, kWantedSpacing, kWantedSpacing * 0.005) << what;
    EXPECT_LE(s.worst, 4.0) << what;
    EXPECT_EQ(s.shortest, s.longest) << what << ": every path through the loop alike";
  }
  EXPECT_EQ(from, times.size()) << what << ": the parts add up to the writes";
  return s;
}

#endif  // EXAMPLES_HAVE_Z80EX

struct player_case {
  std::string name;
  std::string source;  // in examples/
  int mode;            // wavpour's mode
  size_t samples;
};

// Names the case in gtest's and ctest's listings instead of a byte dump.
void PrintTo(const player_case& c, std::ostream* out) { *out << c.name; }

class PlayerTest : public testing::TestWithParam<player_case> {};

TEST_P(PlayerTest, WritesEveryValueToChannelAVolumeAt8000HzThenReturns) {
  const std::string absent = missing({"pasmo"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const player_case& c = GetParam();
  scratch_folder folder;
  ASSERT_TRUE(
      test_support::write_file(folder / "sound.wav", mono_wav(8000, test_samples(c.samples))));
  std::filesystem::copy_file(EXAMPLES_DIR "/" + c.source, folder / "player.asm");

  const auto wavpour = run_program(WAVPOUR_BINARY, {"sound.wav", std::to_string(c.mode)},
                                   {.folder = folder.path(), .stdout_path = folder / "sample.asm"});
  ASSERT_EQ(wavpour.status, 0) << wavpour.err;
  const auto pasmo =
      run_program("pasmo", {"--bin", "player.asm", "player.bin"}, {.folder = folder.path()});
  ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;

  const bytes data = defb_values(test_support::read_text(folder / "sample.asm"));
  ASSERT_EQ(data.size(), c.mode == 0 ? c.samples : (c.samples + 7) / 8);
  const bytes expected = volumes_for(data, c.mode);
  if (c.samples > 0) {
    const std::set<unsigned char> seen(expected.begin(), expected.end());
    ASSERT_EQ(seen.size(), c.mode == 0 ? 16u : 2u) << "the sound should use every value";
  }

#ifdef EXAMPLES_HAVE_Z80EX
  const spacing s =
      check_player_run(test_support::read_file(folder / "player.bin"), expected, c.name);
  if (expected.size() >= 2) {
    RecordProperty("mean_spacing", std::to_string(s.mean));
    RecordProperty("worst_spacing_off", std::to_string(s.worst));
    std::cout << c.name << ": " << expected.size() << " volume writes, mean spacing " << s.mean
              << " T-states (" << 3546900.0 / s.mean << " Hz at 3.5469 MHz), spacing " << s.shortest
              << ".." << s.longest << ", worst " << s.worst << " from " << kWantedSpacing << "\n";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Players, PlayerTest,
    testing::Values(player_case{"levels", "play_levels.asm", 0, 712},
                    player_case{"levels_nothing_to_play", "play_levels.asm", 0, 0},
                    player_case{"bits", "play_bits.asm", 1, 712},
                    // 709 samples: the last byte holds 5 bits at its low end and plays as 8
                    player_case{"bits_partial_last_byte", "play_bits.asm", 1, 709},
                    player_case{"bits_nothing_to_play", "play_bits.asm", 1, 0}),
    test_support::case_name());

// The README's ```asm block that starts with `first_line`, or "" when there is none.
std::string readme_block(const std::string& readme, const std::string& first_line) {
  const size_t at = readme.find("```asm\n" + first_line);
  if (at == std::string::npos) return "";
  const size_t from = at + 7;
  return readme.substr(from, readme.find("```", from) - from);
}

// The README's program with two samples, as it stands there: each sample
// under its own label, played in turn through play_levels.asm's play_sample.
TEST(PlayerTwoSamples, TheReadmeProgramPlaysBothInTurn) {
  const std::string absent = missing({"pasmo"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const std::string readme = test_support::read_text(EXAMPLES_DIR "/../README.md");
  const std::string program = readme_block(readme, "; two.asm");
  const std::string samples = readme_block(readme, "; sample.asm");
  ASSERT_NE(program, "") << "no two.asm in the README";
  ASSERT_NE(samples, "") << "no sample.asm in the README";

  // The README's folder of one's own beside examples/.
  scratch_folder folder;
  std::filesystem::create_directory(folder / "examples");
  std::filesystem::create_directory(folder / "mine");
  std::filesystem::copy_file(EXAMPLES_DIR "/play_levels.asm", folder / "examples/play_levels.asm");
  const std::string mine = folder / "mine";
  ASSERT_TRUE(test_support::write_file(mine + "/two.asm", bytes(program.begin(), program.end())));
  ASSERT_TRUE(
      test_support::write_file(mine + "/sample.asm", bytes(samples.begin(), samples.end())));

  bytes voice = test_samples(712);
  std::reverse(voice.begin(), voice.end());
  const struct {
    const char* label;
    bytes samples;
  } sounds[] = {{"bang", test_samples(300)}, {"voice", voice}};
  bytes expected;
  std::vector<size_t> parts;
  for (const auto& sound : sounds) {
    const std::string name = sound.label;
    ASSERT_TRUE(
        test_support::write_file(mine + "/" + name + ".wav", mono_wav(8000, sound.samples)));
    const auto wavpour = run_program(WAVPOUR_BINARY, {name + ".wav", "0", name},
                                     {.folder = mine, .stdout_path = mine + "/" + name + ".asm"});
    ASSERT_EQ(wavpour.status, 0) << wavpour.err;
    const std::string source = test_support::read_text(mine + "/" + name + ".asm");
    ASSERT_EQ(source.rfind(name + ":\n", 0), 0u) << source.substr(0, 40);
    const bytes levels = defb_values(source);
    ASSERT_EQ(levels.size(), sound.samples.size());
    expected.insert(expected.end(), levels.begin(), levels.end());
    parts.push_back(levels.size());
  }

  const auto pasmo = run_program("pasmo", {"--bin", "two.asm", "two.bin"}, {.folder = mine});
  ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
#ifdef EXAMPLES_HAVE_Z80EX
  check_player_run(test_support::read_file(mine + "/two.bin"), expected, "two samples", parts);
#endif
}

// Copies examples/ (less the tests and any out/ a user's make left) to a
// scratch folder, adds it all to a new git repository, and runs make there
// without hello.bin, so that everything comes from the sources.
TEST(ExamplesMakefile, BuildsADiskImageWithBothProgramsStamped) {
  // The run of the player off the disk also needs the emulator, as the
  // players' own cases do, which say so when it is missing.
  const std::string absent = missing({"pasmo", "make", "dskform", "cpmcp", "cpmls", "git"}, false);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  namespace fs = std::filesystem;
  scratch_folder folder;
  const std::string tree = folder / "examples";
  fs::create_directory(tree);
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "tests")
      fs::copy(entry.path(), tree + "/" + name, fs::copy_options::recursive);
  }
  ASSERT_EQ(run_program("git", {"init", "-q"}, {.folder = tree}).status, 0);
  ASSERT_EQ(run_program("git", {"add", "."}, {.folder = tree}).status, 0);
  fs::remove(tree + "/hello.bin");

  const auto make = run_program("make", {"DISKSTAMP=" DISKSTAMP_BINARY, "WAVPOUR=" WAVPOUR_BINARY},
                                {.folder = tree});
  ASSERT_EQ(make.status, 0) << make.out << make.err;
  EXPECT_EQ(test_support::read_file(tree + "/hello.bin"),
            test_support::read_file(EXAMPLES_DIR "/hello.bin"))
      << "hello.asm should assemble to the hello.bin in git";
  // What git status would show past the files added: changes to them, and
  // new files not ignored.
  const auto changed = run_program("git", {"diff", "--name-status"}, {.folder = tree});
  const auto added =
      run_program("git", {"ls-files", "--others", "--exclude-standard"}, {.folder = tree});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(changed.out + added.out, "") << "make should leave git status clean";

  const std::string disk = tree + "/out/disk.dsk";
  const auto listing = run_program("cpmls", {"-f", "pcw", "-T", "dsk", disk});
  EXPECT_EQ(listing.out, "0:\nhello.bin\nplayer.bin\n") << listing.err;

  struct on_disk {
    std::string name;
    std::string bare;  // what make stamped, in the tree
  };
  for (const on_disk& file :
       {on_disk{"HELLO.BIN", "hello.bin"}, on_disk{"PLAYER.BIN", "out/beep.bin"}}) {
    SCOPED_TRACE(file.name);
    const std::string back = folder / file.name;
    const auto copy =
        run_program("cpmcp", {"-f", "pcw", "-T", "dsk", disk, "0:" + file.name, back});
    ASSERT_EQ(copy.status, 0) << copy.err;
    const bytes stamped = test_support::read_file(back);
    EXPECT_EQ(stamped, test_support::read_file(tree + "/out/" + file.name));

    const auto check = run_program(DISKSTAMP_BINARY, {"-c", "65535", back});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("PLUS3DOS header detected.\n"), std::string::npos) << check.out;

    const bytes bare = test_support::read_file(tree + "/" + file.bare);
    ASSERT_EQ(stamped.size(), 128 + bare.size());
    EXPECT_EQ(stamped[15], 3) << "type: code";
    EXPECT_EQ(test_support::get_le16(&stamped[18]), kOrg) << "load address";
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), stamped.begin() + 128));
  }

#ifdef EXAMPLES_HAVE_Z80EX
  // The player on the disk plays beep.wav's levels.
  const bytes player = test_support::read_file(folder / "PLAYER.BIN");
  ASSERT_GT(player.size(), 128u);
  const bytes levels = defb_values(test_support::read_text(tree + "/out/sample.asm"));
  ASSERT_FALSE(levels.empty());
  check_player_run(bytes(player.begin() + 128, player.end()), levels, "PLAYER.BIN");
#endif
}

}  // namespace
