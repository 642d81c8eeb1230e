// The sound at the speaker: each example player runs on the emulated Z80
// around wavpour's output for a few test sounds, its writes to the three
// volume registers are rendered into the AY's summed output under each known
// volume curve, and that is compared in the audio band with the source played
// through an ideal sample-and-hold DAC at the same instants. The same binary
// also runs in Fuse, an emulator we did not write, whose recorded sound is
// compared the same way. The figure is SINAD: the power of the source's part
// of the output over the power of everything else.
//
// The test sounds are written here, the speech by espeak-ng; sox converts
// each as a user would (README, "Play it"): the 8-bit input with sox's
// default dither, the reference in floating point. Every sox run is
// repeatable (-R), so the figures are too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "level_map.h"
#include "test_support.h"
#include "wav_writer.h"

#ifdef EXAMPLES_HAVE_Z80EX
#include "ay_curves.h"
#include "fuse_run.h"
#include "z80_machine.h"
#endif

namespace {

using test_support::bytes;
using test_support::run_program;
using test_support::scratch_folder;

#ifdef EXAMPLES_HAVE_Z80EX

constexpr double kClock = 3546900;         // T-states a second on the 128K models
constexpr double kCadence = 443;           // T-states a sample, every player
constexpr double kRate = 44100;            // the rendered output's sample rate
constexpr double kBin = kClock / kRate;    // T-states an output sample
constexpr double kBandEdge = 4000;         // Hz, the low-pass on both sides
constexpr double kMargin = 0.020 * kRate;  // output samples left out at each end
constexpr size_t kPlayed = 4096;           // wavpour converts this many source bytes

// The signal from `t` on, until the next change.
struct level_change {
  double t;  // T-states
  double value;
};

// The average of a step signal over each of `count` output samples from
// `from`: the exact integral, so nothing aliases on the way to 44.1 kHz.
std::vector<double> render(const std::vector<level_change>& steps, double from, size_t count) {
  std::vector<double> out(count);
  size_t next = 0;
  double value = 0;
  while (next < steps.size() && steps[next].t <= from) value = steps[next++].value;
  for (size_t j = 0; j < count; j++) {
    double t = from + static_cast<double>(j) * kBin;
    const double end = t + kBin;
    double sum = 0;
    while (next < steps.size() && steps[next].t < end) {
      sum += value * (steps[next].t - t);
      t = steps[next].t;
      value = steps[next++].value;
    }
    out[j] = (sum + value * (end - t)) / kBin;
  }
  return out;
}

using spectrum = std::vector<std::complex<double>>;

// In-place radix-2 FFT; `inverse` divides by the size.
void fft(spectrum& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

// A Blackman-windowed sinc low-pass at kBandEdge, 20 ms long, so that what
// happens before and after the samples stays within the 20 ms left out.
std::vector<double> low_pass_kernel() {
  const int half = static_cast<int>(0.010 * kRate);
  std::vector<double> h;
  double sum = 0;
  for (int i = -half; i <= half; i++) {
    const double x = 2 * kBandEdge / kRate * i;
    const double sinc = i == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * i / half) +
                     0.08 * std::cos(2 * std::numbers::pi * i / half);
    h.push_back(sinc * w);
    sum += sinc * w;
  }
  for (double& v : h) v /= sum;
  return h;
}

// A signal's spectrum after the low-pass, in a transform of `size` points;
// the kernel is centred, so the filtered signal is not delayed.
spectrum filtered_spectrum(const std::vector<double>& signal, size_t size) {
  static const std::vector<double> kernel = low_pass_kernel();
  spectrum s(size), k(size);
  std::copy(signal.begin(), signal.end(), s.begin());
  const size_t half = kernel.size() / 2;
  for (size_t i = 0; i < kernel.size(); i++) k[(i + size - half) % size] = kernel[i];
  fft(s, false);
  fft(k, false);
  for (size_t i = 0; i < size; i++) s[i] *= k[i];
  return s;
}

// The signal of a spectrum delayed by `lag` output samples (a fraction too).
std::vector<double> delayed(const spectrum& s, double lag) {
  const size_t n = s.size();
  spectrum d(n);
  for (size_t i = 0; i < n; i++) {
    const double f = static_cast<double>(i) - (i > n / 2 ? static_cast<double>(n) : 0);
    d[i] = s[i] * std::polar(1.0, -2 * std::numbers::pi * f * lag / static_cast<double>(n));
  }
  fft(d, true);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; i++) out[i] = d[i].real();
  return out;
}

