// Command-line switches: the settings record, the switch table and its walk.
#pragma once

#include <cstdint>

enum { MODE_ADD = 1, MODE_REMOVE = 2, MODE_CHECK = 3 };

// Handler and parser result codes.
enum { OPT_OK = 0, OPT_UNRECOGNISED = 1, OPT_UNHANDLED = 2, OPT_MISSING_PARAM = 3 };

struct run_settings {
  int mode;
  int force;
  int use_header_length;
  int file_type;
  int type_set;
  int32_t start_address;
  int start_set;
  int32_t max_address;
  const char* file_names[2];  // the first two names given
  int file_count;             // every name given
};

// The process-wide record the switch handlers fill; parse_options resets it first.
extern run_settings settings;

void reset_run_settings(run_settings& s);

// Set when the -? switch itself was handled (not when "-?" was only the
// parameter of another switch); parse_options clears it first.
extern int usage_shown;

struct arg_cursor {
  int next_index;  // first argument not yet consumed
  int argc;
  const char* const* argv;
};

struct option_entry {
  const char* name;  // switch text without its dash; nullptr ends the table
  int (*handler)(arg_cursor& cursor);
};

extern const option_entry option_table[];

// 0 when the run goes on; otherwise the message has been printed and the run stops.
int parse_options(int argc, const char* const* argv);

// Decimal (with sign), or hexadecimal after "&", "$", "0x" or "0X"; wraps at 32 bits.
int32_t parse_number(const char* text);

// True when parse_number reads all of `text` as written: an optional sign and
// 1 to 10 decimal digits within a signed 32-bit int, or a hexadecimal prefix
// and 1 to 8 hexadecimal digits.
bool is_whole_number(const char* text);

void show_usage();
