/*
 * Checks the reading of numbers and of the command line. parse_options leaves its result in the
 * global settings, so the parse helper returns only the status and the text of both streams, and
 * the tests read settings afterwards, before another parse replaces it. Confirmations and switch
 * errors go to stdout, warnings and the switch help to stderr. parse_number makes a value of each
 * text it is given, while is_whole_number is stricter, and the gap between the two is what the
 * number warnings report.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A prefix means hexadecimal only with something behind it. There each character adds one digit
// and a non-digit adds 0, so &1g is 1 * 16 + 0 = 16 and 0xg1 is 0 * 16 + 1 = 1. Decimal text may
// start with spaces or a sign and ends at the first non-digit, hence 12ab gives 12 and abc gives
// 0.
TEST(ParseNumber, AcceptsEveryForm) {
  struct number_case {
    const char* text;
    int32_t value;
  };
  // Overflow keeps the low 32 bits: 99999999999 - 23 * 4294967296 = 1215752191. In hexadecimal a
  // ninth digit pushes the first one out, and a set top bit makes the value negative, so &FFFFFFFF
  // is -1.
  const number_case cases[] = {
      {"", 0},
      {"&10", 16},
      {"$ff", 255},
      {"$FF", 255},
      {"0x1000", 4096},
      {"0X1000", 4096},
      {"4096", 4096},
      {"100", 100},
      {"-5", -5},
      {"  42", 42},
      {"+7", 7},
      {"12ab", 12},
      {"abc", 0},
      {"&", 0},  // too short for hex: decimal, no digit
      {"$", 0},
      {"0x", 0},    // decimal path reads the 0
      {"&1g", 16},  // a non-digit is a 0 digit
      {"0xg1", 1},
      {"&FFFFFFFF", -1},
      {"&80000000", INT32_MIN},
      {"&123456789", 0x23456789},  // nine digits keep the last eight
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      // Past 32 bits the low 32 bits remain, on every platform (glibc's atoi).
      {"4294967396", 100},
      {"99999999999", 1215752191},
      {"-4294967297", -1},
  };
  for (const number_case& c : cases) EXPECT_EQ(c.value, parse_number(c.text)) << c.text;
}

// Decimal takes an optional sign, at most ten digits and a value within 32 signed bits, so eleven
// digits fail even when they mean 1. Hexadecimal takes one to eight digits and no sign, and may
// use the top bit: 0XFFFFFFFF passes. Leading spaces, which parse_number skips, fail here.
TEST(IsWholeNumber, TakesDigitsThatFitAndNothingElse) {
  struct whole_case {
    const char* text;
    bool whole;
  };
  const whole_case cases[] = {
      {"0", true},           {"4096", true},         {"+7", true},
      {"-5", true},          {"2147483647", true},   {"-2147483648", true},
      {"0000000001", true},  // ten digits
      {"&8000", true},       {"$ff", true},          {"0x1000", true},
      {"0XFFFFFFFF", true},  {"&12345678", true},    {"", false},
      {"2147483648", false}, {"-2147483649", false}, {"00000000001", false},  // eleven digits
      {"+", false},          {"-", false},           {"+-1", false},
      {" 42", false},        {"42 ", false},         {"8000h", false},
      {"abc", false},        {"GAME.BIN", false},    {"&8G00", false},
      {"&", false},          {"$", false},           {"0x", false},
      {"&123456789", false},  // nine hexadecimal digits
      {"-&10", false},       {"-0x10", false},       {"0b101", false},
  };
  for (const whole_case& c : cases) EXPECT_EQ(c.whole, is_whole_number(c.text)) << c.text;
}

struct parsed {
  int result;
  std::string out;
  std::string err;
};

// Puts the program name in front and a null pointer behind, as main receives them; the count
// leaves the null out. Both vectors die with the call, but the callers pass string literals, so
// names left in settings stay readable.
parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "diskstamp");
  std::vector<const char*> argv = args;
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = parse_options(static_cast<int>(args.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  return {result, out, testing::internal::GetCapturedStderr()};
}

TEST(ShowUsage, PrintsTheScreen) {
  testing::internal::CaptureStdout();
  show_usage();
  EXPECT_EQ(test_support::usage_text(), testing::internal::GetCapturedStdout());
}

// Result 1 means a switch that is unknown or has no name, 3 one whose parameter is missing. Names
// are matched whole, so -add is not read as -a. Parsing stops at the faulty switch, but what came
// before it has been carried out: -s 1 is confirmed before -x fails.
TEST(ParseOptions, StopsOnSwitchErrors) {
  struct error_case {
    std::vector<const char*> args;
    int result;
    const char* out;
  };
  const error_case cases[] = {
      {{"-A"}, 1, "Option \"-A\" is not recognised!"},
      {{"-add", "in", "out"}, 1, "Option \"-add\" is not recognised!"},
      {{"-"}, 1, "Option \"-\" is not handled!"},
      {{"-s"}, 3, "Option \"-s\" is missing parameter(s)!"},
      {{"-a", "-c"}, 3, "Option \"-c\" is missing parameter(s)!"},
      {{"in", "-t"}, 3, "Option \"-t\" is missing parameter(s)!"},
      {{"-s", "1", "-x", "in"},
       1,
       "User defined start address as 1 (&0001)\nOption \"-x\" is not recognised!"},
  };
  for (const error_case& c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(c.result, p.result) << c.out;
    EXPECT_EQ(c.out, p.out);
    EXPECT_EQ(test_support::switch_help, p.err) << c.out;
  }
}

// A number that is not whole is still taken as before; the warning says what it became.
TEST(ParseOptions, WarnsOfNumbersThatAreNotWhole) {
  struct warning_case {
    std::vector<const char*> args;
    const char* out;
    const char* err;
  };
  // The value in each warning is what parse_number makes of the text: &8G00 is 8 * 4096 with 0 for
  // the G, so 32768, and 4294967396 is 4294967296 + 100, so 100. The last row has whole numbers
  // alone and no warning; its -1 is the parameter of -s and not taken for a switch.
  const warning_case cases[] = {
      {{"-s", "8000h"},
       "User defined start address as 8000 (&1f40)\n",
       "diskstamp: warning: -s \"8000h\" is not a whole number; it is taken as 8000 (&1f40)\n"},
      {{"-s", "abc"},
       "User defined start address as 0 (&0000)\n",
       "diskstamp: warning: -s \"abc\" is not a whole number; it is taken as 0 (&0000)\n"},
      {{"-c", "GAME.BIN"},
       "User set Max address as 0 (&0000\"\n",
       "diskstamp: warning: -c \"GAME.BIN\" is not a whole number; it is taken as 0 (&0000)\n"},
      {{"-s", "&8G00"},
       "User defined start address as 32768 (&8000)\n",
       "diskstamp: warning: -s \"&8G00\" is not a whole number; it is taken as 32768 (&8000)\n"},
      {{"-s", ""},
       "User defined start address as 0 (&0000)\n",
       "diskstamp: warning: -s \"\" is not a whole number; it is taken as 0 (&0000)\n"},
      {{"-s", " 42"},
       "User defined start address as 42 (&002a)\n",
       "diskstamp: warning: -s \" 42\" is not a whole number; it is taken as 42 (&002a)\n"},
      {{"-c", "4294967396"},
       "User set Max address as 100 (&0064\"\n",
       "diskstamp: warning: -c \"4294967396\" is not a whole number; it is taken as 100 "
       "(&0064)\n"},
      {{"-s", "&8000", "-c", "0xC000", "-s", "-1"},
       "User defined start address as 32768 (&8000)\nUser set Max address as 49152 (&c000\"\n"
       "User defined start address as -1 (&ffffffff)\n",
       ""},
  };
  for (const warning_case& c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(0, p.result) << c.out;
    EXPECT_EQ(c.out, p.out);
    EXPECT_EQ(c.err, p.err);
  }
}

// The parameter has to be found before the switch acts: -c without one must not even change the
// mode to check.
TEST(ParseOptions, MissingParameterSetsNothing) {
  parse({"-s"});
  EXPECT_EQ(0, settings.start_set);
  parse({"-c"});
  EXPECT_EQ(MODE_ADD, settings.mode);
}

// Switches act from left to right. Of -a, -r and -c the last one sets the mode, yet the maximum
// given to -c stays: -c 0x1000 -a ends in add mode with 4096 kept. A parameter is taken whatever
// it looks like, so in -s -a the -a is read as the start, giving 0 and a warning. Names may stand
// between switches.
TEST(ParseOptions, FillsSettings) {
  struct settings_case {
    std::vector<const char*> args;
    const char* out;
    run_settings want;
    const char* err = "";
  };
  // Fields: mode force use_header_length file_type type_set start start_set max names count.
  const settings_case cases[] = {
      {{}, "", {MODE_ADD, 0, 0, 3, 0, 0, 0, 0, {nullptr, nullptr}, 0}},
      {{"in", "out"}, "", {MODE_ADD, 0, 0, 3, 0, 0, 0, 0, {"in", "out"}, 2}},
      {{"-r", "-f", "-h", "in", "out"}, "", {MODE_REMOVE, 1, 1, 3, 0, 0, 0, 0, {"in", "out"}, 2}},
      {{"-c", "0x1000", "-a", "in", "out"},
       "User set Max address as 4096 (&1000\"\n",
       {MODE_ADD, 0, 0, 3, 0, 0, 0, 4096, {"in", "out"}, 2}},
      {{"-r", "-c", "&C000", "in"},
       "User set Max address as 49152 (&c000\"\n",
       {MODE_CHECK, 0, 0, 3, 0, 0, 0, 49152, {"in", nullptr}, 1}},
      {{"-s", "-a", "in", "out"},
       "User defined start address as 0 (&0000)\n",
       {MODE_ADD, 0, 0, 3, 0, 0, 1, 0, {"in", "out"}, 2},
       "diskstamp: warning: -s \"-a\" is not a whole number; it is taken as 0 (&0000)\n"},
      {{"-s", "$12345", "in"},
       "User defined start address as 74565 (&12345)\n",
       {MODE_ADD, 0, 0, 3, 0, 74565, 1, 0, {"in", nullptr}, 1}},
      {{"-s", "-1", "in"},
       "User defined start address as -1 (&ffffffff)\n",
       {MODE_ADD, 0, 0, 3, 0, -1, 1, 0, {"in", nullptr}, 1}},
      {{"-t", "basic", "in", "out"},
       "User defined type as \"basic\"\n",
       {MODE_ADD, 0, 0, 0, 1, 0, 0, 0, {"in", "out"}, 2}},
      {{"-t", "basic", "-t", "binary"},
       "User defined type as \"basic\"\nUser defined type as \"binary\"\n",
       {MODE_ADD, 0, 0, 3, 1, 0, 0, 0, {nullptr, nullptr}, 0}},
      // The words in any case, "code" for binary; only the whole word.
      {{"-t", "BASIC", "-t", "BINARY"},
       "User defined type as \"basic\"\nUser defined type as \"binary\"\n",
       {MODE_ADD, 0, 0, 3, 1, 0, 0, 0, {nullptr, nullptr}, 0}},
      {{"-t", "Basic", "in", "out"},
       "User defined type as \"basic\"\n",
       {MODE_ADD, 0, 0, 0, 1, 0, 0, 0, {"in", "out"}, 2}},
      {{"-t", "basic", "-t", "CODE"},
       "User defined type as \"basic\"\nUser defined type as \"binary\"\n",
       {MODE_ADD, 0, 0, 3, 1, 0, 0, 0, {nullptr, nullptr}, 0}},
      {{"-t", "bin", "-t", "codes", "-t", "basic!"},
       "",
       {MODE_ADD, 0, 0, 3, 0, 0, 0, 0, {nullptr, nullptr}, 0},
       "diskstamp: warning: unknown file type \"bin\" (binary or basic, 3 or 0); the type "
       "stays binary\ndiskstamp: warning: unknown file type \"codes\" (binary or basic, 3 or 0); "
       "the type stays binary\ndiskstamp: warning: unknown file type \"basic!\" (binary or "
       "basic, 3 or 0); the type stays binary\n"},
      {{"-t", "0", "in", "out"},
       "User defined type as \"basic\"\n",
       {MODE_ADD, 0, 0, 0, 1, 0, 0, 0, {"in", "out"}, 2}},
      {{"-t", "basic", "-t", "3"},
       "User defined type as \"basic\"\nUser defined type as \"binary\"\n",
       {MODE_ADD, 0, 0, 3, 1, 0, 0, 0, {nullptr, nullptr}, 0}},
      {{"-t", "0", "-t", "03", "-t", ""},
       "User defined type as \"basic\"\n",
       {MODE_ADD, 0, 0, 0, 1, 0, 0, 0, {nullptr, nullptr}, 0},
       "diskstamp: warning: unknown file type \"03\" (binary or basic, 3 or 0); the type "
       "stays basic\ndiskstamp: warning: unknown file type \"\" (binary or basic, 3 or 0); "
       "the type stays basic\n"},
      {{"-r", "-t", "code", "in", "out"},
       "User defined type as \"binary\"\n",
       {MODE_REMOVE, 0, 0, 3, 1, 0, 0, 0, {"in", "out"}, 2}},
      {{"one", "two", "three"}, "", {MODE_ADD, 0, 0, 3, 0, 0, 0, 0, {"one", "two"}, 3}},
      {{"-c", "1", "a", "-r", "b", "c", "d"},
       "User set Max address as 1 (&0001\"\n",
       {MODE_REMOVE, 0, 0, 3, 0, 0, 0, 1, {"a", "b"}, 4}},
      {{"in", "-r", "out", "-a"}, "", {MODE_ADD, 0, 0, 3, 0, 0, 0, 0, {"in", "out"}, 2}},
  };
  for (const settings_case& c : cases) {
    parsed p = parse(c.args);
    SCOPED_TRACE(c.out);
    EXPECT_EQ(0, p.result);
    EXPECT_EQ(c.out, p.out);
    EXPECT_EQ(c.err, p.err);
    const run_settings& s = settings;
    EXPECT_EQ(c.want.mode, s.mode);
    EXPECT_EQ(c.want.force, s.force);
    EXPECT_EQ(c.want.use_header_length, s.use_header_length);
    // An unknown -t word leaves file_type and type_set as they were: after -t 0 the refused 03
    // keeps type 0 with type_set 1, while a refused word on its own leaves the default 3 with
    // type_set 0.
    EXPECT_EQ(c.want.file_type, s.file_type);
    EXPECT_EQ(c.want.type_set, s.type_set);
    EXPECT_EQ(c.want.start_address, s.start_address);
    EXPECT_EQ(c.want.start_set, s.start_set);
    EXPECT_EQ(c.want.max_address, s.max_address);
    ASSERT_EQ(c.want.file_count, s.file_count);
    // Names past the second are counted but not stored, so file_count can be 3 or 4 here. The loop
    // has to stop at the two slots and not run to the count.
    for (int i = 0; i < 2; i++) {
      if (c.want.file_names[i] == nullptr)
        EXPECT_EQ(nullptr, s.file_names[i]);
      else
        EXPECT_STREQ(c.want.file_names[i], s.file_names[i]);
    }
  }
}

// The usage switch prints at once and leaves the result at 0, so the result does not tell a caller
// that help was asked for. The switch and the names behind it still take effect.
TEST(ParseOptions, UsageSwitchLetsParsingGoOn) {
  parsed p = parse({"-?", "-r", "in", "out"});
  EXPECT_EQ(0, p.result);
  EXPECT_EQ(test_support::usage_text(), p.out);
  EXPECT_EQ(MODE_REMOVE, settings.mode);
  EXPECT_EQ(2, settings.file_count);
}

// Windows programs take "/?" for help; elsewhere it is a name like any other.
TEST(ParseOptions, SlashQuestionIsTheUsageSwitchOnWindowsOnly) {
  parsed p = parse({"/?", "-r"});
  EXPECT_EQ(0, p.result);
  EXPECT_EQ("", p.err);
  EXPECT_EQ(MODE_REMOVE, settings.mode);
#ifdef _WIN32
  EXPECT_EQ(test_support::usage_text(), p.out);
  // As the result is 0 with or without the usage screen, this flag is what tells the two apart.
  EXPECT_EQ(1, usage_shown);
  EXPECT_EQ(0, settings.file_count);
#else
  EXPECT_EQ("", p.out);
  EXPECT_EQ(0, usage_shown);
  ASSERT_EQ(1, settings.file_count);
  EXPECT_STREQ("/?", settings.file_names[0]);
#endif
}

// The first parse moves the settings checked below away from their initial values. The second
// gives one name and no switch, so anything left over would show, such as "b" in the second name
// slot or the check mode set by -c.
TEST(ParseOptions, StartsEveryParseFromInitialSettings) {
  parse({"-r", "-f", "-h", "-t", "basic", "-s", "1", "-c", "2", "a", "b"});
  parse({"x"});
  EXPECT_EQ(MODE_ADD, settings.mode);
  EXPECT_EQ(0, settings.force);
  EXPECT_EQ(0, settings.use_header_length);
  EXPECT_EQ(3, settings.file_type);
  EXPECT_EQ(0, settings.type_set);
  EXPECT_EQ(0, settings.start_set);
  EXPECT_EQ(0, settings.max_address);
  EXPECT_EQ(1, settings.file_count);
  EXPECT_EQ(nullptr, settings.file_names[1]);
}

// The table ends with an entry whose name is null, at index 8 behind the eight switches, so a loop
// over it can stop there without a count. A new switch has to go in before that entry, and the
// list and both numbers here have to grow with it.
TEST(OptionTable, ListsEightSwitchesInOrder) {
  const char* names[] = {"a", "r", "c", "f", "?", "h", "s", "t"};
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(names[i], option_table[i].name);
    EXPECT_NE(nullptr, option_table[i].handler);
  }
  EXPECT_EQ(nullptr, option_table[8].name);
}

}  // namespace
