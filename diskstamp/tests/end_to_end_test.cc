// Runs the built program in a fresh folder and compares everything it does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scratch_run.h"
#include "test_support.h"

namespace {

using test_support::bytes;
using test_support::case_name;
using test_support::data_100;
using test_support::read_file;
using test_support::report_100;
using test_support::run_options;
using test_support::run_result;
using test_support::stamped_100;
using test_support::switch_help;
using test_support::usage_text;

using Diskstamp = InScratchFolder;

using test_support::program_header_for;
using test_support::stamped_at;

// What an add without -s warns of.
const std::string code_without_start =
    "diskstamp: warning: no -s given: the code's start address is 4096 (&1000), in the ROM, "
    "where LOAD \"x\" CODE cannot load it\n";

// What standard error adds to an add refused for a header already there.
const std::string already_stamped =
    "diskstamp: -f replaces that header with a new one; -r removes it\n";

// The line on standard error behind a fixed failure message: the file as it
// was named, then the system's reason for `code`, or diskstamp's own words.
std::string failure_line(const std::string& name, int code) {
  // The reason text comes from system_error_text(), so the expected line follows the number the
  // platform reports. Rows that run on more than one system pass SYSTEM_ERROR(errno value, Windows
  // code), for example SYSTEM_ERROR(ENOENT, 2).
  return "diskstamp: " + name + ": " + test_support::system_error_text(code) + "\n";
}
// The overload for refusals that have no system error behind them: the words are put in as they
// stand, as in "diskstamp: dir: a folder, not a file".
std::string failure_line(const std::string& name, const char* why) {
  return "diskstamp: " + name + ": " + why + "\n";
}

// A file name relative to the scratch folder, with '/' before a name in a subfolder, and the
// file's bytes. It serves both for files put there before a run and, in system_case, for files
// expected afterwards.
struct input_file {
  std::string name;
  bytes content;
};

// Fields left out of a row are empty.
struct run_case {
  // The rows use designated initialisers, which C++ accepts only in declaration order. Moving a
  // member here means reordering the rows that name it.
  std::string name = {};
  std::vector<input_file> inputs = {};
  std::vector<std::string> args = {};
  // A row that leaves this out expects success.
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::string output_name = {};  // "" when no output file is expected
  // Compared only when output_name is set; bytes given here without a name would go unchecked.
  bytes output = {};
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter. Without
// it a failure would dump the raw bytes of the struct instead of the row's name.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

// Joins the scratch folder, with its run(), put(), got() and work, to a table row. GoogleTest
// builds a new fixture object for each row, so rows share no state through it.
class DiskstampRun : public Diskstamp, public testing::WithParamInterface<run_case> {};

// Writes the row's inputs, runs the program once, then compares exit status, both output streams
// as whole strings, the folder's listing and the output's bytes. The checks are EXPECTs, so one
// mismatch does not hide the others.
TEST_P(DiskstampRun, RunsEachOperationAsTabulated) {
  const run_case& c = GetParam();
  std::vector<std::string> expected_names;
  for (const input_file& f : c.inputs) {
    put(f.name, f.content);
    expected_names.push_back(f.name);
  }
  // The output may also be one of the inputs, as in an in-place run or when an old file has to
  // survive. "add in place" collects f.bin twice here, and the sort and unique below leave it
  // once. The sort has to come first, because unique only drops neighbours that are equal.
  if (!c.output_name.empty()) expected_names.push_back(c.output_name);
  std::sort(expected_names.begin(), expected_names.end());
  expected_names.erase(std::unique(expected_names.begin(), expected_names.end()),
                       expected_names.end());

  run_result r = run(c.args);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  EXPECT_EQ(expected_names, work.listing());  // nothing else written, no temporary left
  // With a failing status this shows that a file which was there before is untouched: "add with
  // three names" expects b.bin to hold its old stamped bytes, though it stood second on the
  // command line.
  if (!c.output_name.empty()) {
    EXPECT_EQ(c.output, got(c.output_name));
  }
}

// Builds the table for RunsEachOperationAsTabulated. The rows share a few byte strings and reports
// made first, so a change to the 100-byte sample or to its report reaches the rows built from
// them.
std::vector<run_case> run_cases() {
  const bytes data = data_100();
  const bytes stamped = stamped_100();
  // The same 100 bytes stamped as a program with autostart line 4096.
  bytes program_4096 = program_header_for(100, 4096, 100);
  // The data follows the header directly, with no gap, so the file is 128 + 100 = 228 bytes long.
  program_4096.insert(program_4096.end(), data.begin(), data.end());
  // The stamped file is 228 bytes, so growing it to 256 adds 28 bytes of 0xEE. Behind the header
  // there are then 128 bytes, of which the header counts 100. The -h rows expect 100, which tells
  // the header's length apart from the file's.
  bytes padded = stamped;
  padded.resize(256, 0xEE);
  const std::string usage = usage_text();
  // What standard output holds after a plain add of the sample as type 3 at start 4096. Rows with
  // other values spell their report out in full.
  const std::string added = "Adding header.\n" + report_100() + "Output file written.\n";

  // Some rows worked through: "check too big" starts at 256 with 257 bytes, so it ends at 513, 1
  // past the maximum of 512, and exits with 2. "check -h takes the header's length" leaves 36864 -
  // 4096 - 100 = 32668 bytes. A start of 70000 keeps its low 16 bits, 70000 - 65536 = 4464, and -1
  // becomes 65535. "forced remove without header" exits with 0 and still writes no file; as it
  // sets no output_name, a stray out.bin would fail the listing check.
  return {
      {.name = "no arguments", .args = {}, .status = 1, .out = usage},
      {.name = "-? only as a parameter",
       .args = {"-s", "-?"},
       .status = 1,
       .out = "User defined start address as 0 (&0000)\n" + usage,
       .err = "diskstamp: warning: -s \"-?\" is not a whole number; it is taken as 0 (&0000)\n"},
      // Shown for the switch, and not again for want of file names.
      {.name = "usage switch alone", .args = {"-?"}, .status = 0, .out = usage},
      {.name = "usage switch twice", .args = {"-?", "-?"}, .status = 0, .out = usage},
      {.name = "add by default",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", "out.bin"},
       .status = 0,
       .out = added,
       .err = code_without_start,
       .output_name = "out.bin",
       .output = stamped},
      {.name = "add with -a, names first",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", "out.bin", "-a"},
       .status = 0,
       .out = added,
       .err = code_without_start,
       .output_name = "out.bin",
       .output = stamped},
      {.name = "usage then add",
       .inputs = {{"in.bin", data}},
       .args = {"-?", "-a", "in.bin", "out.bin"},
       .status = 0,
       .out = usage + added,
       .err = code_without_start,
       .output_name = "out.bin",
       .output = stamped},
      {.name = "add in place",
       .inputs = {{"f.bin", data}},
       .args = {"f.bin", "f.bin"},
       .status = 0,
       .out = added,
       .err = code_without_start,
       .output_name = "f.bin",
       .output = stamped},
      {.name = "add over header",
       .inputs = {{"in.bin", stamped}},
       .args = {"in.bin", "out.bin"},
       .status = 1,
       .out = "PLUS3DOS header detected.\nAdding header.\n"
              "File seems to have an PLUS3DOS header already!\n",
       .err = already_stamped},
      {.name = "forced add in place",
       .inputs = {{"f.bin", stamped}},
       .args = {"-f", "f.bin", "f.bin"},
       .status = 0,
       .out = "PLUS3DOS header detected.\n" + added,
       .err = code_without_start,
       .output_name = "f.bin",
       .output = stamped},
      {.name = "remove",
       .inputs = {{"in.bin", stamped}},
       .args = {"-r", "in.bin", "out.bin"},
       .status = 0,
       .out = "PLUS3DOS header detected.\nRemoving header.\nLength of data to write: 100\n"
              "Output file written.\n",
       .output_name = "out.bin",
       .output = data},
      {.name = "remove with -h",
       .inputs = {{"in.bin", padded}},
       .args = {"-r", "-h", "in.bin", "out.bin"},
       .status = 0,
       .out = "PLUS3DOS header detected.\nRemoving header.\nUsing header length.\n"
              "Length of data to write: 100\nOutput file written.\n",
       .output_name = "out.bin",
       .output = data},
      {.name = "remove from a short file",
       .inputs = {{"in.bin", data}},
       .args = {"-r", "in.bin", "out.bin"},
       .status = 1,
       .out = "Removing header.\nThe input file is too small to have a PLUS3DOS header.\n"},
      {.name = "remove without header",
       .inputs = {{"in.bin", bytes(200, 1)}},
       .args = {"-r", "in.bin", "out.bin"},
       .status = 1,
       .out = "Removing header.\nThe input file does not have a PLUS3DOS header.\n"},
      {.name = "forced remove without header",
       .inputs = {{"in.bin", bytes(200, 1)}},
       .args = {"-r", "-f", "in.bin", "out.bin"},
       .status = 0,
       .out = "Removing header.\nThe input file does not have a PLUS3DOS header.\n"},
      {.name = "check too big",
       .inputs = {{"in.bin", bytes(257, 0)}},
       .args = {"-c", "&200", "-s", "&100", "in.bin"},
       .status = 2,
       .out = "User set Max address as 512 (&0200\"\nUser defined start address as 256 (&0100)\n"
              "Checking file length.\nStart of data to check: 256\nLength of data to check: 257\n"
              "Max address: 512\nFile is (1 bytes) too BIG!\n"},
      {.name = "check with two names",
       .inputs = {{"in.bin", data}},
       .args = {"-c", "1", "in.bin", "x"},
       .status = 1,
       .out = "User set Max address as 1 (&0001\"\n",
       .err = "Expected 1 file to be specified!\n"},
      // A glob that matched three files: none is read or written.
      {.name = "add with three names",
       .inputs = {{"a.bin", data}, {"b.bin", stamped}, {"c.bin", padded}},
       .args = {"-s", "32768", "a.bin", "b.bin", "c.bin"},
       .status = 1,
       .out = "User defined start address as 32768 (&8000)\n",
       .err = "Expected 2 files to be specified!\n",
       .output_name = "b.bin",
       .output = stamped},
      {.name = "remove with three names",
       .inputs = {{"a.bin", stamped}, {"b.bin", data}},
       .args = {"-r", "a.bin", "b.bin", "c.bin"},
       .status = 1,
       .err = "Expected 2 files to be specified!\n",
       .output_name = "b.bin",
       .output = data},
      {.name = "check with three names",
       .inputs = {{"in.bin", data}},
       .args = {"-c", "1", "in.bin", "x", "y"},
       .status = 1,
       .out = "User set Max address as 1 (&0001\"\n",
       .err = "Expected 1 file to be specified!\n"},
      {.name = "add with one name",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin"},
       .status = 1,
       .out = "",
       .err = "Expected 2 files to be specified!\n"},
      {.name = "switch error",
       .inputs = {{"in.bin", data}},
       .args = {"-x", "in.bin", "out.bin"},
       .status = 1,
       .out = "Option \"-x\" is not recognised!",
       .err = switch_help},
      {.name = "long help switch",
       .args = {"--help"},
       .status = 1,
       .out = "Option \"--help\" is not recognised!",
       .err = switch_help},
      {.name = "missing input",
       .args = {"none.bin", "out.bin"},
       .status = 1,
       .out = "Failed to open input file\n",
       .err = failure_line("none.bin", SYSTEM_ERROR(ENOENT, 2))},  // ERROR_FILE_NOT_FOUND
      {.name = "empty input, add",
       .inputs = {{"in.bin", {}}},
       .args = {"in.bin", "out.bin"},
       .status = 1,
       .out = "The input file is empty.\n"},
      {.name = "empty input, forced add keeps the old output",
       .inputs = {{"in.bin", {}}, {"out.bin", {'o', 'l', 'd'}}},
       .args = {"-f", "in.bin", "out.bin"},
       .status = 1,
       .out = "The input file is empty.\n",
       .output_name = "out.bin",
       .output = {'o', 'l', 'd'}},
      {.name = "empty input, remove",
       .inputs = {{"in.bin", {}}},
       .args = {"-r", "-f", "in.bin", "out.bin"},
       .status = 1,
       .out = "The input file is empty.\n"},
      {.name = "empty input, check",
       .inputs = {{"in.bin", {}}},
       .args = {"-c", "9", "in.bin"},
       .status = 1,
       .out = "User set Max address as 9 (&0009\"\nThe input file is empty.\n"},
      {.name = "check -h takes the header's length",
       .inputs = {{"in.bin", padded}},
       .args = {"-c", "&9000", "-h", "in.bin"},
       .status = 0,
       .out = "User set Max address as 36864 (&9000\"\nPLUS3DOS header detected.\n"
              "Checking file length.\nUsing header length.\nStart of data to check: 4096\n"
              "Length of data to check: 100\nMax address: 36864\n"
              "File is (32668 bytes) less than maximum.\n"},
      {.name = "check -h refuses a length past the file",
       .inputs = {{"in.bin", bytes(stamped.begin(), stamped.end() - 1)}},
       .args = {"-c", "&9000", "-h", "in.bin"},
       .status = 1,
       .out = "User set Max address as 36864 (&9000\"\nPLUS3DOS header detected.\n"
              "Checking file length.\nUsing header length.\n"
              "The header gives a file length of 228, more than the input file's 227 bytes.\n"},
      {.name = "add warns of a start address beyond 16 bits",
       .inputs = {{"in.bin", data}},
       .args = {"-s", "70000", "in.bin", "out.bin"},
       .status = 0,
       .out = "User defined start address as 70000 (&11170)\nAdding header.\n"
              "File type used: 3\nStart used: 70000 (&11170)\n"
              "Execution used: 4096 (&1000)\nLength used: 100 (&64)\nOutput file written.\n",
       .err = "diskstamp: warning: the start address 70000 is outside 0-65535; the header will "
              "hold 4464 (&1170)\n",
       .output_name = "out.bin",
       .output = stamped_at(4464)},
      {.name = "add warns of a negative start address",
       .inputs = {{"in.bin", data}},
       .args = {"-s", "-1", "in.bin", "out.bin"},
       .status = 0,
       .out = "User defined start address as -1 (&ffffffff)\nAdding header.\n"
              "File type used: 3\nStart used: -1 (&ffffffff)\n"
              "Execution used: 4096 (&1000)\nLength used: 100 (&64)\nOutput file written.\n",
       .err = "diskstamp: warning: the start address -1 is outside 0-65535; the header will "
              "hold 65535 (&ffff)\n",
       .output_name = "out.bin",
       .output = stamped_at(0xFFFF)},
      // data_100() read as a program: line 0x0508 says it is 3595 bytes long,
      // more than there are, so the variables offset is the whole length.
      {.name = "type 0 is basic",
       .inputs = {{"in.bin", data}},
       .args = {"-t", "0", "-s", "4096", "in.bin", "out.bin"},
       .status = 0,
       .out = "User defined type as \"basic\"\nUser defined start address as 4096 (&1000)\n"
              "Adding header.\nFile type used: 0\nStart used: 4096 (&1000)\n"
              "Execution used: 4096 (&1000)\nLength used: 100 (&64)\nOutput file written.\n",
       .output_name = "out.bin",
       .output = program_4096},
      {.name = "a program without -s",
       .inputs = {{"in.bin", data}},
       .args = {"-t", "basic", "in.bin", "out.bin"},
       .status = 0,
       .out = "User defined type as \"basic\"\nAdding header.\nFile type used: 0\n"
              "Start used: 4096 (&1000)\nExecution used: 4096 (&1000)\nLength used: 100 (&64)\n"
              "Output file written.\n",
       .err = "diskstamp: warning: no -s given: the program starts itself at line 4096 (-s LINE "
              "for another line, -s 32768 for none)\n",
       .output_name = "out.bin",
       .output = program_4096},
      {.name = "check without -s warns of nothing",
       .inputs = {{"in.bin", stamped}},
       .args = {"-c", "&9000", "in.bin"},
       .status = 0,
       .out = "User set Max address as 36864 (&9000\"\nPLUS3DOS header detected.\n"
              "Checking file length.\nStart of data to check: 4096\n"
              "Length of data to check: 100\nMax address: 36864\n"
              "File is (32668 bytes) less than maximum.\n"},
      {.name = "type 3 is binary",
       .inputs = {{"in.bin", data}},
       .args = {"-t", "basic", "-t", "3", "-s", "4096", "in.bin", "out.bin"},
       .status = 0,
       .out = "User defined type as \"basic\"\nUser defined type as \"binary\"\n"
              "User defined start address as 4096 (&1000)\n" +
              added,
       .output_name = "out.bin",
       .output = stamped},
      {.name = "unknown type in a check",
       .inputs = {{"in.bin", stamped}},
       .args = {"-t", "2", "-c", "&9000", "in.bin"},
       .status = 0,
       .out = "User set Max address as 36864 (&9000\"\nPLUS3DOS header detected.\n"
              "Checking file length.\nStart of data to check: 4096\n"
              "Length of data to check: 100\nMax address: 36864\n"
              "File is (32668 bytes) less than maximum.\n",
       .err = "diskstamp: warning: unknown file type \"2\" (binary or basic, 3 or 0); the "
              "type stays binary\n"},
      {.name = "check without header or start",
       .inputs = {{"in.bin", data}},
       .args = {"-c", "&c000", "in.bin"},
       .status = 1,
       .out = "User set Max address as 49152 (&c000\"\nChecking file length.\n"
              "Start address not set and file doesn't have header!\n"},
      {.name = "empty output name",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", ""},
       .status = 1,
       .out = "Adding header.\nFailed to open output file.\n",
       .err = failure_line("", SYSTEM_ERROR(ENOENT, 2))},  // ERROR_FILE_NOT_FOUND
      {.name = "output folder missing",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", "no/out.bin"},
       .status = 1,
       .out = "Adding header.\nFailed to open output file.\n",
       .err = failure_line("no/out.bin", SYSTEM_ERROR(ENOENT, 3))},  // ERROR_PATH_NOT_FOUND
  };
}

// GoogleTest takes only letters, digits and underscores in parameter names and refuses duplicates.
// The rows' names are free text, so they rely on case_name() to make them fit and must still
// differ afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, DiskstampRun, testing::ValuesIn(run_cases()), case_name());

// Names and files as each system has them: the null device, names in other
// scripts, a file that may not be replaced, and on Windows the path forms and
// locks of its own. In `args`, {dir} stands for the scratch folder's full path
// with the system's separators (on Windows a drive letter and backslashes).
struct system_case {
  std::string name;
  // A parent has to stand before the folder inside it, since the test makes them one by one in
  // this order.
  std::vector<std::string> folders = {};  // made first, in order
  std::vector<input_file> inputs = {};
  std::string read_only = {};  // made read-only before the run
#ifdef _WIN32
  // The member exists on Windows alone, so a row that sets it must sit inside the same #ifdef, or
  // the other builds do not compile.
  std::string held = {};  // held open without any sharing during the run
#endif
  std::vector<std::string> args = {};
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::vector<input_file> after = {};  // every file there afterwards, with its bytes
};

void PrintTo(const system_case& c, std::ostream* os) { *os << c.name; }

// A fixture of its own, because its rows carry folders, file locks and a full list of remaining
// files that run_case has no place for.
class DiskstampSystem : public Diskstamp, public testing::WithParamInterface<system_case> {};

// Prepares folders, files and permissions, fills {dir} into the arguments, runs the program, and
// compares status, both streams, the folder's listing and the bytes of the files in `after`. The
// preparation uses ASSERTs: a run on a half-made setup would say nothing about the program.
TEST_P(DiskstampSystem, HandlesTheSystemsNamesAndFiles) {
  const system_case& c = GetParam();
  test_support::run_options options;
#ifndef _WIN32
  // diskstamp asks the system whether it may write; the answer to root is
  // yes, so as root the run is another user's, in a folder all may write.
  if (!c.read_only.empty() && geteuid() == 0) {
    // The other user must be able to create files in the folder; otherwise the refusal could come
    // from the folder's permissions and not from the read-only file the row is about.
    ASSERT_EQ(0, chmod(work.path().c_str(), 0777));
    options.run_as_uid = 65534;
    options.run_as_gid = 65534;
  }
#endif
  // Folders come before inputs, because an input such as 目录/数据.bin lies inside one.
  for (const std::string& f : c.folders) ASSERT_TRUE(test_support::make_folder(path(f))) << f;
  for (const input_file& f : c.inputs) put(f.name, f.content);
  // This has to follow put(), which still needs to write the file's old content.
  if (!c.read_only.empty()) {
    ASSERT_TRUE(test_support::make_read_only(path(c.read_only)));
  }
  // The arguments are to hold the path as Windows writes it, so forward slashes are turned into
  // backslashes there. Elsewhere the path goes in unchanged.
  std::string dir = work.path();
#ifdef _WIN32
  std::replace(dir.begin(), dir.end(), '/', '\\');
#endif
  // A copy, because the parameter is const and shared with the table.
  std::vector<std::string> args = c.args;
  // The placeholder counts only at the start of an argument, and 5 is the length of "{dir}".
  // "{dir}/out.bin" becomes the scratch folder's path followed by "/out.bin"; arguments without it
  // pass through as they are.
  for (std::string& a : args)
    if (a.rfind("{dir}", 0) == 0) a.replace(0, 5, dir);

  // Declared outside the block so that it outlives the hold. The hold must be gone before the
  // files are read back below, since a file held without sharing cannot be opened by anyone else,
  // this test included.
  run_result r;
  {
#ifdef _WIN32
    // Stays empty for rows that hold nothing. Otherwise it keeps the file locked until the end of
    // the block, which covers the whole run.
    std::unique_ptr<test_support::exclusive_hold> hold;
    if (!c.held.empty()) {
      hold = std::make_unique<test_support::exclusive_hold>(path(c.held));
      // Without the lock in place the program would succeed, and the row would then fail for a
      // misleading reason, so the test stops here instead.
      ASSERT_TRUE(hold->held()) << c.held;
    }
#endif
    r = run(args, options);
  }
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  // The listing shows the top level alone, so the expected names are the folders and the first
  // part of each remaining file's name: "sub/out.bin" gives "sub". For a name without '/', find()
  // returns npos and substr() keeps the whole of it. Two files in one folder give the same name
  // twice, which unique removes after the sort.
  std::vector<std::string> names = c.folders;
  for (const input_file& f : c.after) names.push_back(f.name.substr(0, f.name.find('/')));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names, work.listing());  // nothing else written, no temporary left
  for (const input_file& f : c.after) EXPECT_EQ(f.content, got(f.name)) << f.name;
}

// Builds the rows for every system, then appends the Windows ones in a Windows build.
std::vector<system_case> system_cases() {
  const bytes data = data_100();
  const bytes stamped = stamped_100();
  // Stands for an output file from before the run. Its three bytes are unlike both the sample and
  // its stamped form, so any write to the file shows.
  const bytes old = {'o', 'l', 'd'};
  const std::string added = "Adding header.\n" + report_100() + "Output file written.\n";
  const std::string removed =
      "PLUS3DOS header detected.\nRemoving header.\nLength of data to write: 100\n"
      "Output file written.\n";
  // The operation is announced before the output is opened, which is why a refused output still
  // leaves "Adding header." on standard output.
  const std::string refused = "Adding header.\nFailed to open output file.\n";
  // Since `after` is the full list, a row names its inputs there again, even when they are merely
  // left alone. The null device row lists just in.bin: the device takes the bytes and no file
  // appears. In the folder row "sub" comes from `folders`, so it needs no entry in `after`.
  std::vector<system_case> cases = {
      {.name = "folder as output refused",
       .folders = {"sub"},
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", "sub"},
       .status = 1,
       .out = refused,
       .err = failure_line("sub", SYSTEM_ERROR(EISDIR, 5)),  // ERROR_ACCESS_DENIED
       .after = {{"in.bin", data}}},
      {.name = "null device as output",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", test_support::null_device},
       .out = added,
       .err = code_without_start,
       .after = {{"in.bin", data}}},
      {.name = "Cyrillic names",
       .inputs = {{"данные.bin", data}},
       .args = {"данные.bin", "вывод.bin"},
       .out = added,
       .err = code_without_start,
       .after = {{"данные.bin", data}, {"вывод.bin", stamped}}},
      {.name = "CJK names in a CJK folder",
       .folders = {"目录"},
       .inputs = {{"目录/数据.bin", stamped}},
       .args = {"-r", "目录/数据.bin", "目录/输出.bin"},
       .out = removed,
       .after = {{"目录/数据.bin", stamped}, {"目录/输出.bin", data}}},
      {.name = "Cyrillic name in place",
       .inputs = {{"файл.bin", data}},
       .args = {"файл.bin", "файл.bin"},
       .out = added,
       .err = code_without_start,
       .after = {{"файл.bin", stamped}}},
      {.name = "CJK name removed in place",
       .inputs = {{"文件.bin", stamped}},
       .args = {"-r", "文件.bin", "文件.bin"},
       .out = removed,
       .after = {{"文件.bin", data}}},
      {.name = "read-only output refused and kept",
       .inputs = {{"in.bin", data}, {"out.bin", old}},
       .read_only = "out.bin",
       .args = {"in.bin", "out.bin"},
       .status = 1,
       .out = refused,
       .err = failure_line("out.bin", SYSTEM_ERROR(EACCES, 5)),  // ERROR_ACCESS_DENIED
       .after = {{"in.bin", data}, {"out.bin", old}}},
      {.name = "full paths",
       .inputs = {{"in.bin", data}},
       .args = {"{dir}/in.bin", "{dir}/out.bin"},
       .out = added,
       .err = code_without_start,
       .after = {{"in.bin", data}, {"out.bin", stamped}}},
  };
#ifdef _WIN32
  // Path forms and locks that mean something else, or nothing, on other systems. In "in place by a
  // name in another case" the file is opened as HELLO.BIN but must stay listed as hello.bin, so
  // rewriting it must keep the name it had.
  const std::vector<system_case> windows = {
      {.name = "backslashes and a drive letter in place",
       .inputs = {{"f.bin", data}},
       .args = {"{dir}\\f.bin", "{dir}\\f.bin"},
       .out = added,
       .err = code_without_start,
       .after = {{"f.bin", stamped}}},
      {.name = "in place by a name in another case",
       .inputs = {{"hello.bin", stamped}},
       .args = {"-r", "hello.bin", "HELLO.BIN"},
       .out = removed,
       .err = "diskstamp: note: HELLO.BIN is the input file hello.bin itself; it is rewritten in "
              "place\n",
       .after = {{"hello.bin", data}}},
      {.name = "relative backslashed paths",
       .folders = {"sub"},
       .inputs = {{"sub/in.bin", data}},
       .args = {"sub\\in.bin", "sub\\out.bin"},
       .out = added,
       .err = code_without_start,
       .after = {{"sub/in.bin", data}, {"sub/out.bin", stamped}}},
      // As the system's own programs take it.
      {.name = "slash question shows the usage screen once", .args = {"/?"}, .out = usage_text()},
      {.name = "NUL in another case as output",
       .inputs = {{"in.bin", data}},
       .args = {"in.bin", "nul"},
       .out = added,
       .err = code_without_start,
       .after = {{"in.bin", data}}},
      {.name = "output held open without sharing refused and kept",
       .inputs = {{"in.bin", data}, {"out.bin", old}},
       .held = "out.bin",
       .args = {"in.bin", "out.bin"},
       .status = 1,
       .out = refused,
       .err = failure_line("out.bin", 32),  // ERROR_SHARING_VIOLATION
       .after = {{"in.bin", data}, {"out.bin", old}}},
      {.name = "input held open without sharing refused",
       .inputs = {{"in.bin", data}},
       .held = "in.bin",
       .args = {"in.bin", "out.bin"},
       .status = 1,
       .out = "Failed to open input file\n",
       .err = failure_line("in.bin", 32),  // ERROR_SHARING_VIOLATION
       .after = {{"in.bin", data}}},
  };
  // Appended, so these rows run through the same test body as the common ones.
  cases.insert(cases.end(), windows.begin(), windows.end());
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskstampSystem, testing::ValuesIn(system_cases()), case_name());

// Uses a device that accepts an open and then fails writes with ENOSPC, which reaches the write
// failure without filling a disk.
TEST_F(Diskstamp, ReportsWriteFailureOnFullDevice) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the lines below are compiled but not run.
  GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
  put("in.bin", data_100());
  run_result r = run({"in.bin", "/dev/full"});
  EXPECT_EQ(1, r.status);
  // The report of type, start and length comes out before the failure, and "Output file written."
  // must not follow it.
  EXPECT_EQ("Adding header.\n" + report_100() + "Failed to write output file.\n", r.out);

