// The docs as a reader pastes them: the command blocks of the README and of
// the manual pages' examples hold commands only and parse as shell; the
// blocks the README marks `<!-- runs: NAME -->` run as written in a scratch
// copy of the tree, under bash and under an interactive zsh, and every
// command in them succeeds; the manual page's Makefile, as `man` shows it,
// runs in make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wav_writer.h"

namespace {

namespace fs = std::filesystem;
using test_support::bytes;
using test_support::run_program;
using test_support::run_result;
using test_support::scratch_folder;

const std::string source_dir = SOURCE_DIR;
const std::string readme_path = source_dir + "/README.md";
const std::vector<std::string> manual_pages = {source_dir + "/diskstamp/diskstamp.1",
                                               source_dir + "/psg/wavpour/wavpour.1"};

// A fenced block of the README or an example of a manual page.
struct doc_block {
  std::string where;   // "README.md:LINE" or "PAGE:LINE", the block's first line
  bool commands;       // shell commands, as a reader pastes them
  std::string marker;  // "runs: NAME" or "file: NAME" from the comment just before it, or ""
  std::vector<std::string> lines = {};

  std::string text() const {
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A marker comment is a line of its own directly in front of the block.
std::string readme_marker(const std::string& line) {
  if (!line.starts_with("<!-- ") || !line.ends_with(" -->") || line.size() < 9) return "";
  const std::string inside = line.substr(5, line.size() - 9);
  return inside.starts_with("runs: ") || inside.starts_with("file: ") ? inside : "";
}

// The README's ``` blocks; a block is commands when its fence says sh, bash
// or shell.
std::vector<doc_block> readme_blocks() {
  const std::vector<std::string> lines = lines_of(test_support::read_text(readme_path));
  std::vector<doc_block> blocks;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind("```", 0) != 0) continue;
    const std::string language = lines[i].substr(3);
    doc_block block{.where = "README.md:" + std::to_string(i + 2),
                    .commands = language == "sh" || language == "bash" || language == "shell",
                    .marker = i > 0 ? readme_marker(lines[i - 1]) : ""};
    for (i++; i < lines.size() && lines[i] != "```"; i++) block.lines.push_back(lines[i]);
    blocks.push_back(block);
  }
  return blocks;
}

// One line of an example (.EX) as the page shows it: roff's escapes turned
// into the characters they stand for. An escape this does not know is
// reported, so that no example is checked in a form the reader never sees.
std::string roff_text(const std::string& line, const std::string& where) {
  struct escape {
    const char* roff;
    const char* text;
  };
  static const escape escapes[] = {{"\\-", "-"},   {"\\(aq", "'"}, {"\\(dq", "\""},
                                   {"\\e", "\\"},  {"\\\\", "\\"}, {"\\&", ""},
                                   {"\\(ti", "~"}, {"\\ ", " "},   {"\\(ha", "^"}};
  std::string text;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '\\') {
      text += line[i++];
      continue;
    }
    const escape* found = nullptr;
    for (const escape& e : escapes)
      if (line.compare(i, std::strlen(e.roff), e.roff) == 0) found = &e;
    if (found == nullptr) {
      ADD_FAILURE() << where << ": an escape the docs test does not know: " << line.substr(i);
      return text;
    }
    text += found->text;
    i += std::strlen(found->roff);
  }
  return text;
}

// A page's .EX blocks; those in EXAMPLES are commands unless a comment
// `.\" file: NAME` before them marks them as a file's text.
std::vector<doc_block> page_blocks(const std::string& page) {
  const std::vector<std::string> lines = lines_of(test_support::read_text(page));
  const std::string name = fs::path(page).filename().string();
  std::vector<doc_block> blocks;
  std::string section, marker;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    if (line.rfind(".\\\" file: ", 0) == 0) marker = line.substr(4);
    if (line != ".EX") continue;
    doc_block block{.where = name + ":" + std::to_string(i + 2),
                    .commands = section == "EXAMPLES" && marker.empty(),
                    .marker = marker};
    marker.clear();
    for (i++; i < lines.size() && lines[i] != ".EE"; i++) {
      const std::string where = name + ":" + std::to_string(i + 1);
      if (lines[i].rfind(".", 0) == 0 || lines[i].rfind("'", 0) == 0)
        ADD_FAILURE() << where << ": a request inside an example: " << lines[i];
      block.lines.push_back(roff_text(lines[i], where));
    }
    blocks.push_back(block);
  }
  return blocks;
}

