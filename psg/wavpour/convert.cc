#include "convert.h"

#include <cmath>

// The rate goes through double on its way to float, and the division is done
// in float: positions stepped in double land on other indices for some rates.
float resample_increment(std::uint32_t sample_rate) {
  const float rate = static_cast<float>(static_cast<double>(sample_rate));
  return rate / static_cast<float>(OUTPUT_RATE);
}

static std::uint64_t source_index(double position) {
  return static_cast<std::uint64_t>(std::floor(position));
}

// The position steps in single precision. Far into a long sound at a low rate
// the increment is less than half the spacing of single-precision values
// there, and the sum would stay where it is for ever; from that point on the
// position is carried in double precision.
struct source_position {
  float single = 0.0f;
  double wide = 0.0;
  bool is_wide = false;
};

static double position_of(const source_position& at) {
  return at.is_wide ? at.wide : static_cast<double>(at.single);
}

static void step(source_position& at, float increment) {
  if (at.is_wide) {
    at.wide += increment;
    return;
  }
  const float next = at.single + increment;
  if (next != at.single) {
    at.single = next;
    return;
  }
  at.is_wide = true;
  at.wide = static_cast<double>(at.single) + increment;
}

struct defb_writer {
  int mode;
  int count = 0;         // values on the current line
  int bits = 0;          // bits gathered in acc (OUT_BITS)
  std::uint8_t acc = 0;  // the byte being written or gathered
};

// "&00" to "&ff": each value's text, so the loop copies instead of formatting.
struct value_texts {
  char text[256][3];
  constexpr value_texts() : text() {
    const char digits[] = "0123456789abcdef";
    for (int value = 0; value < 256; value++) {
      text[value][0] = '&';
      text[value][1] = digits[value >> 4];
      text[value][2] = digits[value & 15];
    }
  }
};
static constexpr value_texts values;

static void write_value(output_sink& out, std::uint8_t value) {
  sink_write(out, values.text[value], 3);
}

static void take_sample(defb_writer& w, unsigned sample, const level_map& map, output_sink& out) {
  // A byte's separator comes with its first sample, so a flushed byte has one.
  if (w.bits == 0) {
    if (w.count == 0)
      sink_write(out, "defb ", 5);
    else
      sink_write(out, ",", 1);
  }

  if (w.mode != OUT_BITS) {
    w.acc = static_cast<std::uint8_t>(w.mode == OUT_LEVELS ? map.setting[sample] : sample);
    write_value(out, w.acc);
    w.count++;
  } else {
    w.acc = static_cast<std::uint8_t>((w.acc << 1) | (sample >= 128 ? 1u : 0u));
    w.bits++;
    if (w.bits == 8) {
      write_value(out, w.acc);
      w.acc = 0;
      w.bits = 0;
      w.count++;
    }
  }

  if (w.count == VALUES_PER_LINE) {
    sink_write(out, "\n", 1);
    w.count = 0;
  }
}

// A part-filled byte goes out as gathered: its bits stay at the low end.
static void flush_bits(const defb_writer& w, output_sink& out) {
  if (w.bits != 0) write_value(out, w.acc);
}

void convert_samples(const wav_data& wav, int mode, const level_map& map, output_sink& out) {
  if (wav.sample_rate == 0) return;

  const float increment = resample_increment(wav.sample_rate);
  sink_print(out, ";;Output freq: %d\n", static_cast<int>(OUTPUT_RATE));
  sink_print(out, ";;Increment: %f\n", static_cast<double>(increment));
  if (wav.size == 0) return;

  defb_writer writer{mode};
  source_position position;
  for (;;) {
    const std::uint64_t index = source_index(position_of(position));
    if (index >= wav.sample_cap) break;
    const unsigned sample = wav.samples[index];
    step(position, increment);

    take_sample(writer, sample, map, out);
    if (out.failed) return;
    if (source_index(position_of(position)) >= wav.size) break;
  }
  flush_bits(writer, out);
}