  // The missing -s is warned of before the write is tried, so that warning precedes the failure
  // line.
  EXPECT_EQ(code_without_start + failure_line("/dev/full", ENOSPC), r.err);

  // The counterpart: the same input to a device that takes the bytes succeeds, so the failure
  // above comes from the full device and not from writing to a device as such.
  r = run({"in.bin", "/dev/null"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Adding header.\n" + report_100() + "Output file written.\n", r.out);
}

// Makes the write fail partway through an in-place add and checks that the file still has its old
// bytes. Here input and output are one file, so writing straight over it would lose the only copy.
TEST_F(Diskstamp, FailedInPlaceRunKeepsOriginal) {
  // The data alone is 4096 bytes and would just fit; with the header the output needs 128 + 4096 =
  // 4224.
  const run_options limited = {.file_size_limit = 4096};  // header + data cannot fit
  // unsupported() gives the reason why this system or build cannot set the limit, or an empty
  // string when it can.
  if (const std::string why = test_support::unsupported(limited); !why.empty()) GTEST_SKIP() << why;
  bytes original(4096, 0x5A);
  put("f.bin", original);
  // On POSIX systems a write past the file size limit raises SIGXFSZ, which ends a process that
  // neither ignores nor handles it. Exit status 1 and the EFBIG text below therefore also show
  // that the program lived to report the error.
  run_result r = run({"f.bin", "f.bin"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Failed to write output file.\n")) << r.out;
  EXPECT_EQ(code_without_start + failure_line("f.bin", EFBIG), r.err);
  EXPECT_EQ(std::string::npos, r.out.find("Output file written."));
  EXPECT_EQ(original, got("f.bin"));
  // A temporary left behind by the failed run would show up here.
  EXPECT_EQ(std::vector<std::string>{"f.bin"}, work.listing());
}

// Inputs that open or exist but have no usable whole content: folders, devices, pipes and a file
// that is too long. They must be refused with a message and leave no output file.
TEST_F(Diskstamp, RefusesInputsThatCannotBeReadWhole) {
  ASSERT_TRUE(test_support::make_folder(path("dir")));
  // 2147483648 bytes, one more than a signed 32-bit integer holds. The file is sparse, so it takes
  // next to no space on file systems that support that.
  put_sparse("huge.bin", 1LL << 31);

  struct refusal_case {
    std::vector<std::string> args;
    const char* out;
    // Empty for the oversized file, whose message on standard output is all there is.
    std::string err = {};
  };
  const std::string folder = failure_line("dir", "a folder, not a file");
  std::vector<refusal_case> cases = {
      {{"dir", "out.bin"}, "Failed to read input file.\n", folder},
      {{"-r", "dir", "out.bin"}, "Failed to read input file.\n", folder},
      {{test_support::null_device, "out.bin"},
       "Failed to read input file.\n",
       failure_line(test_support::null_device, "not a regular file")},
      {{"huge.bin", "out.bin"}, "Input file is too large.\n"},
      {{"-c", "0", "huge.bin"}, "User set Max address as 0 (&0000\"\nInput file is too large.\n"},
  };
  // What the folder holds after the runs. out.bin is absent, as no case may create it.
  std::vector<std::string> left = {"dir", "huge.bin"};
#ifndef _WIN32
  // Windows has neither FIFOs in the file system nor a /dev/stdin.
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
  // Opening a FIFO for reading normally waits until a writer comes, and none does here. The
  // expected message can thus only appear if the program does not get stuck on that open.
  cases.push_back({{"fifo", "out.bin"},
                   "Failed to read input file.\n",
                   failure_line("fifo", "a FIFO, not a regular file")});
  cases.push_back({{"/dev/stdin", "out.bin"},
                   "Failed to read input file.\n",
                   failure_line("/dev/stdin", "a FIFO, not a regular file")});
  // Replaced as a whole to keep the order sorted, because the comparison with the listing depends
  // on order.
  left = {"dir", "fifo", "huge.bin"};
#endif
  // The cases share one folder, which works because a refused run leaves nothing behind. The trace
  // reads args[1], so a case needs at least two arguments.
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Standard input a pipe holding a few bytes: /dev/stdin is then no regular file.
    run_result r = run(c.args, {.feed_stdin = true, .stdin_bytes = {'a', 'b', 'c'}});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ(left, work.listing());
}

// The data is copied in pieces: an input far larger than the address space
// the run may use still goes through, whole.
TEST_F(Diskstamp, CopiesInputLargerThanItsAddressSpace) {
#if defined(TEST_SUPPORT_UNDER_ASAN)
  // AddressSanitizer reserves a very large range of addresses for its shadow memory, so a
  // sanitized program could not even start under the limit.
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit allows";
#else
  // 64 MiB of address space against an input of 512 MiB: a program that read or mapped the file
  // whole would fail.
  const run_options limited = {.address_limit = 64LL << 20, .output_limit = -1};
  if (const std::string why = test_support::unsupported(limited); !why.empty()) GTEST_SKIP() << why;
  put_sparse("big.bin", 512LL << 20);
  run_result r = run({"big.bin", "out.bin"}, limited);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Output file written.\n")) << r.out;
  // 536870912 bytes of data and the 128-byte header make 536871040. The size alone is checked
  // here; the Copy tests compare bytes, on smaller inputs.
  EXPECT_EQ((512ULL << 20) + 128,
            std::filesystem::file_size(test_support::fs_path(path("out.bin"))));
  EXPECT_EQ((std::vector<std::string>{"big.bin", "out.bin"}), work.listing());
#endif
}

#ifndef _WIN32
// The permission bits with setuid, setgid and sticky, without the file type. A failed stat gives
// 0, which no row expects, so a missing output fails the comparison.
mode_t mode_of(const std::string& p) {
  struct stat info;
  return stat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
#endif

// One combination of an earlier output file's mode and the umask of the run, with the mode the
// output must have afterwards.
struct mode_case {
  std::string name;
  mode_t existing;  // 0: no output file yet
  mode_t umask_value;
  mode_t expected;
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

class DiskstampMode : public Diskstamp, public testing::WithParamInterface<mode_case> {};

// A new output gets the usual 0666 less the umask, while a replaced one keeps the mode it had. A
// program that writes a new file and moves it into place has to carry the old mode over for the
// second part to hold.
TEST_P(DiskstampMode, OutputPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits or umask";
#else
  const mode_case& c = GetParam();
  put("in.bin", data_100());
  // chmod sets the mode exactly, whatever umask the test itself runs under. The old content is 10
  // bytes of 1, so the final comparison also shows that the file was really replaced.
  if (c.existing != 0) {
    put("out.bin", bytes(10, 1));
    ASSERT_EQ(0, chmod(path("out.bin").c_str(), c.existing));
  }
  EXPECT_EQ(0, run({"in.bin", "out.bin"}, {.umask_value = static_cast<int>(c.umask_value)}).status);
  EXPECT_EQ(c.expected, mode_of(path("out.bin")));
  EXPECT_EQ(stamped_100(), got("out.bin"));
#endif
}

// Octal throughout: 0666 less 022 is 0644, and less 077 it is 0600. The rows with an existing file
// are chosen so that a wrongly applied umask shows: 0755 under 077 would turn into 0700.
const mode_case mode_cases[] = {
    {"new, umask 022", 0, 022, 0644},
    {"new, umask 077", 0, 077, 0600},
    {"new, umask 0", 0, 0, 0666},
    {"existing 0640 kept", 0640, 022, 0640},
    {"existing 0755 kept", 0755, 077, 0755},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiskstampMode, testing::ValuesIn(mode_cases), case_name());

// A link to a file has that file replaced and stays a link; a dangling link
// is refused, as cp refuses to write through one, and nothing is created.
TEST_F(Diskstamp, WritesThroughSymbolicLinkToAFile) {
  put("in.bin", data_100());
  // Three zero bytes, so the check of real.bin below can only pass if the run wrote through the
  // link.
  put("real.bin", bytes(3, 0));
  ASSERT_TRUE(test_support::make_folder(path("sub")));
  // A relative link target counts from the link's own folder, so from sub/ it leads to real.bin in
  // the scratch folder. The program runs one level higher; reading "../real.bin" from there would
  // lead out of the scratch folder.
  std::string why = test_support::make_symbolic_link("../real.bin", path("sub/link.bin"));
  // The helper returns the reason when no link could be made, for instance on Windows without the
  // right to create one. That says nothing about the program, so the test is skipped.
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(0, run({"in.bin", "sub/link.bin"}).status);
#ifndef _WIN32
  struct stat info;
  // lstat looks at the link itself, where stat would follow it and report the regular file behind
  // it in either case.
  ASSERT_EQ(0, lstat(path("sub/link.bin").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
#endif
  // Read by its own name and not through the link, so a file put in the link's place would not
  // satisfy this.
  EXPECT_EQ(stamped_100(), got("real.bin"));
  EXPECT_EQ((std::vector<std::string>{"in.bin", "real.bin", "sub"}), work.listing());
}

TEST_F(Diskstamp, RefusesDanglingSymbolicLink) {
  put("in.bin", data_100());
  put("real.bin", bytes(3, 0));
  ASSERT_TRUE(test_support::make_folder(path("sub")));
  std::string why = test_support::make_symbolic_link("../real.bin", path("sub/link.bin"));
  if (!why.empty()) GTEST_SKIP() << why;
  // The target was there while the link was made and goes away now, which leaves the link pointing
  // nowhere.
  ASSERT_TRUE(std::filesystem::remove(test_support::fs_path(path("real.bin"))));
  run_result r = run({"in.bin", "sub/link.bin"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Adding header.\nFailed to open output file.\n", r.out);
  // real.bin must be missing: opening the output with plain creation would have followed the link
  // and made it.
  EXPECT_EQ((std::vector<std::string>{"in.bin", "sub"}), work.listing());
  // Still the link (Wine shows none that leads nowhere): the file it leads to
  // is read through it once it is there.
  put("real.bin", bytes(3, 7));
  // Had the run put a file in the link's place, this would read that file's content and not the
  // three bytes just written to real.bin.
  EXPECT_EQ(bytes(3, 7), got("sub/link.bin"));
}

// The header's length field keeps 16 bits; the run says so and goes on.
TEST_F(Diskstamp, WarnsOfDataBeyondSixteenBits) {
  // 70000 is over 65535, so the length field keeps 70000 - 65536 = 4464, which is &1170.
  bytes data(70000, 0x42);
  put("in.bin", data);
  run_result r = run({"in.bin", "out.bin"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(code_without_start +
                "diskstamp: warning: the data is 70000 bytes, more than the header's 16-bit "
                "length field holds; it will hold 4464 (&1170)\n",
            r.err);
  // The report gives the true length, not the cut one, and the run still ends as a success.
  EXPECT_NE(std::string::npos, r.out.find("Length used: 70000 (&11170)\nOutput file written.\n"));
  bytes file = got("out.bin");
  ASSERT_EQ(128u + data.size(), file.size());
  // Bytes 11 to 14 hold the length of the whole file in 32 bits, so 128 + 70000 = 70128 fits there
  // uncut. Only the 16-bit data length at byte 16 is shortened.
  EXPECT_EQ(70128u, test_support::get_le32(&file[11]));
  EXPECT_EQ(4464u, test_support::get_le16(&file[16]));
  // The field is what gets cut, never the data: the 70000 bytes follow the header whole.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 128));
}

// A line on standard error goes out only once everything printed before it on
// standard output has, on every system (on Windows through the relay that
// passes standard output on in blocks): a log of both streams (`> log 2>&1`)
// reads in the order of the run. With nothing on standard error the report
// still leaves in one write at the end, so a reader that stops after the
// first byte (`| head -c 1`) fails no write.
const std::string BOTH_WARNINGS =
    "diskstamp: warning: the data is 70000 bytes, more than the header's 16-bit length field "
    "holds; it will hold 4464 (&1170)\n"
    "diskstamp: warning: the start address 70000 is outside 0-65535; the header will hold 4464 "
    "(&1170)\n";

// Sends both streams to one place and compares the whole text, so a line that comes out too early
// or too late fails, even when each stream alone would be right.
TEST_F(Diskstamp, CombinedLogReadsInTheOrderOfTheRun) {
  put("big.bin", bytes(70000, 0x42));
  put("in.bin", data_100());
  put("stamped.bin", stamped_100());
  const std::string start = "User defined start address as 32768 (&8000)\n";
  // In the first case the warnings must fall between the "Length used" line and "Output file
  // written."; a report held back to the end of the run would put them first. Every case gives -s,
  // so the warning about a missing start address stays out of the logs.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string log;
  } cases[] = {
      {{"-s", "70000", "big.bin", "out.bin"},
       0,
       "User defined start address as 70000 (&11170)\nAdding header.\nFile type used: 3\nStart "
       "used: 70000 (&11170)\nExecution used: 4096 (&1000)\nLength used: 70000 (&11170)\n" +
           BOTH_WARNINGS + "Output file written.\n"},
      {{"-s", "32768", "in.bin"}, 1, start + "Expected 2 files to be specified!\n"},
      {{"-s", "32768", "-x", "in.bin"},
       1,
       start + "Option \"-x\" is not recognised!" + switch_help},
      {{"-s", "32768", "stamped.bin", "out.bin"},
       1,
       start +
           "PLUS3DOS header detected.\nAdding header.\n"
           "File seems to have an PLUS3DOS header already!\n" +
           already_stamped},
      {{"-s", "32768", "none.bin", "out.bin"},
       1,
       start + "Failed to open input file\n" +
           failure_line("none.bin", SYSTEM_ERROR(ENOENT, 2))},  // ERROR_FILE_NOT_FOUND
  };
  for (const auto& c : cases) {
    // The third argument differs from case to case, which is enough to tell them apart; a new case
    // needs at least three arguments.
    SCOPED_TRACE(c.args[2]);
    // With the streams joined, r.out holds the complete log.
    run_result r = run(c.args, {.stderr_to_stdout = true});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.log, r.out);
  }
}

TEST_F(Diskstamp, ReaderThatStopsEarlyFailsNoWrite) {
  put("in.bin", data_100());
  // Giving -s matters twice: it keeps standard error empty, so nothing forces the report out
  // early, and it makes "User defined start address" the first line, whose first byte is the "U"
  // expected below.
  run_result r = run({"-s", "4096", "in.bin", "out.bin"}, {.stdout_pipe = true, .output_limit = 1});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("U", r.out);
  EXPECT_EQ("", r.err);
  // The output file must be complete although the reader took a single byte of the report.
  EXPECT_EQ(stamped_100(), got("out.bin"));
}

// The same refusal as in the table, here with -a spelled out. The folder must survive: the listing
// still has "out" and no temporary beside it.
TEST_F(Diskstamp, RefusesDirectoryAsOutput) {
  put("in.bin", data_100());
  ASSERT_TRUE(test_support::make_folder(path("out")));
  run_result r = run({"-a", "in.bin", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Adding header.\nFailed to open output file.\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out"}), work.listing());
}

// pasmo writes +3DOS files on its own: diskstamp must read them and agree on the layout.
TEST_F(Diskstamp, AgreesWithPasmoHeaders) {
  // A missing assembler skips the comparison instead of failing it, so the suite does not depend
  // on pasmo.
  if (!test_support::peer_installed("pasmo")) GTEST_SKIP() << "pasmo not installed";
  // Assembles to 12 bytes: 2 for ld, 3 for call, 1 for ret and 6 for the text with its zero. The
  // origin, 32768, is the load address expected in the header.
  ASSERT_TRUE(test_support::write_text(
      path("p.asm"), "\torg 32768\n\tld a,2\n\tcall 5633\n\tret\n\tdefb \"HELLO\",0\n"));
  // One source assembled twice: p.bin is the bare code and p3.bin the same code behind pasmo's own
  // header.
  const std::pair<const char*, const char*> assemblies[] = {{"--bin", "p.bin"},
                                                            {"--plus3dos", "p3.bin"}};
  for (const auto& [format, target] : assemblies) {
    const run_result assembled =
        test_support::run_program("pasmo", {format, "p.asm", target}, {.folder = work.path()});
    ASSERT_EQ(0, assembled.status) << format << ": " << assembled.out << assembled.err;
  }
  bytes code = got("p.bin");
  bytes theirs = got("p3.bin");
  // At least, not exactly, because of the padding after the code.
  ASSERT_GE(theirs.size(), 128 + code.size());

  // pasmo pads to whole 128-byte records, so only the header's length gives the code back.
  run_result r = run({"-r", "-h", "p3.bin", "back.bin"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(code, got("back.bin"));

  // The maximum is 32768 + 12 = 32780, exactly where the code ends, so this also pins the border:
  // 0 bytes to spare still passes. The padding would push the end past it if -h did not take the
  // header's length. The switch stands after the file name, where it must work as well.
  r = run({"-c", std::to_string(32768 + code.size()), "p3.bin", "-h"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Start of data to check: 32768\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("File is (0 bytes) less than maximum.\n")) << r.out;

  // Same header as pasmo's but for bytes 9 and 10 (pasmo has 01 00); swapped, they
  // leave the checksum as it was.
  ASSERT_EQ(0, run({"-s", "32768", "p.bin", "mine.bin"}).status);
  bytes mine = got("mine.bin");
  // Exact this time, as diskstamp adds no padding.
  ASSERT_EQ(128 + code.size(), mine.size());
  // Compares the header byte by byte, so a failure names the offset. Byte 127, the checksum, is
  // included: it is a sum, which does not depend on the order of the bytes added.
  for (size_t i = 0; i < 128; i++) {
    if (i == 9 || i == 10) continue;
    EXPECT_EQ(theirs[i], mine[i]) << "header byte " << i;
  }
  EXPECT_TRUE(std::equal(code.begin(), code.end(), mine.begin() + 128));
}

// zmakebas tokenises BASIC and writes a tape file whose header block gives
// what +3 BASIC loads a program by: type, length, autostart line and
// variables offset, the same fields as bytes 15-21 of a +3DOS header.
TEST_F(Diskstamp, AgreesWithZmakebasOnPrograms) {
  // As with pasmo, the comparison is skipped where the tool is not installed.
  if (!test_support::peer_installed("zmakebas")) GTEST_SKIP() << "zmakebas not installed";
  struct program_case {
    const char* name;
    const char* text;
    const char* line;  // the autostart line
  };
  // Kept in a named variable because the table stores a bare pointer into it; a temporary would be
  // gone before the loop reads it. With 300 characters the line's length needs both bytes of its
  // length field.
  const std::string long_rem = "10 REM " + std::string(300, 'x') + "\n";
  // "late start" begins at its second line, 9999, so a stamp that took the first line of the
  // program in place of the one given would show.
  const program_case cases[] = {
      {"loop", "10 PRINT \"HELLO\"\n20 GOTO 10\n", "10"},
      {"loader", "10 CLEAR 32767\n20 LOAD \"GAME.BIN\" CODE\n30 RANDOMIZE USR 32768\n", "10"},
      {"late start", "100 FOR i=1 TO 10: PRINT i: NEXT i\n9999 STOP\n", "9999"},
      {"a line over 255 bytes", long_rem.c_str(), "10"},
  };
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test_support::write_text(path("prog.bas"), c.text));
    // One program in three forms: the bare tokenised bytes for diskstamp to stamp, a tape file
    // with an autostart line, and one without. The tapes supply the expected header fields.
    const std::vector<std::vector<std::string>> tokenisings = {
        {"-r", "-o", "prog.bin", "prog.bas"},
        {"-a", c.line, "-o", "auto.tap", "prog.bas"},
        {"-o", "none.tap", "prog.bas"}};
    for (const std::vector<std::string>& args : tokenisings) {
      const run_result made = test_support::run_program("zmakebas", args, {.folder = work.path()});
      ASSERT_EQ(0, made.status) << made.out << made.err;
    }
    // Both with and without autostart (zmakebas writes 32768 for none).
    const std::pair<std::string, std::string> stampings[] = {{c.line, "auto.tap"},
                                                             {"32768", "none.tap"}};
    // The same prog.bin is stamped once for each tape. From the second round on PROG already
    // exists and is replaced, so its bytes are read afresh after each run.
    for (const auto& [line, tape_name] : stampings) {
      SCOPED_TRACE(tape_name);
      const run_result r = run({"-t", "basic", "-s", line, "prog.bin", "PROG"});
      ASSERT_EQ(0, r.status) << r.out << r.err;
      const bytes mine = got("PROG");
      const bytes tape = got(tape_name);
      // The first tape block: its length (19), the header flag 0, the type,
      // a 10-character name, then length, autostart line and variables offset.
      ASSERT_GE(tape.size(), 21u);
      // 19 bytes are the flag, the 17 bytes of the header and a checksum. Checking this and the
      // flag first makes sure that the fixed offsets below point into a header block.
      ASSERT_EQ(19u, test_support::get_le16(&tape[0]));
      ASSERT_EQ(0, tape[2]);
      ASSERT_GE(mine.size(), 128u);
      EXPECT_EQ(tape[3], mine[15]);
      // Tape bytes 14 to 19 are three 16-bit fields: length, autostart line and variables offset.
      // They start there because the block length takes 2 bytes, the flag and the type 1 each and
      // the name 10. In the +3DOS header the same three fields lie at 16 to 21, in the same order,
      // so they can be compared as one run.
      EXPECT_EQ(bytes(tape.begin() + 14, tape.begin() + 20),
                bytes(mine.begin() + 16, mine.begin() + 22));
      // The first byte after the copied fields must stay zero.
      EXPECT_EQ(0, mine[22]);
    }
  }
}

}  // namespace