// The cross-correlation of two spectra's signals at `lag` (the second one
// delayed by it), evaluated exactly for a fractional lag.
double correlation(const spectrum& a, const spectrum& b, double lag) {
  const size_t n = a.size();
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    const double f = static_cast<double>(i) - (i > n / 2 ? static_cast<double>(n) : 0);
    sum += (a[i] * std::conj(b[i]) *
            std::polar(1.0, 2 * std::numbers::pi * f * lag / static_cast<double>(n)))
               .real();
  }
  return sum;
}

// Output samples the lag search reaches either side of the lag expected:
// less than half a period of the highest test tone (17.6 samples at
// 2.5 kHz), which would otherwise match as well one period off.
constexpr int kLagReach = 4;

// The lag of `reference` that best matches `output`: the largest
// cross-correlation within kLagReach of `expected`, then refined to a
// fraction of a sample by golden-section search around it.
double best_lag(const spectrum& output, const spectrum& reference, double expected) {
  const int reach = kLagReach;
  const int centre = static_cast<int>(std::lround(expected));
  int best = centre;
  double best_value = -INFINITY;
  for (int lag = centre - reach; lag <= centre + reach; lag++) {
    const double c = correlation(output, reference, lag);
    if (c > best_value) best_value = c, best = lag;
  }
  double lo = best - 1.0, hi = best + 1.0;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 30; i++) {
    const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
    if (correlation(output, reference, a) > correlation(output, reference, b))
      hi = b;
    else
      lo = a;
  }
  return (lo + hi) / 2;
}

// Least-squares gain and offset of the reference against the output over
// [from, to); SINAD in dB.
double sinad(const std::vector<double>& output, const std::vector<double>& reference, size_t from,
             size_t to) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(to - from);
  for (size_t i = from; i < to; i++) {
    sx += reference[i];
    sy += output[i];
    sxx += reference[i] * reference[i];
    sxy += reference[i] * output[i];
  }
  const double var_x = sxx - sx * sx / n;
  const double gain = (sxy - sx * sy / n) / var_x;
  const double offset = (sy - gain * sx) / n;
  double noise = 0;
  for (size_t i = from; i < to; i++) {
    const double e = output[i] - gain * reference[i] - offset;
    noise += e * e;
  }
  return 10 * std::log10(gain * gain * var_x / noise);
}

// The rms of a signal about its mean over [from, to).
double ac_rms(const std::vector<double>& signal, size_t from, size_t to) {
  double sum = 0, squares = 0;
  for (size_t i = from; i < to; i++) sum += signal[i];
  const double mean = sum / static_cast<double>(to - from);
  for (size_t i = from; i < to; i++) squares += (signal[i] - mean) * (signal[i] - mean);
  return std::sqrt(squares / static_cast<double>(to - from));
}

// Anything quieter is rounding: one level held for the whole sound.
constexpr double kQuietest = -120;

// An in-band rms relative to a full-scale sine's, in dB.
double idle_noise(double rms, double sine_rms) {
  return std::max(kQuietest, 20 * std::log10(rms / sine_rms));
}

// The body of a WAV's chunk `id`; empty when there is none.
bytes chunk_body(const bytes& wav, const char* id) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const size_t size = test_support::get_le32(&wav[at + 4]);
    if (std::memcmp(&wav[at], id, 4) == 0)
      return bytes(wav.begin() + static_cast<long>(at + 8),
                   wav.begin() + static_cast<long>(std::min(wav.size(), at + 8 + size)));
    at += 8 + size + (size & 1);
  }
  return {};
}

