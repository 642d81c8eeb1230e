#include "output_sink.h"

#include <cstdarg>
#include <cstdio>

#include "platform.h"

output_sink standard_output_sink() {
  output_sink sink;
  sink.to_standard_output = true;
  sink.pending.reserve(SINK_BUFFER_SIZE);
  return sink;
}

output_sink memory_sink(std::string& memory, std::size_t limit) {
  output_sink sink;
  sink.memory = &memory;
  sink.memory_limit = limit;
  return sink;
}

static void write_pending(output_sink& sink) {
  if (!sink.pending.empty() && standard_output_write(sink.pending.data(), sink.pending.size()) != 0)
    sink.failed = true;
  sink.pending.clear();
}

void sink_write(output_sink& sink, const char* text, std::size_t count) {
  if (sink.failed) return;
  if (sink.memory != nullptr) {
    const std::size_t held = sink.memory->size();
    if (held > sink.memory_limit || sink.memory_limit - held < count) {
      sink.failed = true;
      return;
    }
    sink.memory->append(text, count);
    return;
  }
  sink.pending.append(text, count);
  if (sink.pending.size() >= SINK_BUFFER_SIZE) write_pending(sink);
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

int sink_finish(output_sink& sink) {
  if (sink.to_standard_output && !sink.failed) write_pending(sink);
  return sink.failed ? -1 : 0;
}
