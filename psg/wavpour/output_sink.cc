#include "output_sink.h"

#include <cstdarg>

output_sink file_sink(std::FILE* file) {
  output_sink sink;
  sink.file = file;
  return sink;
}

output_sink memory_sink(std::string& memory, std::size_t limit) {
  output_sink sink;
  sink.memory = &memory;
  sink.memory_limit = limit;
  return sink;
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

  if (sink.memory != nullptr) {
    const std::size_t held = sink.memory->size();
    if (held > sink.memory_limit || sink.memory_limit - held < static_cast<std::size_t>(length)) {
      sink.failed = true;
      return;
    }
    sink.memory->append(text, static_cast<std::size_t>(length));
    return;
  }
  if (std::fwrite(text, 1, static_cast<std::size_t>(length), sink.file) !=
      static_cast<std::size_t>(length))
    sink.failed = true;
}

int sink_finish(output_sink& sink) {
  if (sink.file != nullptr) {
    if (std::fflush(sink.file) != 0 || std::ferror(sink.file)) sink.failed = true;
  }
  return sink.failed ? -1 : 0;
}