bytes data_chunk(const bytes& wav) { return chunk_body(wav, "data"); }

// The kinds of sound a floor is set for, in the order of a column's floors.
enum sound_kind : size_t { full_sine, quiet_sine, speech, noise, silence };

// A sound to play: made by a program (`make`, run in the scratch folder) or
// written here as 16-bit samples at 44.1 kHz; either way source.wav.
struct test_sound {
  std::string name;
  sound_kind kind;
  std::vector<std::string> make;                 // the program first
  std::vector<double> samples;                   // full scale 1
  bool idle() const { return kind == silence; }  // measured for its idle noise
};

// 0.6 s of `wave(i)` at 44.1 kHz.
template <typename Wave>
std::vector<double> samples_of(Wave wave) {
  std::vector<double> samples(static_cast<size_t>(0.6 * kRate));
  for (size_t i = 0; i < samples.size(); i++) samples[i] = wave(static_cast<double>(i));
  return samples;
}

std::vector<double> sine(double amplitude, double hz = 440) {
  return samples_of(
      [=](double i) { return amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate); });
}

// Uniform in [-amplitude, amplitude]; std::mt19937's numbers are the same
// with every standard library, unlike its distributions'.
std::vector<double> white_noise(double amplitude, unsigned seed = 1) {
  std::mt19937 numbers(seed);
  return samples_of([&](double) { return amplitude * (numbers() / 2147483648.0 - 1); });
}

// The first five are the sounds mode 2's table was tuned on; the rest are of
// the same kinds but were not looked at while tuning, so a table that fits
// only the first shows here.
std::vector<test_sound> test_sounds() {
  return {
      {"sine", full_sine, {}, sine(1)},
      {"sine -20 dB", quiet_sine, {}, sine(0.1)},
      {"speech", speech, {"espeak-ng", "-w", "source.wav", "A quiet sound at the speaker"}, {}},
      {"noise", noise, {}, white_noise(0.5)},
      {"silence", silence, {}, std::vector<double>(static_cast<size_t>(0.6 * kRate))},
      {"1 kHz sine", full_sine, {}, sine(1, 1000)},
      {"2.5 kHz -20 dB", quiet_sine, {}, sine(0.1, 2500)},
      {"speech 2",
       speech,
       {"espeak-ng", "-w", "source.wav", "Seven fish swim past the old harbour wall"},
       {}},
      {"noise 2", noise, {}, white_noise(0.5, 2)},
  };
}

bytes wav_16_bit(const std::vector<double>& samples) {
  bytes data;
  for (double s : samples)
    test_support::append_le16(
        data,
        static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.0, 1.0) * 32767))));
  return riff_wave(
      {chunk("fmt ", fmt_body(1, 1, static_cast<uint32_t>(kRate), 16)), chunk("data", data)});
}

// The source at 8000 Hz in floating point, and as the 8-bit file the players
// get, for the first kPlayed samples.
struct converted {
  std::vector<double> reference;
  bytes input;
};

// Runs `command` in `folder`; its output on failure.
std::string run_in(const std::string& folder, const std::vector<std::string>& command) {
  const auto result = run_program(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()), {.folder = folder});
  return result.status == 0 ? "" : command[0] + " failed: " + result.out + result.err;
}

