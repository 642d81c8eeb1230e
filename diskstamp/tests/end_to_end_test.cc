// Runs the built program in a fresh folder and compares everything it does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Part of the child's world a case can change.
struct child_setup {
  rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ ignored, writes fail with EFBIG
  rlim_t address_space_limit = RLIM_INFINITY;
  int stdin_fd = -1;
  mode_t umask_value = 022;
};

struct run_result {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string read_text(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

// The header diskstamp writes for 100 bytes of code at 4096.
const bytes header_100 = [] {
  bytes h = {0x50, 0x4C, 0x55, 0x53, 0x33, 0x44, 0x4F, 0x53, 0x1A, 0x00, 0x01, 0xE4,
             0x00, 0x00, 0x00, 0x03, 0x64, 0x00, 0x00, 0x10, 0x80, 0x80, 0x00, 0x00};
  h.resize(127, 0);
  h.push_back(0xD3);
  return h;
}();

const char report_100[] =
    "File type used: 3\nStart used: 4096 (&1000)\nExecution used: 4096 (&1000)\n"
    "Length used: 100 (&64)\n";

const char usage[] =
    "STAMPER\n\nA utility to add/remove a PLUS3DOS header to a file.\n\n"
    "Usage: DISKSTAMP <switches> <input filename> <output filename>\n\n"
    "-a     - add a header to file\n-r     - remove a existing header\n"
    "-f     - force operation\n-c <number>\t\t- check length against max\n"
    "-h - use header length to write\n"
    "-t <number>    - set file type (3=\"binary\" (default), 0=\"basic\"\n"
    "-s <number> - set start address (default 0x01000)\n-?   - show this information\n\n";

bytes data_100() {
  bytes d(100);
  for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<unsigned char>(i * 3 + 5);
  return d;
}

bytes stamped_100() {
  bytes f = header_100;
  bytes d = data_100();
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

class Diskstamp : public testing::Test {
 protected:
  std::string root, work;

  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/diskstamp-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    root = pattern;
    work = root + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string path(const std::string& name) const { return work + "/" + name; }

  void write_file(const std::string& name, const bytes& content) {
    FILE* f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    if (!content.empty()) {
      ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
    }
    ASSERT_EQ(0, fclose(f));
  }

  bytes read_file(const std::string& name) const {
    std::string text = read_text(path(name));
    return bytes(text.begin(), text.end());
  }

  // Names in the work folder, sorted: shows leftovers such as temporary files.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    DIR* d = opendir(work.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  run_result run(const std::vector<std::string>& args, const child_setup& setup = {}) {
    std::string out_path = root + "/stdout", err_path = root + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
      if (setup.stdin_fd >= 0 && dup2(setup.stdin_fd, 0) < 0) _exit(121);
      if (chdir(work.c_str()) != 0) _exit(122);
      umask(setup.umask_value);
      signal(SIGXFSZ, SIG_IGN);
      rlimit fsize = {setup.file_size_limit, setup.file_size_limit};
      rlimit as = {setup.address_space_limit, setup.address_space_limit};
      if (setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(123);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(DISKSTAMP_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DISKSTAMP_BINARY, argv.data());
      _exit(124);
    }
    int wait_status = 0;
    EXPECT_EQ(pid, waitpid(pid, &wait_status, 0));
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return {status, read_text(out_path), read_text(err_path)};
  }
};

struct input_file {
  std::string name;
  bytes content;
};

struct run_case {
  const char* name;
  std::vector<input_file> inputs;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::string output_name;  // "" when no output file is expected
  bytes output;
};

TEST_F(Diskstamp, RunsEachOperationAsTabulated) {
  bytes data = data_100();
  bytes stamped = stamped_100();
  bytes padded = stamped;
  padded.resize(256, 0xEE);
  const std::string added = std::string("Adding header.\n") + report_100 + "Output file written.\n";

  const run_case cases[] = {
      {"no arguments", {}, {}, 0, usage, "", "", {}},
      {"usage switch alone", {}, {"-?"}, 0, std::string(usage) + usage, "", "", {}},
      {"add by default",
       {{"in.bin", data}},
       {"in.bin", "out.bin"},
       0,
       added,
       "",
       "out.bin",
       stamped},
      {"add with -a, names first",
       {{"in.bin", data}},
       {"in.bin", "out.bin", "-a"},
       0,
       added,
       "",
       "out.bin",
       stamped},
      {"usage then add",
       {{"in.bin", data}},
       {"-?", "-a", "in.bin", "out.bin"},
       0,
       usage + added,
       "",
       "out.bin",
       stamped},
      {"add in place", {{"f.bin", data}}, {"f.bin", "f.bin"}, 0, added, "", "f.bin", stamped},
      {"add over header",
       {{"in.bin", stamped}},
       {"in.bin", "out.bin"},
       1,
       "PLUS3DOS header detected.\nAdding header.\n"
       "File seems to have an PLUS3DOS header already!\n",
       "",
       "",
       {}},
      {"forced add in place",
       {{"f.bin", stamped}},
       {"-f", "f.bin", "f.bin"},
       0,
       "PLUS3DOS header detected.\n" + added,
       "",
       "f.bin",
       stamped},
      {"remove",
       {{"in.bin", stamped}},
       {"-r", "in.bin", "out.bin"},
       0,
       "PLUS3DOS header detected.\nRemoving header.\nLength of data to write: 100\n"
       "Output file written.\n",
       "",
       "out.bin",
       data},
      {"remove with -h",
       {{"in.bin", padded}},
       {"-r", "-h", "in.bin", "out.bin"},
       0,
       "PLUS3DOS header detected.\nRemoving header.\nUsing header length.\n"
       "Length of data to write: 100\nOutput file written.\n",
       "",
       "out.bin",
       data},
      {"remove from a short file",
       {{"in.bin", data}},
       {"-r", "in.bin", "out.bin"},
       1,
       "Removing header.\nThe input file is too small to have a PLUS3DOS header.\n",
       "",
       "",
       {}},
      {"remove without header",
       {{"in.bin", bytes(200, 1)}},
       {"-r", "in.bin", "out.bin"},
       1,
       "Removing header.\nThe input file does not have a PLUS3DOS header.\n",
       "",
       "",
       {}},
      {"forced remove without header",
       {{"in.bin", bytes(200, 1)}},
       {"-r", "-f", "in.bin", "out.bin"},
       0,
       "Removing header.\nThe input file does not have a PLUS3DOS header.\n",
       "",
       "",
       {}},
      {"check too big",
       {{"in.bin", bytes(257, 0)}},
       {"-c", "&200", "-s", "&100", "in.bin"},
       2,
       "User set Max address as 512 (&0200\"\nUser defined start address as 256 (&0100)\n"
       "Checking file length.\nStart of data to check: 256\nLength of data to check: 257\n"
       "Max address: 512\nFile is (1 bytes) too BIG!\n",
       "",
       "",
       {}},
      {"check with two names",
       {{"in.bin", data}},
       {"-c", "1", "in.bin", "x"},
       0,
       "User set Max address as 1 (&0001\"\n",
       "Expected 1 file to be specified!\n",
       "",
       {}},
      {"add with one name",
       {{"in.bin", data}},
       {"in.bin"},
       1,
       "",
       "Expected 2 files to be specified!\n",
       "",
       {}},
      {"switch error",
       {{"in.bin", data}},
       {"-x", "in.bin", "out.bin"},
       0,
       "Option \"-x\" is not recognised!",
       "",
       "",
       {}},
      {"missing input", {}, {"none.bin", "out.bin"}, 1, "Failed to open input file\n", "", "", {}},
      {"empty input, add", {{"in.bin", {}}}, {"in.bin", "out.bin"}, 0, "", "", "", {}},
      {"empty input, remove", {{"in.bin", {}}}, {"-r", "in.bin", "out.bin"}, 0, "", "", "", {}},
      {"empty input, check",
       {{"in.bin", {}}},
       {"-c", "9", "in.bin"},
       0,
       "User set Max address as 9 (&0009\"\n",
       "",
       "",
       {}},
      {"check without header or start",
       {{"in.bin", data}},
       {"-c", "&c000", "in.bin"},
       1,
       "User set Max address as 49152 (&c000\"\nChecking file length.\n"
       "Start address not set and file doesn't have header!\n",
       "",
       "",
       {}},
      {"empty output name",
       {{"in.bin", data}},
       {"in.bin", ""},
       1,
       "Adding header.\nFailed to open output file.\n",
       "",
       "",
       {}},
      {"output folder missing",
       {{"in.bin", data}},
       {"in.bin", "no/out.bin"},
       1,
       "Adding header.\nFailed to open output file.\n",
       "",
       "",
       {}},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::vector<std::string> expected_names;
    for (const input_file& f : c.inputs) {
      write_file(f.name, f.content);
      expected_names.push_back(f.name);
    }
    if (!c.output_name.empty()) expected_names.push_back(c.output_name);
    std::sort(expected_names.begin(), expected_names.end());
    expected_names.erase(std::unique(expected_names.begin(), expected_names.end()),
                         expected_names.end());

    run_result r = run(c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(expected_names, listing());  // nothing else written, no temporary left
    if (!c.output_name.empty()) {
      EXPECT_EQ(c.output, read_file(c.output_name));
    }
  }
}

TEST_F(Diskstamp, ReportsWriteFailureOnFullDevice) {
  write_file("in.bin", data_100());
  run_result r = run({"in.bin", "/dev/full"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string("Adding header.\n") + report_100 + "Failed to write output file.\n", r.out);

  r = run({"in.bin", "/dev/null"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string("Adding header.\n") + report_100 + "Output file written.\n", r.out);
}

TEST_F(Diskstamp, FailedInPlaceRunKeepsOriginal) {
  bytes original(4096, 0x5A);
  write_file("f.bin", original);
  child_setup limited;
  limited.file_size_limit = 4096;  // header + data cannot fit
  run_result r = run({"f.bin", "f.bin"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Failed to write output file.\n")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Output file written."));
  EXPECT_EQ(original, read_file("f.bin"));
  EXPECT_EQ(std::vector<std::string>{"f.bin"}, listing());
}

TEST_F(Diskstamp, RefusesInputsThatCannotBeReadWhole) {
  ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
  ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
  int sparse = open(path("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_LE(0, sparse);
  ASSERT_EQ(0, ftruncate(sparse, off_t{1} << 31));
  close(sparse);

  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  ASSERT_EQ(3, write(pipe_fds[1], "abc", 3));
  close(pipe_fds[1]);

  struct refusal_case {
    std::vector<std::string> args;
    const char* out;
  };
  const refusal_case cases[] = {
      {{"dir", "out.bin"}, "Failed to read input file.\n"},
      {{"-r", "dir", "out.bin"}, "Failed to read input file.\n"},
      {{"fifo", "out.bin"}, "Failed to read input file.\n"},
      {{"/dev/stdin", "out.bin"}, "Failed to read input file.\n"},
      {{"huge.bin", "out.bin"}, "Input file is too large.\n"},
      {{"-c", "0", "huge.bin"}, "User set Max address as 0 (&0000\"\nInput file is too large.\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    child_setup setup;
    setup.stdin_fd = pipe_fds[0];
    run_result r = run(c.args, setup);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
  close(pipe_fds[0]);
  EXPECT_EQ((std::vector<std::string>{"dir", "fifo", "huge.bin"}), listing());
}

TEST_F(Diskstamp, ReportsMemoryShortage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit allows";
#else
  int sparse = open(path("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_LE(0, sparse);
  ASSERT_EQ(0, ftruncate(sparse, off_t{1} << 30));
  close(sparse);
  child_setup setup;
  setup.address_space_limit = rlim_t{256} << 20;
  run_result r = run({"big.bin", "out.bin"}, setup);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Failed to allocate memory for input file.\n", r.out);
  EXPECT_EQ(std::vector<std::string>{"big.bin"}, listing());
#endif
}

mode_t mode_of(const std::string& p) {
  struct stat info;
  return stat(p.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(Diskstamp, OutputPermissions) {
  write_file("in.bin", data_100());
  struct mode_case {
    const char* name;
    mode_t existing;  // 0: no output file yet
    mode_t umask_value;
    mode_t expected;
  };
  const mode_case cases[] = {
      {"new, umask 022", 0, 022, 0644},
      {"new, umask 077", 0, 077, 0600},
      {"new, umask 0", 0, 0, 0666},
      {"existing 0640 kept", 0640, 022, 0640},
      {"existing 0755 kept", 0755, 077, 0755},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path("out.bin").c_str());
    if (c.existing != 0) {
      write_file("out.bin", bytes(10, 1));
      ASSERT_EQ(0, chmod(path("out.bin").c_str(), c.existing));
    }
    child_setup setup;
    setup.umask_value = c.umask_value;
    EXPECT_EQ(0, run({"in.bin", "out.bin"}, setup).status);
    EXPECT_EQ(c.expected, mode_of(path("out.bin")));
    EXPECT_EQ(stamped_100(), read_file("out.bin"));
  }
}

TEST_F(Diskstamp, WritesThroughSymbolicLink) {
  // The link stays a link, whether its file exists yet or not.
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "existing target" : "dangling link");
    TearDown();
    SetUp();
    write_file("in.bin", data_100());
    if (target_exists) write_file("real.bin", bytes(3, 0));
    ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
    ASSERT_EQ(0, symlink("../real.bin", path("sub/link.bin").c_str()));
    EXPECT_EQ(0, run({"in.bin", "sub/link.bin"}).status);
    struct stat info;
    ASSERT_EQ(0, lstat(path("sub/link.bin").c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(stamped_100(), read_file("real.bin"));
  }
}

TEST_F(Diskstamp, RefusesDirectoryAsOutput) {
  write_file("in.bin", data_100());
  ASSERT_EQ(0, mkdir(path("out").c_str(), 0755));
  run_result r = run({"-a", "in.bin", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Adding header.\nFailed to open output file.\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"in.bin", "out"}), listing());
}

// pasmo writes +3DOS files on its own: diskstamp must read them and agree on the layout.
TEST_F(Diskstamp, AgreesWithPasmoHeaders) {
  if (system("command -v pasmo >/dev/null 2>&1") != 0) GTEST_SKIP() << "pasmo not installed";
  FILE* source = fopen(path("p.asm").c_str(), "w");
  ASSERT_NE(nullptr, source);
  fputs("\torg 32768\n\tld a,2\n\tcall 5633\n\tret\n\tdefb \"HELLO\",0\n", source);
  ASSERT_EQ(0, fclose(source));
  std::string assemble =
      "cd '" + work + "' && pasmo --bin p.asm p.bin && pasmo --plus3dos p.asm p3.bin";
  ASSERT_EQ(0, system(assemble.c_str()));
  bytes code = read_file("p.bin");
  bytes theirs = read_file("p3.bin");
  ASSERT_GE(theirs.size(), 128 + code.size());

  // pasmo pads to whole 128-byte records, so only the header's length gives the code back.
  run_result r = run({"-r", "-h", "p3.bin", "back.bin"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(code, read_file("back.bin"));

  r = run({"-c", std::to_string(32768 + code.size()), "p3.bin", "-h"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Start of data to check: 32768\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("File is (0 bytes) less than maximum.\n")) << r.out;

  // Same header as pasmo's but for bytes 9 and 10 (pasmo has 01 00); swapped, they
  // leave the checksum as it was.
  ASSERT_EQ(0, run({"-s", "32768", "p.bin", "mine.bin"}).status);
  bytes mine = read_file("mine.bin");
  ASSERT_EQ(128 + code.size(), mine.size());
  for (size_t i = 0; i < 128; i++) {
    if (i == 9 || i == 10) continue;
    EXPECT_EQ(theirs[i], mine[i]) << "header byte " << i;
  }
  EXPECT_TRUE(std::equal(code.begin(), code.end(), mine.begin() + 128));
}

}  // namespace