// Where a '#' in `text` starts a comment for the shell (at the start of a
// word, outside quotes): the numbers of those lines, from 0.
std::vector<size_t> comment_lines(const std::string& text) {
  std::vector<size_t> found;
  size_t line = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\n') line++;
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\n') line++;
      i++;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && (i == 0 || std::strchr(" \t\n;&|()<>", text[i - 1]) != nullptr)) {
      // The comment runs to the line's end, whatever it holds.
      found.push_back(line);
      while (i + 1 < text.size() && text[i + 1] != '\n') i++;
    }
  }
  return found;
}

TEST(DocsComments, FoundWhereTheShellSeesThem) {
  struct comment_case {
    const char* text;
    std::vector<size_t> lines;
  };
  const comment_case cases[] = {
      {"diskstamp -s 32768 a.bin A.BIN   # stamp it\n", {0}},
      {"# a line of its own\necho\n", {0}},
      {"echo a;# after a semicolon\n", {0}},
      {"echo '#' \"#\" a#b ${#x} \\#\n", {}},
      {"echo \"it's\" # its\n", {0}},
      {"echo a # header's start\necho b # two\n", {0, 1}},
      {"echo 'one\n# still quoted'\necho # two\n", {2}},
      {"echo a \\\n  # after a continued line\n", {1}},
  };
  for (const comment_case& c : cases) EXPECT_EQ(comment_lines(c.text), c.lines) << c.text;
}

std::vector<doc_block> all_blocks() {
  std::vector<doc_block> blocks = readme_blocks();
  for (const std::string& page : manual_pages) {
    const std::vector<doc_block> more = page_blocks(page);
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  return blocks;
}

// An interactive zsh (without interactive_comments, its default) takes a
// '#' as a word and passes the rest of the line on as arguments, and an
// apostrophe there opens a quote that swallows what is pasted after it.
TEST(Docs, CommandBlocksHoldCommandsOnlyAndParse) {
  if (!test_support::peer_installed("bash")) GTEST_SKIP() << "bash not installed";
  const std::vector<doc_block> blocks = all_blocks();
  std::vector<std::string> sources_with_commands;
  for (const doc_block& block : blocks) {
    if (!block.commands) continue;
    SCOPED_TRACE(block.where);
    const std::string source = block.where.substr(0, block.where.find(':'));
    if (std::find(sources_with_commands.begin(), sources_with_commands.end(), source) ==
        sources_with_commands.end())
      sources_with_commands.push_back(source);
    for (size_t line : comment_lines(block.text()))
      ADD_FAILURE() << "a # comment on a command line: " << block.lines[line];
    const std::string text = block.text();
    const run_result parsed = run_program(
        "bash", {"-n"}, {.feed_stdin = true, .stdin_bytes = bytes(text.begin(), text.end())});
    EXPECT_EQ(parsed.status, 0) << "bash -n:\n" << text << parsed.err;
  }
  // Each of them has command blocks, so the reading above found them.
  EXPECT_EQ(sources_with_commands.size(), 1 + manual_pages.size());
}

// The block marked `<!-- KIND: NAME -->`; fails the test when there is not
// exactly one.
doc_block marked_block(const std::vector<doc_block>& blocks, const std::string& marker) {
  std::vector<doc_block> found;
  std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(found),
               [&](const doc_block& block) { return block.marker == marker; });
  EXPECT_EQ(found.size(), 1u) << "blocks marked <!-- " << marker << " -->";
  return found.empty() ? doc_block{} : found.front();
}

// Each command line of the block followed by a check of its status, as if
// the reader looked after each line; a line that opens a quote it never
// closes swallows the checks after it, and the end is never reached.
const char* const run_end = "docs test: every command succeeded";
std::string checked_script(const doc_block& block) {
  std::string script = "set -o pipefail\nPS1= PROMPT_EOL_MARK=\n";
  for (size_t i = 0; i < block.lines.size(); i++) {
    const std::string& line = block.lines[i];
    script += line + "\n";
    if (line.empty() || line.back() == '\\') continue;
    script +=
        "docs_status=$?; if [ $docs_status -ne 0 ]; then echo \"docs test: status "
        "$docs_status after line " +
        std::to_string(i + 1) + "\" >&2; exit 1; fi\n";
  }
  return script + "echo '" + run_end + "'\n";
}

struct shell {
  const char* name;
  std::vector<std::string> args;  // to read the commands from standard input
};
const shell shells[] = {{"bash", {"-s"}}, {"zsh", {"-f", "-i", "-s"}}};