std::string convert(const scratch_folder& folder, const test_sound& sound, converted& out) {
  std::string failed =
      sound.make.empty()
          ? (test_support::write_file(folder / "source.wav", wav_16_bit(sound.samples))
                 ? ""
                 : "cannot write source.wav")
          : run_in(folder.path(), sound.make);
  if (failed.empty())
    failed = run_in(folder.path(), {"sox", "-R", "source.wav", "-r", "8000", "-c", "1", "-e",
                                    "floating-point", "-b", "32", "reference.wav"});
  if (failed.empty())
    failed = run_in(folder.path(), {"sox", "-R", "source.wav", "-r", "8000", "-c", "1", "-b", "8",
                                    "-e", "unsigned-integer", "sound.wav"});
  if (!failed.empty()) return failed;
  const bytes floats = data_chunk(test_support::read_file(folder / "reference.wav"));
  out.input = data_chunk(test_support::read_file(folder / "sound.wav"));
  for (size_t i = 0; i + 4 <= floats.size() && out.reference.size() < kPlayed; i += 4) {
    float value;
    std::memcpy(&value, &floats[i], 4);
    out.reference.push_back(value);
  }
  if (out.input.size() > kPlayed) out.input.resize(kPlayed);
  if (out.reference.size() != kPlayed || out.input.size() != kPlayed)
    return "sox wrote " + std::to_string(out.reference.size()) + " and " +
           std::to_string(out.input.size()) + " samples, not " + std::to_string(kPlayed);
  return "";
}

// Values held from `start` at the players' cadence, then 0.
std::vector<level_change> step_dac(const std::vector<double>& values, double start) {
  std::vector<level_change> steps;
  for (size_t k = 0; k < values.size(); k++)
    steps.push_back({start + kCadence * static_cast<double>(k), values[k]});
  steps.push_back({start + kCadence * static_cast<double>(values.size()), 0});
  return steps;
}

// What one way of playing the sound measured.
struct measured {
  double sinad = 0;  // dB
  double rms = 0;    // in-band rms about the mean
  double lag = 0;    // output samples the output lags the reference by
};

// The stretch of output compared with a reference whose samples start at
// `start`: from 30 ms before them to 30 ms after, `count` output samples.
struct window {
  double from;  // T-states
  size_t count;
};

window window_for(const std::vector<double>& reference, double start) {
  return {start - 0.030 * kClock,
          static_cast<size_t>((kCadence * static_cast<double>(reference.size()) + 0.060 * kClock) /
                              kBin)};
}

// Compares `output`, window_for()'s stretch at kRate, with the reference at
// the same instants from `start`, over the samples less kMargin at each end;
// the reference is moved within kLagReach of `expected_lag` to where it
// matches best.
measured measure(const std::vector<double>& output, const std::vector<double>& reference,
                 double start, double expected_lag = 0) {
  const auto [from, count] = window_for(reference, start);
  size_t size = 1;
  while (size < count + 2048) size <<= 1;
  const spectrum out = filtered_spectrum(output, size);
  const spectrum ref = filtered_spectrum(render(step_dac(reference, start), from, count), size);
  const size_t first = static_cast<size_t>((start - from) / kBin + kMargin);
  const size_t last = static_cast<size_t>(
      (start - from + kCadence * static_cast<double>(reference.size())) / kBin - kMargin);
  const std::vector<double> out_signal = delayed(out, 0);
  measured m;
  m.rms = ac_rms(out_signal, first, last);
  if (ac_rms(delayed(ref, 0), first, last) > 0) {
    m.lag = best_lag(out, ref, expected_lag);
    m.sinad = sinad(out_signal, delayed(ref, m.lag), first, last);
  }
  return m;
}

// A step signal rendered over window_for()'s stretch.
measured measure(const std::vector<level_change>& output, const std::vector<double>& reference,
                 double start) {
  const window w = window_for(reference, start);
  return measure(render(output, w.from, w.count), reference, start);
}

// The summed output of the three channels after each volume write, under `curve`.
std::vector<level_change> speaker_steps(const std::vector<port_write>& writes,
                                        const ay_curve& curve) {
  int volume[3] = {0, 0, 0};
  std::vector<level_change> steps;
  for (const port_write& w : writes) {
    if (w.port != kDataPort || w.selected < 8 || w.selected > 10) continue;
    volume[w.selected - 8] = w.value & 15;
    steps.push_back({static_cast<double>(w.t_state),
                     curve.level[volume[0]] + curve.level[volume[1]] + curve.level[volume[2]]});
  }
  return steps;
}

