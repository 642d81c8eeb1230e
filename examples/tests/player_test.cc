// The example players, assembled by pasmo around wavpour's output and run on
// an emulated Z80 (z80ex) with a 64 KiB memory and a model of the AY's
// register file: what they write to the PSG, how far apart, and that they
// return. Then the examples' Makefile, from the sources to a +3 disk image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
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

#include "ay_curves.h"
#include "level_map.h"
#include "psg3_fit.h"
#include "test_support.h"
#include "wav_writer.h"

#ifdef EXAMPLES_HAVE_Z80EX
#include "z80_machine.h"
#endif

namespace {

using test_support::bytes;
using test_support::run_program;
using test_support::scratch_folder;

constexpr uint16_t kOrg = 32768;  // where the players are assembled to run

// The WAV every case plays, 8000 Hz so that wavpour keeps one value per byte:
// 200 samples of a 1 kHz tone, then a ramp up through every byte value and
// back down, so that every level 0-15 and both bit values occur; a longer
// sound repeats them.
bytes test_samples(size_t count) {
  bytes pattern;
  for (int i = 0; i < 200; i++)
    pattern.push_back(
        static_cast<unsigned char>(std::lround(128 + 127 * std::sin(i * std::numbers::pi / 4))));
  for (int v = 0; v < 256; v++) pattern.push_back(static_cast<unsigned char>(v));
  for (int v = 255; v >= 0; v--) pattern.push_back(static_cast<unsigned char>(v));
  bytes samples(count);
  for (size_t i = 0; i < count; i++) samples[i] = pattern[i % pattern.size()];
  return samples;
}

// The bytes of the "defb &xx,..." lines of wavpour's output or of an
// assembler file, in order; blanks before "defb" are skipped.
bytes defb_values(const std::string& source) {
  bytes values;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 5, "defb ") != 0) continue;
    std::istringstream fields(line.substr(at + 5));
    std::string field;
    while (std::getline(fields, field, ','))
      values.push_back(static_cast<unsigned char>(std::strtol(field.c_str() + 1, nullptr, 16)));
  }
  return values;
}

// One write a player makes to a channel's volume register (8, 9 or 10).
struct volume_write {
  uint8_t reg;
  uint8_t value;
  bool operator==(const volume_write&) const = default;
};
using volume_writes = std::vector<volume_write>;

// The three-channel player's table as committed: for each sample value the
// volume settings of channels A, B and C, 256 bytes each.
bytes committed_psg3_table() {
  return defb_values(test_support::read_text(EXAMPLES_DIR "/psg3_table.asm"));
}