run_result run_block(const shell& sh, const doc_block& block, const std::string& folder) {
  const std::string script = checked_script(block);
  return run_program(sh.name, sh.args,
                     {.folder = folder,
                      .feed_stdin = true,
                      .stdin_bytes = bytes(script.begin(), script.end()),
                      .output_limit = 16 << 20});
}

// A copy of the tree a reader works in: the sources (to build from), or
// examples/ and this build's programs in build/bin, where the README's
// commands find them. Neither holds a build or examples/out.
void copy_tree(const std::string& top, bool sources) {
  const auto copy_filtered = [](const fs::path& from, const fs::path& to, auto skipped) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
      const std::string name = entry.path().filename().string();
      if (!skipped(name)) fs::copy(entry.path(), to / name, fs::copy_options::recursive);
    }
  };
  if (sources) {
    // What the build reads, not what a reader made beside it (build folders,
    // a play/ folder).
    const std::vector<std::string> built_from = {
        "CMakeLists.txt", "CMakePresets.json", "LICENSE", "README.md",
        "cmake",          "diskstamp",         "psg",     "tests"};
    copy_filtered(source_dir, top, [&](const std::string& name) {
      return std::find(built_from.begin(), built_from.end(), name) == built_from.end();
    });
    copy_filtered(source_dir + "/examples", top + "/examples",
                  [](const std::string& name) { return name == "out"; });
    return;
  } else {
    fs::create_directories(top + "/build/bin");
    fs::copy_file(DISKSTAMP_BINARY, top + "/build/bin/diskstamp");
    fs::copy_file(WAVPOUR_BINARY, top + "/build/bin/wavpour");
  }
  copy_filtered(source_dir + "/examples", top + "/examples",
                [](const std::string& name) { return name == "out" || name == "tests"; });
}

// A recording as a reader has one: 22050 Hz, 16-bit, half a second of a
// 440 Hz tone.
bytes recording() {
  bytes samples;
  for (int i = 0; i < 11025; i++)
    test_support::append_le16(
        samples, static_cast<uint16_t>(
                     std::lround(12000 * std::sin(i * 2 * std::numbers::pi * 440 / 22050))));
  return riff_wave({chunk("fmt ", fmt_body(1, 1, 22050, 16)), chunk("data", samples)});
}

// An 8000 Hz 8-bit sound of `count` samples, a tone of `period` samples.
bytes sound(size_t count, int period) {
  bytes samples;
  for (size_t i = 0; i < count; i++)
    samples.push_back(static_cast<unsigned char>(
        std::lround(128 + 100 * std::sin(i * 2 * std::numbers::pi / period))));
  return mono_wav(8000, samples);
}

// A file of the disk image copied out, or none when cpmcp cannot.
bytes off_disk(const std::string& disk, const std::string& name, const std::string& back) {
  const run_result copy = run_program("cpmcp", {"-f", "pcw", "-T", "dsk", disk, "0:" + name, back});
  EXPECT_EQ(copy.status, 0) << copy.err;
  return test_support::read_file(back);
}

void expect_stamped_code(const bytes& stamped, const bytes& code, uint32_t start) {
  ASSERT_EQ(stamped.size(), 128 + code.size());
  EXPECT_EQ(std::string(stamped.begin(), stamped.begin() + 8), "PLUS3DOS");
  EXPECT_EQ(stamped[15], 3) << "type: code";
  EXPECT_EQ(test_support::get_le16(&stamped[16]), code.size());
  EXPECT_EQ(test_support::get_le16(&stamped[18]), start);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), stamped.begin() + 128));
}

std::string disk_listing(const std::string& disk) {
  return run_program("cpmls", {"-f", "pcw", "-T", "dsk", disk}).out;
}

// One run of README blocks: each step runs a marked block in a shell of its
// own from a folder of the copy, with files put there first.
struct run_step {
  std::string block;                    // the name it is marked with
  std::string folder;                   // where it starts, from the copy's top
  std::vector<std::string> saved = {};  // README blocks marked `file: NAME`, saved there as NAME
  std::vector<std::pair<std::string, bytes>> made = {};  // files a reader has, made there
  size_t first_lines = SIZE_MAX;                         // how many of its lines run
};
struct docs_run {
  std::string name;
  std::vector<const char*> peers;  // programs it needs on the PATH
  bool sources;                    // the copy holds the sources, to build the tools from
  std::vector<run_step> steps;
  std::function<void(const std::string& top)> check;  // what the commands made
};

const run_step play_it = {"play-it", ".", {}, {{"in.wav", recording()}}};