// Fuse's recording, folder/fuse.wav, over window_for()'s stretch: its first
// sample is the run's first T-state. Empty when it is not Fuse's mono 16-bit
// 44.1 kHz WAV.
std::vector<double> fuse_output(const scratch_folder& folder, const std::vector<double>& reference,
                                double start) {
  const bytes wav = test_support::read_file(folder / "fuse.wav");
  const bytes format = chunk_body(wav, "fmt ");
  if (format.size() < 16 || test_support::get_le16(&format[0]) != 1 ||
      test_support::get_le16(&format[2]) != 1 || test_support::get_le32(&format[4]) != kRate ||
      test_support::get_le16(&format[14]) != 16)
    return {};
  const bytes data = data_chunk(wav);
  const window w = window_for(reference, start);
  std::vector<double> out(w.count);
  const long first = std::lround(w.from / kBin);
  for (size_t j = 0; j < w.count; j++) {
    const long at = 2 * (first + static_cast<long>(j));
    if (at >= 0 && static_cast<size_t>(at) + 2 <= data.size())
      out[j] =
          static_cast<int16_t>(test_support::get_le16(&data[static_cast<size_t>(at)])) / 32768.0;
  }
  return out;
}

// The T-state of the first sample's first write, which every player makes to
// channel A: the first write to its volume that the next three follow at the
// sample cadence (a fade's writes do not).
double first_sample_time(const std::vector<port_write>& writes) {
  std::vector<uint64_t> times;
  for (const port_write& w : writes)
    if (w.port == kDataPort && w.selected == kVolumeA) times.push_back(w.t_state);
  for (size_t i = 0; i + 3 < times.size(); i++)
    if (times[i + 1] - times[i] == kCadence && times[i + 2] - times[i + 1] == kCadence &&
        times[i + 3] - times[i + 2] == kCadence)
      return static_cast<double>(times[i]);
  return -1;
}

// One column of the table: a way of playing, heard one way, and what it
// measured on each sound in test_sounds()'s order: SINAD in dB, or for
// silence the idle noise. When floors are given (one for each sound_kind)
// it also keeps them on every sound of that kind (ceilings for idle noise).
struct column {
  std::string name;
  std::vector<double> today;
  std::vector<double> floors = {};
};

// A player, heard in the model under each curve of ay_curves() (in its
// order) and in Fuse. Mode 2's table is fitted to every curve at once, so it
// keeps its floors under each, and in Fuse floors of their own, lower for
// Fuse's grid of 32 T-states, which moves every write.
struct way_of_playing {
  std::string source;  // in examples/
  int mode;            // wavpour's
  std::vector<column> model;
  column in_fuse;
};

// Output samples Fuse's recording lags the writes it plays (7.9 to 9.1
// measured, as the writes' phase against its grid varies).
constexpr double kFuseLag = 8.7;

const std::vector<double> kMode2ModelFloors = {34, 16, 21, 20, -40};

const column kIdealDac = {"ideal 8-bit DAC",
                          {46.2, 26.5, 29.8, 30.0, -46.4, 46.1, 25.0, 28.8, 30.0}};

const std::vector<way_of_playing> kWays = {
    {"play_levels.asm",
     0,
     {{"mode 0, level_map.cc's curve", {17.7, 1.9, 6.6, 4.2, kQuietest, 19.5, 2.9, 5.8, 4.2}},
      {"mode 0, Fuse's curve", {14.7, 1.9, 7.0, 4.1, kQuietest, 15.3, 2.9, 6.1, 4.1}}},
     {"mode 0 in Fuse", {14.7, 1.9, 7.0, 4.0, kQuietest, 15.2, 2.8, 6.0, 4.0}}},
    {"play_bits.asm",
     1,
     {{"mode 1, level_map.cc's curve", {7.3, 7.2, -4.3, 2.7, -4.6, 6.4, 5.4, -4.3, 2.6}},
      {"mode 1, Fuse's curve", {7.3, 7.2, -4.3, 2.7, -4.6, 6.4, 5.4, -4.3, 2.6}}},
     {"mode 1 in Fuse", {7.2, 7.2, -4.3, 2.7, -4.6, 6.4, 5.3, -4.3, 2.5}}},
    {"play_psg3.asm",
     2,
     {{"mode 2, level_map.cc's curve",
       {35.9, 22.0, 24.8, 23.9, -47.0, 37.4, 21.0, 24.0, 23.8},
       kMode2ModelFloors},
      {"mode 2, Fuse's curve",
       {35.8, 22.5, 24.7, 24.0, -45.3, 36.1, 21.7, 24.1, 23.9},
       kMode2ModelFloors}},
     {"mode 2 in Fuse",
      {34.6, 22.4, 24.3, 22.1, -45.1, 30.7, 20.2, 16.8, 21.0},
      {28, 10, 16, 14, -36}}},
};

