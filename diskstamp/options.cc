#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "header.h"
#include "messages.h"
#include "platform.h"

run_settings settings;
int usage_shown = 0;

void reset_run_settings(run_settings& s) {
  s.mode = MODE_ADD;
  s.force = 0;
  s.use_header_length = 0;
  s.file_type = PLUS3DOS_TYPE_BINARY;
  s.type_set = 0;
  s.start_address = 0;
  s.start_set = 0;
  s.max_address = 0;
  s.file_names[0] = nullptr;
  s.file_names[1] = nullptr;
  s.file_count = 0;
}

static int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // not a digit: still takes its 4-bit place
}

static int32_t parse_hex(const char* digits) {
  uint32_t value = 0;
  for (const char* p = digits; *p != '\0'; p++)
    value = value << 4 | static_cast<uint32_t>(hex_digit_value(*p));
  return static_cast<int32_t>(value);
}

// atoi's result without its undefined behaviour on overflow: glibc's atoi is
// (int)strtol of a 64-bit long, and the conversion to 32 bits wraps the same
// way. strtoll, not strtol: long has 32 bits on Windows, and the header bytes
// must not depend on the platform.
static int32_t parse_decimal(const char* text) {
  return static_cast<int32_t>(strtoll(text, nullptr, 10));
}