const docs_run docs_runs[] = {
    {"QuickStartStamping",
     {"cmake", "c++"},
     true,
     {{"quick-start", ".", {}, {}, 1}},
     [](const std::string& top) {
       expect_stamped_code(test_support::read_file(top + "/build/HELLO.BIN"),
                           test_support::read_file(top + "/examples/hello.bin"), 32768);
     }},
    {"DiskstampExamples",
     {},
     false,
     {{"diskstamp-examples", "."}},
     [](const std::string& top) {
       EXPECT_EQ(test_support::read_file(top + "/build/hello-bare.bin"),
                 test_support::read_file(top + "/examples/hello.bin"));
     }},
    {"WavpourExample",
     {"pasmo"},
     false,
     {{"wavpour-example", "."}},
     [](const std::string& top) {
       EXPECT_FALSE(test_support::read_file(top + "/build/beep.bin").empty());
     }},
    {"PlayIt",
     {"sox", "pasmo", "dskform", "cpmcp", "cpmls"},
     false,
     {play_it},
     [](const std::string& top) {
       const std::string play = top + "/play";
       EXPECT_EQ(disk_listing(play + "/disk.dsk"), "0:\nplayer.bin\n");
       expect_stamped_code(off_disk(play + "/disk.dsk", "PLAYER.BIN", top + "/back"),
                           test_support::read_file(play + "/sound.bin"), 32768);
     }},
    {"TwoSoundsOnTheDisk",
     {"sox", "pasmo", "dskform", "cpmcp", "cpmls"},
     false,
     {play_it,
      {"two-sounds",
       "play",
       {"two.asm", "sample.asm"},
       {{"bang.wav", sound(300, 16)}, {"voice.wav", sound(700, 40)}}}},
     [](const std::string& top) {
       const std::string play = top + "/play";
       EXPECT_EQ(disk_listing(play + "/disk.dsk"), "0:\nplayer.bin\ntwo.bin\n");
       expect_stamped_code(off_disk(play + "/disk.dsk", "TWO.BIN", top + "/back"),
                           test_support::read_file(play + "/two.bin"), 32768);
     }},
    {"BasicLoaderOnTheDisk",
     {"sox", "pasmo", "dskform", "cpmcp", "cpmls", "zmakebas"},
     false,
     {play_it, {"basic-loader", "play", {"loader.bas"}, {}}},
     [](const std::string& top) {
       const std::string play = top + "/play";
       EXPECT_EQ(disk_listing(play + "/disk.dsk"), "0:\ndisk\nplayer.bin\n");
       const bytes disk_file = off_disk(play + "/disk.dsk", "DISK", top + "/back");
       // zmakebas's tape of the same text says what +3 BASIC loads a program
       // by: its first block holds the type, a 10-character name, then the
       // length, the autostart line and the variables' offset, the fields of
       // bytes 15-21 of the +3DOS header.
       const run_result tape =
           run_program("zmakebas", {"-a", "10", "-o", top + "/loader.tap", play + "/loader.bas"});
       ASSERT_EQ(tape.status, 0) << tape.err;
       const bytes theirs = test_support::read_file(top + "/loader.tap");
       const bytes program = test_support::read_file(play + "/loader.bin");
       ASSERT_GE(theirs.size(), 21u);
       ASSERT_EQ(test_support::get_le16(&theirs[0]), 19u);
       ASSERT_GE(disk_file.size(), 128u);
       EXPECT_EQ(std::string(disk_file.begin(), disk_file.begin() + 8), "PLUS3DOS");
       EXPECT_EQ(disk_file[15], theirs[3]) << "type";
       EXPECT_EQ(bytes(disk_file.begin() + 16, disk_file.begin() + 22),
                 bytes(theirs.begin() + 14, theirs.begin() + 20))
           << "length, autostart line and variables' offset";
       EXPECT_EQ(test_support::get_le16(&disk_file[18]), 10u) << "autostart line";
       EXPECT_EQ(bytes(disk_file.begin() + 128, disk_file.end()), program);
       // The tape's data block (behind its 21 header bytes: a length, a
       // flag byte) is the program the loader holds.
       ASSERT_GE(theirs.size(), 24 + program.size());
       EXPECT_EQ(bytes(theirs.begin() + 24, theirs.begin() + 24 + program.size()), program);
     }},
};

// gtest names the parameters of a failed case with these.
void PrintTo(const docs_run& run, std::ostream* out) { *out << run.name; }
void PrintTo(const shell& sh, std::ostream* out) { *out << sh.name; }

using run_case = std::tuple<docs_run, shell>;
class DocsRuns : public testing::TestWithParam<run_case> {};