// The player assembled around wavpour's output for sound.wav, as
// folder/player.bin, run; its writes and the T-state of its samples' first,
// or a failure on the way.
std::string play(const scratch_folder& folder, const way_of_playing& p,
                 std::vector<port_write>& writes, double& start) {
  for (const std::string& name : {p.source, std::string("psg3_table.asm")})
    std::filesystem::copy_file(EXAMPLES_DIR "/" + name, folder / name,
                               std::filesystem::copy_options::overwrite_existing);
  const auto wavpour = run_program(WAVPOUR_BINARY, {"sound.wav", std::to_string(p.mode)},
                                   {.folder = folder.path(), .stdout_path = folder / "sample.asm"});
  if (wavpour.status != 0) return "wavpour failed: " + wavpour.err;
  std::string failed = run_in(folder.path(), {"pasmo", "--bin", p.source, "player.bin"});
  if (!failed.empty()) return failed;
  machine m;
  m.load(32768, test_support::read_file(folder / "player.bin"));
  if (m.call(32768, 200 * kPlayed + 100000) != run_end::returned)
    return p.source + " did not return";
  writes = m.writes();
  start = first_sample_time(writes);
  return start < 0 ? p.source + ": no run of samples at the cadence" : "";
}

// Prints the figures of `columns` on `sounds` ([sound][column]) as a table
// under `title`, and holds each within 1 dB of what it measured and to its
// floors, and the lag found within a sample of `expected_lag`: a start
// time that is wrong shows there, not as a figure a little lower.
void hold_figures(const std::string& title, const std::vector<test_sound>& sounds,
                  const std::vector<column>& columns,
                  const std::vector<std::vector<measured>>& table, double expected_lag) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << title;
  for (const column& c : columns) text << " | " << c.name;
  for (size_t r = 0; r < sounds.size(); r++) {
    text << "\n" << sounds[r].name;
    for (size_t k = 0; k < columns.size(); k++) {
      // sounds[0] is the full-scale sine.
      const double figure =
          sounds[r].idle() ? idle_noise(table[r][k].rms, table[0][k].rms) : table[r][k].sinad;
      text << " | " << figure;
      const column& c = columns[k];
      EXPECT_NEAR(figure, c.today[r], 1.0) << sounds[r].name << ", " << c.name;
      if (!sounds[r].idle()) {
        EXPECT_NEAR(table[r][k].lag, expected_lag, 1.0) << sounds[r].name << ", " << c.name;
      }
      if (c.floors.empty()) continue;
      if (sounds[r].idle())
        EXPECT_LE(figure, c.floors[sounds[r].kind])
            << sounds[r].name << ", " << c.name << ": the ceiling";
      else
        EXPECT_GE(figure, c.floors[sounds[r].kind])
            << sounds[r].name << ", " << c.name << ": the floor";
    }
  }
  std::cout << text.str() << "\n";
  testing::Test::RecordProperty("table", text.str());
}

// The reason the speaker's tests cannot run here, or "".
std::string speaker_missing() {
  std::string which;
  for (const char* tool : {"sox", "espeak-ng", "pasmo"})
    if (!test_support::peer_installed(tool))
      which += (which.empty() ? "" : ", ") + std::string(tool);
  return which;
}

#endif  // EXAMPLES_HAVE_Z80EX