int32_t parse_number(const char* text) {
  size_t length = strlen(text);
  if (length == 0) return 0;
  if (length >= 2 && (text[0] == '&' || text[0] == '$')) return parse_hex(text + 1);
  if (length >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parse_hex(text + 2);
  return parse_decimal(text);
}

static bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool hex_digits_only(const char* digits) {
  size_t count = strlen(digits);
  if (count < 1 || count > 8) return false;
  for (const char* p = digits; *p != '\0'; p++)
    if (!is_hex_digit(*p)) return false;
  return true;
}

bool is_whole_number(const char* text) {
  if (text[0] == '&' || text[0] == '$') return hex_digits_only(text + 1);
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return hex_digits_only(text + 2);
  bool negative = text[0] == '-';
  const char* digits = text[0] == '+' || negative ? text + 1 : text;
  size_t count = strlen(digits);
  if (count < 1 || count > 10) return false;
  uint64_t value = 0;
  for (const char* p = digits; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  return value <= (negative ? 0x80000000u : 0x7FFFFFFFu);
}

// A number that is not whole is still taken as parse_number reads it, but the
// user hears what it became: "8000h" is 8000, "abc" is 0.
static int32_t read_number_parameter(const char* name, const char* text) {
  int32_t value = parse_number(text);
  if (!is_whole_number(text))
    print_error("diskstamp: warning: %s \"%s\" is not a whole number; it is taken as %d (&%04x)\n",
                name, text, value, static_cast<unsigned>(value));
  return value;
}

// Fixed output, wording and all: scripts and users compare this screen.
void show_usage() {
  printf("STAMPER\n");
  printf("\n");
  printf("A utility to add/remove a PLUS3DOS header to a file.\n");
  printf("\n");
  printf("Usage: DISKSTAMP <switches> <input filename> <output filename>\n");
  printf("\n");
  printf("-a     - add a header to file\n");
  printf("-r     - remove a existing header\n");
  printf("-f     - force operation\n");
  printf("-c <number>\t\t- check length against max\n");
  printf("-h - use header length to write\n");
  printf("-t <number>    - set file type (3=\"binary\" (default), 0=\"basic\"\n");
  printf("-s <number> - set start address (default 0x01000)\n");
  printf("-?   - show this information\n");
  printf("\n");
}

// Takes the switch's parameter, or nullptr when there is none left.
static const char* take_parameter(arg_cursor& c) {
  if (c.next_index >= c.argc || c.argv[c.next_index] == nullptr) return nullptr;
  return c.argv[c.next_index++];
}

static int handle_add(arg_cursor&) {
  settings.mode = MODE_ADD;
  return OPT_OK;
}

static int handle_remove(arg_cursor&) {
  settings.mode = MODE_REMOVE;
  return OPT_OK;
}

// The unbalanced "(&%04x\"" is fixed output.
static int handle_check(arg_cursor& c) {
  const char* parameter = take_parameter(c);
  if (parameter == nullptr) return OPT_MISSING_PARAM;
  settings.max_address = read_number_parameter("-c", parameter);
  printf("User set Max address as %d (&%04x\"\n", settings.max_address,
         static_cast<unsigned>(settings.max_address));
  settings.mode = MODE_CHECK;
  return OPT_OK;
}

static int handle_force(arg_cursor&) {
  settings.force = 1;
  return OPT_OK;
}

static int handle_usage(arg_cursor&) {
  if (!usage_shown) show_usage();
  usage_shown = 1;
  return OPT_OK;
}

static int handle_header_length(arg_cursor&) {
  settings.use_header_length = 1;
  return OPT_OK;
}

static int handle_start(arg_cursor& c) {
  const char* parameter = take_parameter(c);
  if (parameter == nullptr) return OPT_MISSING_PARAM;
  settings.start_address = read_number_parameter("-s", parameter);
  printf("User defined start address as %d (&%04x)\n", settings.start_address,
         static_cast<unsigned>(settings.start_address));
  settings.start_set = 1;
  return OPT_OK;
}

// Letters compared without their case, in ASCII alone: no locale makes
// "BINARY" another word.
static bool same_word(const char* given, const char* word) {
  for (; *given != '\0' && *word != '\0'; given++, word++) {
    char c = *given >= 'A' && *given <= 'Z' ? static_cast<char>(*given - 'A' + 'a') : *given;
    if (c != *word) return false;
  }
  return *given == *word;
}

// The words in any case, "code" as binary's other name (LOAD "x" CODE), and
// the numbers the usage screen gives. An unknown word leaves the type as it
// was, with a warning.
static int handle_type(arg_cursor& c) {
  const char* parameter = take_parameter(c);
  if (parameter == nullptr) return OPT_MISSING_PARAM;
  if (same_word(parameter, "binary") || same_word(parameter, "code") ||
      strcmp(parameter, "3") == 0) {
    printf("User defined type as \"binary\"\n");
    settings.file_type = PLUS3DOS_TYPE_BINARY;
    settings.type_set = 1;
  } else if (same_word(parameter, "basic") || strcmp(parameter, "0") == 0) {
    printf("User defined type as \"basic\"\n");
    settings.file_type = PLUS3DOS_TYPE_BASIC;
    settings.type_set = 1;
  } else {
    print_error(
        "diskstamp: warning: unknown file type \"%s\" (binary or basic, 3 or 0); the type "
        "stays %s\n",
        parameter, settings.file_type == PLUS3DOS_TYPE_BASIC ? "basic" : "binary");
  }
  return OPT_OK;
}

// One row a switch, kept as a table.
// clang-format off
const option_entry option_table[] = {
    {"a", handle_add},
    {"r", handle_remove},
    {"c", handle_check},
    {"f", handle_force},
    {"?", handle_usage},
    {"h", handle_header_length},
    {"s", handle_start},
    {"t", handle_type},
    {nullptr, nullptr},
};
// clang-format on

static const option_entry* find_option(const char* name) {
  const option_entry* row = option_table;
  while (row->name != nullptr && strcmp(row->name, name) != 0) row++;
  return row;
}

// The three switch messages end without a line end: fixed output.
static int report_not_recognised(const char* argument) {
  printf("Option \"%s\" is not recognised!", argument);
  return OPT_UNRECOGNISED;
}

static int report_not_handled(const char* argument) {
  printf("Option \"%s\" is not handled!", argument);
  return OPT_UNHANDLED;
}

static int report_missing_parameter(const char* argument) {
  printf("Option \"%s\" is missing parameter(s)!", argument);
  return OPT_MISSING_PARAM;
}

// Behind a switch message, which ends without a line end, the way to the
// switches on a line of its own.
static void show_switch_help() {
  print_error("\ndiskstamp: %s shows the switches; %s tells more\n",
              slash_question_asks_for_usage() ? "/?" : "\"-?\"", further_help());
}

static int run_switch(const char* argument, arg_cursor& cursor) {
  // A lone dash reports "not handled" but stops with 1, like an unknown switch.
  if (argument[1] == '\0') {
    report_not_handled(argument);
    return 1;
  }
  const option_entry* row = find_option(argument + 1);
  if (row->name == nullptr) return report_not_recognised(argument);
  if (row->handler == nullptr) return report_not_handled(argument);

  int result = row->handler(cursor);
  switch (result) {
    case OPT_OK: return OPT_OK;
    case OPT_UNRECOGNISED: return report_not_recognised(argument);
    case OPT_UNHANDLED: return report_not_handled(argument);
    case OPT_MISSING_PARAM: return report_missing_parameter(argument);
    default: return result;
  }
}

// Every name is counted, so that a run given more than it takes can refuse;
// only the first two are kept.
static void store_file_name(const char* name) {
  if (settings.file_count < 2) settings.file_names[settings.file_count] = name;
  settings.file_count++;
}

int parse_options(int argc, const char* const* argv) {
  reset_run_settings(settings);
  usage_shown = 0;
  if (argc <= 1) return 0;

  arg_cursor cursor = {2, argc, argv};
  const char* argument = argv[1];
  while (argument != nullptr) {
    // Windows programs take "/?" for help, and no file there has that name.
    if (slash_question_asks_for_usage() && strcmp(argument, "/?") == 0) argument = "-?";
    if (argument[0] == '-') {
      int result = run_switch(argument, cursor);
      if (result != OPT_OK) {
        show_switch_help();
        return result;
      }
    } else {
      store_file_name(argument);
    }
    if (cursor.next_index >= argc) return 0;
    argument = argv[cursor.next_index++];
  }
  return 0;
}