TEST_P(DocsRuns, EveryCommandSucceeds) {
  const auto& [run, sh] = GetParam();
  std::string absent;
  for (const char* program : run.peers)
    if (!test_support::peer_installed(program))
      absent += std::string(absent.empty() ? "" : ", ") + program;
  if (!test_support::peer_installed(sh.name))
    absent += std::string(absent.empty() ? "" : ", ") + sh.name;
  if (!absent.empty()) GTEST_SKIP() << "not installed: " << absent;

  const std::vector<doc_block> blocks = readme_blocks();
  scratch_folder folder;
  const std::string top = folder / "tree";
  copy_tree(top, run.sources);
  for (const run_step& step : run.steps) {
    SCOPED_TRACE("block " + step.block);
    const std::string where = top + "/" + step.folder;
    for (const std::string& name : step.saved) {
      const std::string text = marked_block(blocks, "file: " + name).text();
      ASSERT_TRUE(test_support::write_text(where + "/" + name, text));
    }
    for (const auto& [name, content] : step.made)
      ASSERT_TRUE(test_support::write_file(where + "/" + name, content));
    doc_block block = marked_block(blocks, "runs: " + step.block);
    ASSERT_FALSE(block.lines.empty());
    if (block.lines.size() > step.first_lines) block.lines.resize(step.first_lines);
    const run_result r = run_block(sh, block, where);
    EXPECT_EQ(r.status, 0);
    ASSERT_NE(r.out.find(run_end), std::string::npos)
        << block.where << ", under " << sh.name << ":\n"
        << block.text() << "standard output:\n"
        << r.out << "standard error:\n"
        << r.err;
  }
  run.check(top);
}

INSTANTIATE_TEST_SUITE_P(Readme, DocsRuns,
                         testing::Combine(testing::ValuesIn(docs_runs), testing::ValuesIn(shells)),
                         [](const testing::TestParamInfo<run_case>& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// A page as `man` shows it, in plain text: the overstrikes of bold and
// underlined characters taken out.
std::string rendered(const std::string& page) {
  const run_result r = run_program("mandoc", {"-T", "ascii", page});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text;
  for (char c : r.out)
    if (c == '\b' && !text.empty())
      text.pop_back();
    else
      text += c;
  return text;
}

// The page's Makefile, copied from the page as shown, with its indent:
// make takes it as it is and stamps the code.
TEST(Docs, ManualPageMakefileRunsAsShown) {
  if (!test_support::peer_installed("mandoc")) GTEST_SKIP() << "not installed: mandoc";
  if (!test_support::peer_installed("make")) GTEST_SKIP() << "not installed: make";
  const std::string page = source_dir + "/diskstamp/diskstamp.1";
  const doc_block makefile = marked_block(page_blocks(page), "file: Makefile");
  ASSERT_FALSE(makefile.lines.empty());
  // The shown lines are the block's, behind the page's indent.
  const std::vector<std::string> shown = lines_of(rendered(page));
  const auto shown_as = [](const std::string& line, const std::string& text) {
    const size_t indent = line.size() - text.size();
    return line.size() > text.size() && line.ends_with(text) &&
           line.substr(0, indent).find_first_not_of(' ') == std::string::npos;
  };
  std::string pasted;
  for (size_t i = 0; i + makefile.lines.size() <= shown.size() && pasted.empty(); i++) {
    size_t matched = 0;
    while (matched < makefile.lines.size() && shown_as(shown[i + matched], makefile.lines[matched]))
      matched++;
    if (matched == makefile.lines.size())
      for (size_t k = 0; k < matched; k++) pasted += shown[i + k] + "\n";
  }
  ASSERT_NE(pasted, "") << "the Makefile is not in mandoc's rendering of " << page;

  scratch_folder folder;
  fs::create_directory(folder / "bin");
  fs::copy_file(DISKSTAMP_BINARY, folder / "bin/diskstamp");
  const bytes code = test_support::read_file(source_dir + "/examples/hello.bin");
  ASSERT_TRUE(test_support::write_file(folder / "code.bin", code));
  ASSERT_TRUE(test_support::write_text(folder / "Makefile", pasted));
  // make runs the recipe with diskstamp from the folder's bin/ first on the PATH.
  const std::string script = "PATH=\"$PWD/bin:$PATH\" make\n";
  const run_result r = run_program("sh", {"-c", script}, {.folder = folder.path()});
  ASSERT_EQ(r.status, 0) << pasted << r.out << r.err;
  expect_stamped_code(test_support::read_file(folder / "GAME.BIN"), code, 0x8000);
}

}  // namespace