// What a player should write to the volume registers for wavpour's bytes.
volume_writes volumes_for(const bytes& data, int mode) {
  const bytes table = mode == 2 ? committed_psg3_table() : bytes();
  volume_writes volumes;
  for (unsigned char byte : data)
    if (mode == 0) {
      volumes.push_back({8, byte});
    } else if (mode == 1) {
      for (int bit = 7; bit >= 0; bit--)
        volumes.push_back({8, static_cast<uint8_t>((byte >> bit) & 1 ? 15 : 0)});
    } else {
      for (uint8_t channel = 0; channel < 3 && table.size() == 768; channel++)
        volumes.push_back({static_cast<uint8_t>(8 + channel), table[256 * channel + byte]});
    }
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

constexpr uint8_t kChannelAOff = 0x09;  // mixer bits: tone A, noise A

// 3546900 Hz / 8000 Hz, the +3's T-states per output sample.
constexpr double kWantedSpacing = 3546900.0 / 8000.0;

struct spacing {
  double mean = 0;
  double worst = 0;  // the largest distance of one spacing from kWantedSpacing
  uint64_t shortest = 0;
  uint64_t longest = 0;
  uint64_t within = 0;    // T-states between one sample's writes, when it has several
  uint64_t fade_in = 0;   // T-states from the fade-in's first write to the first sample's
  uint64_t fade_out = 0;  // and from the last sample's to the write that reaches silence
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

// What a player is to do with the AY: the samples' volume writes in order,
// `per_sample` to a sample, and the mixer bits it turns off while it plays.
// `parts`, when given, are the counts of the samples' writes played one
// after another, each between fades of its own.
struct wanted_run {
  volume_writes samples;
  size_t per_sample = 1;
  uint8_t mixer_off = kChannelAOff;
  std::vector<size_t> parts = {};
};

// What the player of `mode` is to do with wavpour's bytes `data`: the
// three-channel player writes all three volumes a sample and turns tone and
// noise off for all three; the others channel A's.
wanted_run wanted_for(const bytes& data, int mode) {
  if (mode == 2) return {volumes_for(data, 2), 3, 0x3f};
  return {volumes_for(data, mode)};
}

// The channels' volumes at some point of a run, A to C.
using volumes = std::array<int, 3>;

// Runs a player binary loaded at kOrg and checks everything it does: the
// samples' writes exactly, at the cadence; before them a fade from silence to
// the first sample's output and after them one back to silence, each write
// moving one channel by exactly one step, each fade at least 2 ms (from its
// first write to the first sample's, from the last sample's to silence);
// silence and the mixer as found at the return. Returns the spacing of the
// samples (of the last part) and the fades (of the first and last parts).
spacing check_player_run(const bytes& binary, const wanted_run& wanted, const std::string& what) {
  machine m;
  m.load(kOrg, binary);
  const uint64_t step_cap = 10000 + 200 * wanted.samples.size();
  const run_end end = m.call(kOrg, step_cap);
  EXPECT_EQ(end, run_end::returned)
      << what
      << (end == run_end::step_cap ? ": still running after the step cap"
                                   : ": halted away from the return address")
      << ", PC " << m.pc();
  EXPECT_TRUE(m.stack_balanced()) << what;
  EXPECT_TRUE(m.interrupts_on()) << what << ": BASIC gets interrupts back";
  EXPECT_TRUE(m.basic_registers_kept()) << what << ": BASIC gets HL' and IY back";
  EXPECT_EQ(m.ay(kMixer), kMixerFromBasic) << what << ": the mixer put back";
  for (uint8_t reg = 8; reg <= 10; reg++)
    EXPECT_EQ(int(m.ay(reg)), 0) << what << ": register " << int(reg) << " at the return";

  std::vector<const port_write*> log;  // the volume writes
  // Each kind of fault is reported at its first write only.
  std::set<std::string> reported;
  auto fault = [&](bool bad, const std::string& kind, size_t index) {
    if (bad && reported.insert(kind).second)
      ADD_FAILURE() << what << ": " << kind << ", write " << index;
  };
  const uint8_t off = wanted.mixer_off;
  for (size_t i = 0; i < m.writes().size(); i++) {
    const port_write& w = m.writes()[i];
    fault(w.port != kSelectPort && w.port != kDataPort,
          "a write to a port other than 0xfffd and 0xbffd (port " + std::to_string(w.port) + ")",
          i);
    if (w.port != kDataPort || w.selected < 8 || w.selected > 10) continue;
    log.push_back(&w);
    fault(w.interrupts_on, "interrupts on at a volume write", i);
    fault((w.mixer & off) != off, "tone or noise of a played channel on at a volume write", i);
    fault((w.mixer & ~off) != (kMixerFromBasic & ~off),
          "the rest of the mixer changed at a volume write", i);
  }

  // Each part: the first run of volume writes that is exactly its own, behind
  // the part before.
  struct span {
    size_t first, last;  // last: one past
  };
  std::vector<span> spans;
  const std::vector<size_t> parts =
      wanted.parts.empty() ? std::vector<size_t>{wanted.samples.size()} : wanted.parts;
  // Checked first: the search below reads each part's writes from the samples.
  size_t parts_total = 0;
  for (const size_t count : parts) parts_total += count;
  EXPECT_EQ(parts_total, wanted.samples.size()) << what << ": the parts add up to the samples";
  if (parts_total != wanted.samples.size()) return {};
  size_t from = 0;
  auto part_start = wanted.samples.begin();
  for (const size_t count : parts) {
    size_t first = count == 0 ? from : SIZE_MAX;
    for (size_t p = from; first == SIZE_MAX && p + count <= log.size(); p++)
      if (std::equal(part_start, part_start + static_cast<std::ptrdiff_t>(count), log.begin() + p,
                     [](const volume_write& v, const port_write* w) {
                       return v.reg == w->selected && v.value == w->value;
                     }))
        first = p;
    EXPECT_NE(first, SIZE_MAX) << what << ": the samples' writes, in order, none missing";
    if (first == SIZE_MAX) return {};
    spans.push_back({first, first + count});
    from = first + count;
    part_start += static_cast<std::ptrdiff_t>(count);
  }

  // The fades' writes each move one channel by exactly one step; after each
  // write, whether all three channels are silent.
  volumes now{};  // the model starts silent
  std::vector<bool> silent(log.size());
  size_t k = 0;  // the span at or after write i
  for (size_t i = 0; i < log.size(); i++) {
    while (k < spans.size() && i >= spans[k].last && spans[k].last > spans[k].first) k++;
    const bool in_samples = k < spans.size() && i >= spans[k].first && i < spans[k].last;
    int& channel = now[log[i]->selected - 8];
    const int value = log[i]->value;
    if (!in_samples)
      fault(std::abs(value - channel) != 1,
            "a fade write that does not move its channel by exactly one step", i);
    else if (i < spans[k].first + wanted.per_sample)
      fault(value != channel, "the fade-in short of the first sample's output", i);
    channel = value;
    silent[i] = now == volumes{};
  }
  spacing s;
  for (const span& part : spans) {
    std::vector<uint64_t> times;
    for (size_t i = part.first; i < part.last; i += wanted.per_sample)
      times.push_back(log[i]->t_state);
    if (times.size() < 2) continue;
    s = spacing_of(times);
    // A sample's writes: the same distance apart every time, the first and the
    // last as far from the middle one.
    std::set<uint64_t> within;
    for (size_t i = part.first; i < part.last; i++)
      if ((i - part.first) % wanted.per_sample != 0)
        within.insert(log[i]->t_state - log[i - 1]->t_state);
    EXPECT_LE(within.size(), 1u) << what << ": the writes of a sample evenly spaced, every time";
    if (!within.empty()) s.within = *within.begin();
    EXPECT_NEAR(s.mean, kWantedSpacing, kWantedSpacing * 0.005) << what;
    EXPECT_LE(s.worst, 4.0) << what;
    EXPECT_EQ(s.shortest, s.longest) << what << ": every path through the loop alike";
  }
  if (spans.front().last == spans.front().first) {
    EXPECT_TRUE(log.empty()) << what << ": nothing to play, nothing to fade";
    return s;
  }
  // Each part's fades, as heard: the fade-in from its first write after the
  // last silence before the part to the part's first write, the fade-out from
  // the part's last write to the first silence after it. A fade of one step
  // or more lasts at least 2 ms, and its writes go straight to where it ends.
  auto steps_of = [&](size_t i) {  // how far the volumes after write i are from silence
    int sum = 0;
    volumes at{};
    for (size_t j = 0; j <= i; j++) at[log[j]->selected - 8] = log[j]->value;
    for (int v : at) sum += v;
    return sum;
  };
  const double fade = 0.002 * 3546900;
  for (size_t p = 0; p < spans.size(); p++) {
    const std::string part = spans.size() > 1 ? ", part " + std::to_string(p + 1) : "";
    const size_t before = p == 0 ? 0 : spans[p - 1].last;
    size_t start = before;  // the fade-in's first write
    for (size_t i = before; i < spans[p].first; i++)
      if (silent[i]) start = i + 1;
    EXPECT_TRUE(p == 0 || start > before || silent[before - 1])
        << what << part << ": the fade-in starts from silence";
    const size_t first = spans[p].first;
    EXPECT_EQ(first - start, static_cast<size_t>(steps_of(first)))
        << what << part << ": the fade-in's writes, one a step";
    if (first > start) {
      const uint64_t ramp = log[first]->t_state - log[start]->t_state;
      EXPECT_GE(static_cast<double>(ramp), fade)
          << what << part << ": the fade-in, " << first - start << " steps";
      if (p == 0) s.fade_in = ramp;
    }

    const size_t last = spans[p].last - 1;  // the part's last write
    const size_t after = p + 1 < spans.size() ? spans[p + 1].first : log.size();
    size_t end = last;  // the write that reaches silence
    while (!silent[end] && end + 1 < after) end++;
    EXPECT_TRUE(silent[end]) << what << part << ": silent after the samples";
    EXPECT_EQ(end - last, static_cast<size_t>(steps_of(last)))
        << what << part << ": the fade-out's writes, one a step";
    if (end > last) {
      const uint64_t ramp = log[end]->t_state - log[last]->t_state;
      EXPECT_GE(static_cast<double>(ramp), fade)
          << what << part << ": the fade-out, " << end - last << " steps";
      if (p + 1 == spans.size()) s.fade_out = ramp;
    }
  }
  return s;
}

#endif  // EXAMPLES_HAVE_Z80EX

struct player_case {
  std::string name;
  std::string source;  // in examples/
  int mode;            // wavpour's mode
  size_t samples;
};

// Bytes wavpour writes for `samples` at 8000 Hz in `mode`.
size_t data_size(int mode, size_t samples) { return mode == 1 ? (samples + 7) / 8 : samples; }

// Names the case in gtest's and ctest's listings instead of a byte dump.
void PrintTo(const player_case& c, std::ostream* out) { *out << c.name; }

class PlayerTest : public testing::TestWithParam<player_case> {};

TEST_P(PlayerTest, WritesEverySampleAt8000HzBetweenFadesThenReturns) {
  const std::string absent = missing({"pasmo"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const player_case& c = GetParam();
  scratch_folder folder;
  ASSERT_TRUE(
      test_support::write_file(folder / "sound.wav", mono_wav(8000, test_samples(c.samples))));
  std::filesystem::copy_file(EXAMPLES_DIR "/" + c.source, folder / "player.asm");
  std::filesystem::copy_file(EXAMPLES_DIR "/psg3_table.asm", folder / "psg3_table.asm");

  // Past wavpour's 4096 samples, -n takes them all.
  std::vector<std::string> args = {"sound.wav", std::to_string(c.mode)};
  if (c.samples > 4096) args.insert(args.begin(), {"-n", std::to_string(c.samples)});
  const auto wavpour = run_program(WAVPOUR_BINARY, args,
                                   {.folder = folder.path(), .stdout_path = folder / "sample.asm"});
  ASSERT_EQ(wavpour.status, 0) << wavpour.err;
  EXPECT_EQ(wavpour.err, "");
  const auto pasmo =
      run_program("pasmo", {"--bin", "player.asm", "player.bin"}, {.folder = folder.path()});
  ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;

  const bytes data = defb_values(test_support::read_text(folder / "sample.asm"));
  ASSERT_EQ(data.size(), data_size(c.mode, c.samples));
  if (c.mode == 2) {
    ASSERT_EQ(committed_psg3_table().size(), 768u) << "examples/psg3_table.asm";
  }
  const volume_writes expected = volumes_for(data, c.mode);
  if (c.samples > 0) {
    // Mode 2's values are the samples themselves; the others' are volumes.
    std::set<unsigned char> seen;
    if (c.mode == 2)
      seen = std::set<unsigned char>(data.begin(), data.end());
    else
      for (const volume_write& v : expected) seen.insert(v.value);
    ASSERT_EQ(seen.size(), c.mode == 0   ? 16u
                           : c.mode == 1 ? 2u
                                         : 256u)
        << "the sound should use every value";
  }

#ifdef EXAMPLES_HAVE_Z80EX
  const spacing s = check_player_run(test_support::read_file(folder / "player.bin"),
                                     wanted_for(data, c.mode), c.name);
  if (expected.size() >= 2) {
    RecordProperty("mean_spacing", std::to_string(s.mean));
    RecordProperty("worst_spacing_off", std::to_string(s.worst));
    std::cout << c.name << ": " << expected.size() << " volume writes, mean spacing " << s.mean
              << " T-states (" << 3546900.0 / s.mean << " Hz at 3.5469 MHz), spacing " << s.shortest
              << ".." << s.longest << ", worst " << s.worst << " from " << kWantedSpacing
              << (s.within ? "; a sample's writes " + std::to_string(s.within) + " apart" : "")
              << "; fades " << s.fade_in << " and " << s.fade_out << " T-states\n";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Players, PlayerTest,
    testing::Values(player_case{"levels", "play_levels.asm", 0, 712},
                    player_case{"levels_nothing_to_play", "play_levels.asm", 0, 0},
                    // 520 samples end loud (192, on the way down), so there is a fade-out
                    player_case{"levels_ending_loud", "play_levels.asm", 0, 520},
                    player_case{"bits", "play_bits.asm", 1, 712},
                    // 709 samples: the last byte holds 5 bits at its low end and plays as 8
                    player_case{"bits_partial_last_byte", "play_bits.asm", 1, 709},
                    player_case{"bits_nothing_to_play", "play_bits.asm", 1, 0},
                    player_case{"bits_ending_loud", "play_bits.asm", 1, 520},
                    player_case{"three_channels", "play_psg3.asm", 2, 712},
                    player_case{"three_channels_ending_loud", "play_psg3.asm", 2, 520},
                    player_case{"three_channels_nothing_to_play", "play_psg3.asm", 2, 0},
                    // Three seconds, as long as a game's spoken line: every
                    // sample played, each 443 T-states from the last. The
                    // other players on as much memory as their counts reach.
                    player_case{"three_channels_three_seconds", "play_psg3.asm", 2, 24000},
                    player_case{"levels_three_seconds", "play_levels.asm", 0, 24000},
                    player_case{"bits_thirty_seconds", "play_bits.asm", 1, 240000}),
    test_support::case_name());

// A voice as espeak-ng writes it (22050 Hz, 16-bit) and the same voice at
// 24 bits (WAVE_FORMAT_EXTENSIBLE, as sox writes it), converted whole with -n
// and played through each player: both widths give the same values, and
// every one of them is played at the cadence.
TEST(PlayerVoice, SixteenAndTwentyFourBitVoicePlaysWholeThroughEachPlayer) {
  const std::string absent = missing({"pasmo", "sox", "soxi", "espeak-ng"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  scratch_folder folder;
  ASSERT_EQ(run_program("espeak-ng", {"-w", "voice16.wav", "Press fire to start"},
                        {.folder = folder.path()})
                .status,
            0);
  ASSERT_EQ(run_program("sox", {"-D", "voice16.wav", "-b", "24", "voice24.wav"},
                        {.folder = folder.path()})
                .status,
            0);
  const auto count = run_program("soxi", {"-s", "voice16.wav"}, {.folder = folder.path()});
  ASSERT_EQ(count.status, 0);
  const std::string samples = std::to_string(std::strtol(count.out.c_str(), nullptr, 10));
  ASSERT_GT(std::stol(samples), 4096) << "the voice should be longer than wavpour's default cap";
  std::filesystem::copy_file(EXAMPLES_DIR "/psg3_table.asm", folder / "psg3_table.asm");
  const struct {
    const char* source;
    int mode;
  } players[] = {{"play_levels.asm", 0}, {"play_bits.asm", 1}, {"play_psg3.asm", 2}};
  for (const auto& player : players) {
    std::filesystem::copy_file(EXAMPLES_DIR "/" + std::string(player.source),
                               folder / player.source);
    bytes first;
    for (const char* voice : {"voice16.wav", "voice24.wav"}) {
      const std::string what = std::string(voice) + " through " + player.source;
      SCOPED_TRACE(what);
      const auto wavpour =
          run_program(WAVPOUR_BINARY, {"-n", samples, voice, std::to_string(player.mode)},
                      {.folder = folder.path(), .stdout_path = folder / "sample.asm"});
      ASSERT_EQ(wavpour.status, 0) << wavpour.err;
      EXPECT_EQ(wavpour.err, "");
      const bytes data = defb_values(test_support::read_text(folder / "sample.asm"));
      // 8000 values a second of the voice, a bit each in mode 1.
      const size_t values = static_cast<size_t>(std::stol(samples) * 8000.0 / 22050 + 1);
      EXPECT_NEAR(static_cast<double>(data.size()),
                  static_cast<double>(data_size(player.mode, values)), 2);
      if (first.empty())
        first = data;
      else
        EXPECT_EQ(data, first) << "the 24-bit voice should give the 16-bit one's values";
      const auto pasmo =
          run_program("pasmo", {"--bin", player.source, "player.bin"}, {.folder = folder.path()});
      ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
#ifdef EXAMPLES_HAVE_Z80EX
      const spacing s = check_player_run(test_support::read_file(folder / "player.bin"),
                                         wanted_for(data, player.mode), what);
      std::cout << what << ": " << data.size() << " bytes, mean spacing " << s.mean
                << " T-states, spacing " << s.shortest << ".." << s.longest << "\n";
#endif
    }
  }
}

// Every fade a player can make: each player assembled once around 32
// samples, whose first and last bytes are then set to each value wavpour can
// write in its mode (the ones between to its opposite, so that the samples'
// writes stand apart from the fades'), so that the fades in and out have
// every number of steps there is.
TEST(PlayerFades, EveryValueFadesInAndOutOverAtLeast2Ms) {
  const std::string absent = missing({"pasmo"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const struct {
    const char* source;
    int mode;
    int values;  // the byte values of the mode: levels, bits, samples
  } players[] = {{"play_levels.asm", 0, 16}, {"play_bits.asm", 1, 256}, {"play_psg3.asm", 2, 256}};
  for (const auto& player : players) {
    SCOPED_TRACE(player.source);
    scratch_folder folder;
    ASSERT_TRUE(test_support::write_file(folder / "sound.wav", mono_wav(8000, bytes(32, 128))));
    std::filesystem::copy_file(EXAMPLES_DIR "/" + std::string(player.source),
                               folder / "player.asm");
    std::filesystem::copy_file(EXAMPLES_DIR "/psg3_table.asm", folder / "psg3_table.asm");
    const auto wavpour =
        run_program(WAVPOUR_BINARY, {"sound.wav", std::to_string(player.mode)},
                    {.folder = folder.path(), .stdout_path = folder / "sample.asm"});
    ASSERT_EQ(wavpour.status, 0) << wavpour.err;
    const auto pasmo =
        run_program("pasmo", {"--bin", "player.asm", "player.bin"}, {.folder = folder.path()});
    ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
    bytes binary = test_support::read_file(folder / "player.bin");
    const size_t size = data_size(player.mode, 32);
    ASSERT_GT(binary.size(), size);
#ifdef EXAMPLES_HAVE_Z80EX
    for (int v = 0; v < player.values; v++) {
      // The samples are the binary's last bytes.
      bytes data(size, static_cast<unsigned char>(player.values - 1 - v));
      data.front() = data.back() = static_cast<unsigned char>(v);
      std::copy(data.begin(), data.end(), binary.end() - static_cast<std::ptrdiff_t>(size));
      check_player_run(binary, wanted_for(data, player.mode),
                       std::string(player.source) + ", value " + std::to_string(v));
    }
#endif
  }
}

// The table is the fit to every known curve, and under each its summed output
// never goes down from one value to the next. How many channels change from
// one value to the next is shown, as a late or lost write costs more the more
// of them change.
TEST(Psg3Table, IsTheFitToEveryCurveAndRisesUnderEach) {
  const bytes table = committed_psg3_table();
  ASSERT_EQ(table.size(), 768u) << "examples/psg3_table.asm";
  EXPECT_EQ(table, fit_psg3_table(ay_curves(), kPsg3Fit)) << "examples/psg3_table.asm";
  for (const ay_curve& curve : ay_curves()) {
    double last = -1;
    for (int v = 0; v < 256; v++) {
      double sum = 0;
      for (int channel = 0; channel < 3; channel++) sum += curve.level[table[256 * channel + v]];
      EXPECT_GE(sum, last) << curve.name << "'s curve: the summed output goes down at " << v;
      last = sum;
    }
  }
  int changed[4] = {};
  for (int v = 1; v < 256; v++) {
    int n = 0;
    for (int channel = 0; channel < 3; channel++)
      n += table[256 * channel + v] != table[256 * channel + v - 1];
    changed[n]++;
  }
  std::cout << "values after the first by the channels they change in: none " << changed[0]
            << ", one " << changed[1] << ", two " << changed[2] << ", three " << changed[3] << "\n";
}

// The README's ```asm block that starts with `first_line`, or "" when there is none.
std::string readme_block(const std::string& readme, const std::string& first_line) {
  const size_t at = readme.find("```asm\n" + first_line);
  if (at == std::string::npos) return "";
  const size_t from = at + 7;
  return readme.substr(from, readme.find("```", from) - from);
}

// The README's program with two samples, as it stands there: each sample
// under its own label, played in turn through play_levels.asm's play_sample;
// then, as the README says, in modes 1 and 2 with the player of the mode
// included in its place (DE the bytes of each sample all the same).
TEST(PlayerTwoSamples, TheReadmeProgramPlaysBothInTurnInEveryMode) {
  const std::string absent = missing({"pasmo"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const std::string readme = test_support::read_text(EXAMPLES_DIR "/../README.md");
  const std::string program = readme_block(readme, "; two.asm");
  const std::string samples = readme_block(readme, "; sample.asm");
  ASSERT_NE(program, "") << "no two.asm in the README";
  ASSERT_NE(samples, "") << "no sample.asm in the README";
  const std::string mode_0_player = "play_levels.asm";
  ASSERT_NE(program.find("include \"../examples/" + mode_0_player + "\""), std::string::npos)
      << program;

  bytes voice = test_samples(712);
  std::reverse(voice.begin(), voice.end());
  const struct {
    const char* label;
    bytes samples;
  } sounds[] = {{"bang", test_samples(300)}, {"voice", voice}};
  const char* players[] = {"play_levels.asm", "play_bits.asm", "play_psg3.asm"};
  for (int mode = 0; mode < 3; mode++) {
    const std::string player = players[mode];
    SCOPED_TRACE(player);
    std::string own = program;
    own.replace(own.find(mode_0_player), mode_0_player.size(), player);

    // The README's folder of one's own beside examples/.
    scratch_folder folder;
    std::filesystem::create_directory(folder / "examples");
    std::filesystem::create_directory(folder / "mine");
    for (const std::string& source : {player, std::string("psg3_table.asm")})
      std::filesystem::copy_file(EXAMPLES_DIR "/" + source, folder / ("examples/" + source));
    const std::string mine = folder / "mine";
    ASSERT_TRUE(test_support::write_file(mine + "/two.asm", bytes(own.begin(), own.end())));
    ASSERT_TRUE(
        test_support::write_file(mine + "/sample.asm", bytes(samples.begin(), samples.end())));

    bytes expected;
    std::vector<size_t> parts;
    for (const auto& sound : sounds) {
      const std::string name = sound.label;
      ASSERT_TRUE(
          test_support::write_file(mine + "/" + name + ".wav", mono_wav(8000, sound.samples)));
      const auto wavpour = run_program(WAVPOUR_BINARY, {name + ".wav", std::to_string(mode), name},
                                       {.folder = mine, .stdout_path = mine + "/" + name + ".asm"});
      ASSERT_EQ(wavpour.status, 0) << wavpour.err;
      const std::string source = test_support::read_text(mine + "/" + name + ".asm");
      ASSERT_EQ(source.rfind(name + ":\n", 0), 0u) << source.substr(0, 40);
      const bytes values = defb_values(source);
      ASSERT_EQ(values.size(), data_size(mode, sound.samples.size()));
      expected.insert(expected.end(), values.begin(), values.end());
      parts.push_back(volumes_for(values, mode).size());
    }

    // pasmo as the README runs it, with the folder of psg3_table.asm, which
    // mode 2's player includes.
    const auto pasmo = run_program("pasmo", {"-I", "../examples", "--bin", "two.asm", "two.bin"},
                                   {.folder = mine});
    ASSERT_EQ(pasmo.status, 0) << pasmo.out << pasmo.err;
#ifdef EXAMPLES_HAVE_Z80EX
    wanted_run wanted = wanted_for(expected, mode);
    wanted.parts = parts;
    check_player_run(test_support::read_file(mine + "/two.bin"), wanted,
                     "two samples, mode " + std::to_string(mode));
#endif
  }
}

// Copies examples/ (less the tests and any out/ a user's make left) to
// `tree`, as a user copies the packaged folder before running make in it.
void copy_examples(const std::string& tree) {
  namespace fs = std::filesystem;
  fs::create_directory(tree);
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "tests")
      fs::copy(entry.path(), tree + "/" + name, fs::copy_options::recursive);
  }
}

// make in `tree` with this build's programs and the variables given.
test_support::run_result make_examples(const std::string& tree, std::vector<std::string> vars) {
  vars.insert(vars.begin(), {"DISKSTAMP=" DISKSTAMP_BINARY, "WAVPOUR=" WAVPOUR_BINARY});
  return run_program("make", vars, {.folder = tree});
}

// The copy is added to a new git repository, and make runs there without
// hello.bin, so that everything comes from the sources.
TEST(ExamplesMakefile, BuildsADiskImageWithBothProgramsStamped) {
  // The run of the player off the disk also needs the emulator, as the
  // players' own cases do, which say so when it is missing.
  const std::string absent = missing({"pasmo", "make", "dskform", "cpmcp", "cpmls", "git"}, false);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  scratch_folder folder;
  const std::string tree = folder / "examples";
  copy_examples(tree);
  ASSERT_EQ(run_program("git", {"init", "-q"}, {.folder = tree}).status, 0);
  ASSERT_EQ(run_program("git", {"add", "."}, {.folder = tree}).status, 0);
  std::filesystem::remove(tree + "/hello.bin");

  const auto make = make_examples(tree, {});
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

  // Where names ignore case (Windows, macOS by default), two names that differ
  // only in case are one file, which a stamp then rewrites in place.
  for (const std::string& made : {tree, tree + "/out"}) {
    std::set<std::string> folded;
    for (const auto& entry : std::filesystem::directory_iterator(made)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      EXPECT_TRUE(folded.insert(name).second) << made << " holds two names for " << name;
    }
  }

  const std::string disk = tree + "/out/disk.dsk";
  const auto listing = run_program("cpmls", {"-f", "pcw", "-T", "dsk", disk});
  EXPECT_EQ(listing.out, "0:\nhello.bin\nplayer.bin\n") << listing.err;

  struct on_disk {
    std::string name;
    std::string bare;  // what make stamped, in the tree
  };
  for (const on_disk& file :
       {on_disk{"HELLO.BIN", "hello.bin"}, on_disk{"PLAYER.BIN", "out/player-bare.bin"}}) {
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
  check_player_run(bytes(player.begin() + 128, player.end()), {volumes_for(levels, 0)},
                   "PLAYER.BIN");
#endif
}

// PLAYER.BIN copied off the disk make left in `tree`, to `back`: its bytes
// behind the +3DOS header, or none when the copy fails or holds no more.
bytes player_off_disk(const std::string& tree, const std::string& back) {
  std::filesystem::remove(back);
  const auto copy = run_program(
      "cpmcp", {"-f", "pcw", "-T", "dsk", tree + "/out/disk.dsk", "0:PLAYER.BIN", back});
  EXPECT_EQ(copy.status, 0) << copy.err;
  const bytes stamped = test_support::read_file(back);
  EXPECT_GT(stamped.size(), 128u);
  if (stamped.size() <= 128) return {};
  return bytes(stamped.begin() + 128, stamped.end());
}

// MODE=2 puts the three-channel player on the disk, with its table: it plays
// beep.wav's sample values through all three channels.
TEST(ExamplesMakefile, Mode2PutsTheThreeChannelPlayerOnTheDisk) {
  const std::string absent = missing({"pasmo", "make", "dskform", "cpmcp"}, true);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  scratch_folder folder;
  const std::string tree = folder / "examples";
  copy_examples(tree);
  const auto make = make_examples(tree, {"MODE=2"});
  ASSERT_EQ(make.status, 0) << make.out << make.err;
  const bytes player = player_off_disk(tree, folder / "PLAYER.BIN");
  ASSERT_FALSE(player.empty());
  const bytes values = defb_values(test_support::read_text(tree + "/out/sample.asm"));
  ASSERT_FALSE(values.empty());
  ASSERT_EQ(committed_psg3_table().size(), 768u) << "examples/psg3_table.asm";
#ifdef EXAMPLES_HAVE_Z80EX
  check_player_run(player, wanted_for(values, 2), "PLAYER.BIN, mode 2");
#endif
}

// One copy of the folder, made again and again: each run changes one of WAV,
// MODE and SAMPLES from the run before, which must rebuild the sample and the
// player, put the new PLAYER.BIN on the disk and play the WAV in that mode.
TEST(ExamplesMakefile, PlaysTheWavAndModeGivenAndRebuildsWhenEitherChanges) {
  const std::string absent = missing({"pasmo", "make", "dskform", "cpmcp"}, false);
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  scratch_folder folder;
  const std::string tree = folder / "examples";
  copy_examples(tree);
  ASSERT_TRUE(test_support::write_file(tree + "/tone.wav", mono_wav(8000, test_samples(709))));
  ASSERT_TRUE(test_support::write_file(tree + "/long.wav", mono_wav(8000, test_samples(6000))));

  struct make_run {
    std::vector<std::string> vars;
    std::string wav;
    int mode;
    std::string samples = "";  // SAMPLES, wavpour's -n
  };
  for (const make_run& run :
       {make_run{{"WAV=tone.wav", "MODE=1"}, "tone.wav", 1},
        make_run{{"WAV=tone.wav"}, "tone.wav", 0}, make_run{{"MODE=1"}, "beep.wav", 1},
        make_run{{"WAV=tone.wav", "MODE=2"}, "tone.wav", 2},
        make_run{{"WAV=long.wav", "MODE=2", "SAMPLES=6000"}, "long.wav", 2, "6000"},
        make_run{{"WAV=long.wav", "MODE=2", "SAMPLES=5000"}, "long.wav", 2, "5000"},
        make_run{{}, "beep.wav", 0}}) {
    const std::string what = run.wav + " in mode " + std::to_string(run.mode) +
                             (run.samples.empty() ? "" : ", -n " + run.samples);
    SCOPED_TRACE(what);
    const auto make = make_examples(tree, run.vars);
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    std::vector<std::string> args = {run.wav, std::to_string(run.mode)};
    if (!run.samples.empty()) args.insert(args.begin(), {"-n", run.samples});
    const auto wavpour = run_program(WAVPOUR_BINARY, args, {.folder = tree});
    ASSERT_EQ(wavpour.status, 0) << wavpour.err;
    EXPECT_EQ(test_support::read_text(tree + "/out/sample.asm"), wavpour.out);

    const bytes player = player_off_disk(tree, folder / "PLAYER.BIN");
    ASSERT_FALSE(player.empty());
    EXPECT_EQ(player, test_support::read_file(tree + "/out/player-bare.bin"));
#ifdef EXAMPLES_HAVE_Z80EX
    check_player_run(player, wanted_for(defb_values(wavpour.out), run.mode), what);
#endif
  }

  const auto unknown = make_examples(tree, {"MODE=7"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("MODE=7: no player for that mode (modes: 0 1 2)"), std::string::npos)
      << unknown.err;
}

}  // namespace