// Every way of playing every sound, under each AY volume curve, each within
// 1 dB of what it measured when the players and the conversion were last
// changed: a change in what is heard shows here. Mode 2 also keeps the floors
// it was built to reach under every curve. The ideal
// DAC's figures show the measurement itself: 8-bit samples with sox's dither
// (1/4 LSB squared of noise) give about 46 dB on a full-scale sine.
TEST(Speaker, EachPlayerSoundsAsMeasured) {
#ifndef EXAMPLES_HAVE_Z80EX
  GTEST_SKIP() << "not installed: the z80ex library (Debian: libz80ex-dev)";
#else
  const std::string absent = speaker_missing();
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const std::vector<test_sound> sounds = test_sounds();
  const std::vector<ay_curve> curves = ay_curves();
  std::vector<column> columns = {kIdealDac};
  for (const way_of_playing& way : kWays)
    for (size_t k = 0; k < curves.size(); k++) columns.push_back(way.model.at(k));
  std::vector<std::vector<measured>> table;  // [sound][column]
  for (const test_sound& sound : sounds) {
    SCOPED_TRACE(sound.name);
    scratch_folder folder;
    converted c;
    ASSERT_EQ(convert(folder, sound, c), "");
    std::vector<double> linear;
    for (unsigned char v : c.input) linear.push_back((v - 128) / 128.0);
    std::vector<measured> row = {measure(step_dac(linear, 0), c.reference, 0)};
    for (const way_of_playing& way : kWays) {
      std::vector<port_write> writes;
      double start;
      ASSERT_EQ(play(folder, way, writes, start), "");
      for (const ay_curve& curve : curves)
        row.push_back(measure(speaker_steps(writes, curve), c.reference, start));
    }
    table.push_back(row);
  }
  hold_figures("SINAD dB, idle noise dB", sounds, columns, table, 0);
#endif
}

// The same binaries run in Fuse, each figure within 1 dB of what it measured,
// and mode 2 to its floors there.
// Fuse applies the AY's writes on a grid of 32 T-states and drops a write in
// the last 28 T-states of a frame, so a player whose writes are spread over
// more than one grid step, or whose samples change all three channels at
// once, fares worse there than in the model. The samples' first write is
// found in the z80ex run of the same binary; Fuse's recording starts at the
// run's first T-state and lags its writes by kFuseLag output samples, around
// which the alignment is searched and held.
TEST(Speaker, EachPlayerSoundsAsMeasuredInFuse) {
#ifndef EXAMPLES_HAVE_Z80EX
  GTEST_SKIP() << "not installed: the z80ex library (Debian: libz80ex-dev)";
#else
  std::string absent = speaker_missing();
  const std::string no_fuse = fuse_missing();
  if (!no_fuse.empty())
    absent += (absent.empty() ? "" : ", ") + no_fuse +
              " (Debian: fuse-emulator-sdl, fuse-emulator-utils)";
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;
  const std::vector<test_sound> sounds = test_sounds();
  std::vector<column> columns;
  for (const way_of_playing& way : kWays) columns.push_back(way.in_fuse);
  std::vector<std::vector<measured>> table;  // [sound][column]
  for (const test_sound& sound : sounds) {
    SCOPED_TRACE(sound.name);
    scratch_folder folder;
    converted c;
    ASSERT_EQ(convert(folder, sound, c), "");
    std::vector<measured> row;
    for (const way_of_playing& way : kWays) {
      std::vector<port_write> writes;
      double start;
      ASSERT_EQ(play(folder, way, writes, start), "");
      ASSERT_EQ(play_in_fuse(folder, test_support::read_file(folder / "player.bin"), 32768), "");
      const std::vector<double> output = fuse_output(folder, c.reference, start);
      ASSERT_FALSE(output.empty()) << "fuse.wav: not a mono 16-bit WAV at 44100 Hz";
      row.push_back(measure(output, c.reference, start, kFuseLag));
    }
    table.push_back(row);
  }
  hold_figures("SINAD dB, idle noise dB, in Fuse", sounds, columns, table, kFuseLag);
#endif
}

}  // namespace
