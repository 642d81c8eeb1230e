// diskstamp: adds, removes or checks the 128-byte +3DOS header in front of a
// file, so a binary built on a PC loads with LOAD "x" CODE on a +3.
#include <cstdio>

#include "messages.h"
#include "operations.h"
#include "options.h"
#include "platform.h"

static int run(int argc, const char* const* argv) {
  if (parse_options(argc, argv) != 0) return 1;
  if (settings.file_count == 0) {
    // Asked for with -?, the usage screen is a success (and shown once);
    // shown for want of file names, it is not.
    if (!usage_shown) show_usage();
    return usage_shown ? 0 : 1;
  }
  if (settings.mode == MODE_CHECK && settings.file_count != 1) {
    print_error("Expected 1 file to be specified!\n");
    return 1;
  }
  if (settings.mode != MODE_CHECK && settings.file_count != 2) {
    print_error("Expected 2 files to be specified!\n");
    return 1;
  }

  // The output, even when it names the input, is a new file renamed into
  // place at the end: the data is read from the original until then.
  input_file file;
  input_source in;
  if (open_input(settings.file_names[0], file, in) != 0) return 1;
  int status = 1;
  if (in.size == 0) {
    printf("The input file is empty.\n");
  } else {
    // Check has no output name and never opens the writer.
    file_output out(settings.mode == MODE_CHECK ? "" : settings.file_names[1], &file);
    status = run_on_input(settings, in, out);
  }
  input_close(file);
  return status;
}

int main(int argc, char** argv) {
  platform_arguments(argc, argv);
  standard_output_begin();
  int status = run(argc, argv);
  // A report that did not reach standard output makes the run a failure, but
  // an output file already in place stays: it is complete.
  if (standard_output_end() != 0) {
    print_error("diskstamp: cannot write to standard output\n");
    if (status == 0) status = 1;
  }
  return status;
}
