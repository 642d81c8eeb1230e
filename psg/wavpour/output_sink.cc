/*
 * Gathers text and passes it to a string with a size limit or, through a fixed buffer, to standard
 * output. Formatted and long text both go through sink_write, which picks the destination. Once a
 * write fails, the failed flag stays set until the sink is opened again, and sink_finish must come
 * last because it sends what is still buffered.
 */
#include "output_sink.h"

#include <cstdarg>
#include <cstdio>

#include "platform.h"

void open_standard_output_sink(output_sink& sink) {
  sink.memory = nullptr;
  sink.failed = false;
  sink.used = 0;
}

output_sink memory_sink(std::string& memory, std::size_t limit) {
  output_sink sink;
  sink.memory = &memory;
  sink.memory_limit = limit;
  return sink;
}

void sink_write_memory(output_sink& sink, const char* text, std::size_t count) {
  if (sink.failed) return;
  const std::size_t held = sink.memory->size();
  // Testing held first keeps the subtraction from wrapping. With limit 10 and 8 held, 3 more bytes
  // fail and none are appended.
  if (held > sink.memory_limit || sink.memory_limit - held < count) {
    sink.failed = true;
    return;
  }
  sink.memory->append(text, count);
}

void sink_flush(output_sink& sink) {
  if (!sink.failed && sink.used > 0 && standard_output_write(sink.buffer, sink.used) != 0)
    sink.failed = true;
  // Emptied even after a failure, since sink_write copies into the buffer without checking the
  // flag and needs the room.
  sink.used = 0;
}

void sink_print(output_sink& sink, const char* format, ...) {
  if (sink.failed) return;

  char text[128];  // the longest piece is a comment line with one number
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) {
    sink.failed = true;
    return;
  }
  sink_write(sink, text, static_cast<std::size_t>(length));
}

void sink_write_text(output_sink& sink, const char* text) {
  for (std::size_t left = std::strlen(text); left > 0 && !sink.failed;) {
    const std::size_t piece = left < SINK_BUFFER_SIZE ? left : SINK_BUFFER_SIZE;
    sink_write(sink, text, piece);
    text += piece;
    left -= piece;
  }
}

int sink_finish(output_sink& sink) {
  if (sink.memory == nullptr) sink_flush(sink);
  return sink.failed ? -1 : 0;
}
