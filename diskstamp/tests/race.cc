// Races a program that replaces files, the way a hostile user would, and
// counts what each run did.
//
//   race [-n RUNS] [-p] FOLDER COMMAND...
//
// Each run is made in a fresh folder inside FOLDER and runs COMMAND with
// "-s 32768 in.bin NAME" added, in that folder.
// - An existing output: out.bin ("A", mode 0640) beside other.bin ("B", mode
//   0604); while the run goes, another thread swaps the two names over and
//   over (renameat2 RENAME_EXCHANGE where the file system has it, else three
//   renames). The new file takes the mode of the file the run found and held
//   at the start, so its mode tells which that was; with -p (for systems that
//   keep no modes, Wine) the swaps start only once the run's temporary file
//   has appeared, so the file found is always A. A run that ends with status 0
//   must have replaced that file and no other; a run that fails must leave A
//   and B whole, under whatever names, and must name on standard error a
//   temporary name that it leaves holding one of them.
// - A new output: new.bin, which another thread creates (O_EXCL, "THEIRS") at a
//   random moment of the run and keeps open, mode 0604. Once the run has
//   looked at the name (it then gives a new file mode 0666, as umask is 0; with
//   -p, once its temporary file has appeared) that file must never be
//   replaced: when the run is over it must still have a name.
// It prints the counts and ends with status 0 when no run did wrong, 1 when
// one did, 2 on a failure of its own.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

static int folder_fd = -1;
static std::atomic<int> stop;
static int exchange_refused = 0;

static void die(const char* what) {
  fprintf(stderr, "race: %s: %s\n", what, strerror(errno));
  exit(2);
}

static void put(const char* name, const char* text, mode_t mode) {
  int fd = openat(folder_fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, text, strlen(text)) != static_cast<ssize_t>(strlen(text)) ||
      fchmod(fd, mode) != 0)
    die(name);
  close(fd);
}

static void put_input(void) {
  static char data[64 << 10];
  memset(data, 0x5a, sizeof data);
  int fd = openat(folder_fd, "in.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, sizeof data) != static_cast<ssize_t>(sizeof data)) die("in.bin");
  close(fd);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Whether a name in the folder starts with ".diskstamp-".
static int temporary_in_folder(void) {
  int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) die("listing");
  int found = 0;
  for (struct dirent* e; (e = readdir(dir)) != nullptr;)
    if (strncmp(e->d_name, ".diskstamp-", 11) == 0) found = 1;
  closedir(dir);
  return found;
}

static int pace_by_temporary = 0;

static void* swap_names(void*) {
  while (pace_by_temporary && !stop.load() && !temporary_in_folder()) {
  }
  while (!stop.load()) {
    if (!exchange_refused) {
      if (renameat2(folder_fd, "out.bin", folder_fd, "other.bin", RENAME_EXCHANGE) == 0) continue;
      if (errno == EINVAL || errno == ENOSYS) exchange_refused = 1;
      continue;
    }
    renameat(folder_fd, "out.bin", folder_fd, "swap.tmp");
    renameat(folder_fd, "other.bin", folder_fd, "out.bin");
    renameat(folder_fd, "swap.tmp", folder_fd, "other.bin");
  }
  return nullptr;
}

static double creation_delay = 0;
static int theirs = -1;

static void* create_theirs(void*) {
  while (pace_by_temporary && !stop.load() && !temporary_in_folder()) {
  }
  const time_t seconds = static_cast<time_t>(creation_delay);
  struct timespec wait = {seconds,
                          static_cast<long>((creation_delay - static_cast<double>(seconds)) * 1e9)};
  nanosleep(&wait, nullptr);
  // Its mode from the first instant, as umask is 0.
  theirs = openat(folder_fd, "new.bin", O_WRONLY | O_CREAT | O_EXCL, 0604);
  if (theirs >= 0 && write(theirs, "THEIRS", 6) != 6) die("new.bin");
  return nullptr;
}

static char* const* command;
static int command_count;
static char run_folder[4096];
static char error_file[4200];  // the run's standard error, beside the folder

static int run_program(const char* output) {
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const char* args[64];
    int n = 0;
    for (int i = 0; i < command_count && n < 58; i++) args[n++] = command[i];
    args[n++] = "-s";
    args[n++] = "32768";
    args[n++] = "in.bin";
    args[n++] = output;
    args[n] = nullptr;
    if (chdir(run_folder) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    int errors = open(error_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 1);
    dup2(errors, 2);
    execvp(args[0], const_cast<char* const*>(args));
    _exit(127);
  }
  int status;
  if (waitpid(pid, &status, 0) < 0) die("waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the folder holds after a run.
struct found {
  int a, b, stamped, temporary;
  mode_t stamped_mode;
  char theirs_at[256];  // a temporary name holding A or B, or ""
};

static struct found look(void) {
  struct found f = {0, 0, 0, 0, 0, ""};
  int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) die("listing");
  for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
    if (e->d_name[0] == '.' && strncmp(e->d_name, ".diskstamp-", 11) != 0) continue;
    char head[8] = {0};
    int file = openat(folder_fd, e->d_name, O_RDONLY);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) die(e->d_name);
    ssize_t got = read(file, head, sizeof head);
    close(file);
    if (strncmp(e->d_name, ".diskstamp-", 11) == 0) {
      f.temporary++;
      if (got == 1 && (head[0] == 'A' || head[0] == 'B'))
        snprintf(f.theirs_at, sizeof f.theirs_at, "%s", e->d_name);
    }
    if (got == 1 && head[0] == 'A') f.a++;
    if (got == 1 && head[0] == 'B') f.b++;
    if (got == 8 && memcmp(head, "PLUS3DOS", 8) == 0) {
      f.stamped++;
      f.stamped_mode = info.st_mode & 07777;
    }
  }
  closedir(dir);
  return f;
}

// Whether the run's standard error holds `text`.
static int said(const char* text) {
  static char errors[8192];
  int fd = open(error_file, O_RDONLY);
  ssize_t got = fd < 0 ? -1 : read(fd, errors, sizeof errors - 1);
  if (fd >= 0) close(fd);
  if (got < 0) die(error_file);
  errors[got] = '\0';
  return strstr(errors, text) != nullptr;
}

static void empty_folder(void) {
  for (const char* name : {"out.bin", "other.bin", "new.bin", "swap.tmp"})
    unlinkat(folder_fd, name, 0);
  int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) die("listing");
  for (struct dirent* e; (e = readdir(dir)) != nullptr;)
    if (strncmp(e->d_name, ".diskstamp-", 11) == 0) unlinkat(folder_fd, e->d_name, 0);
  closedir(dir);
}

int main(int argc, char** argv) {
  long runs = 200;
  int opt;
  while ((opt = getopt(argc, argv, "+n:p")) != -1) {
    if (opt == 'n') runs = atol(optarg);
    if (opt == 'p') pace_by_temporary = 1;
    if (opt == '?') return 2;
  }
  if (argc - optind < 2) {
    fprintf(stderr, "usage: race [-n RUNS] [-p] FOLDER COMMAND...\n");
    return 2;
  }
  // New files get 0666 whole, never a mode the files put here have.
  umask(0);
  snprintf(run_folder, sizeof run_folder, "%s/race-XXXXXX", argv[optind]);
  if (mkdtemp(run_folder) == nullptr) die(argv[optind]);
  snprintf(error_file, sizeof error_file, "%s.err", run_folder);
  if (chmod(run_folder, 0755) != 0) die(run_folder);
  folder_fd = open(run_folder, O_RDONLY | O_DIRECTORY);
  if (folder_fd < 0) die(run_folder);
  command = argv + optind + 1;
  command_count = argc - optind - 1;
  put_input();
  srand(static_cast<unsigned>(time(nullptr)));

  long written = 0, refused = 0, other = 0, lost = 0, debris = 0, unknown = 0, unsaid = 0;
  double total_time = 0;
  for (long i = 0; i < runs; i++) {
    put("out.bin", "A", 0640);
    put("other.bin", "B", 0604);
    stop.store(0);
    pthread_t swapper;
    if (pthread_create(&swapper, nullptr, swap_names, nullptr) != 0) die("thread");
    double start = now();
    int status = run_program("out.bin");
    total_time += now() - start;
    stop.store(1);
    pthread_join(swapper, nullptr);
    struct found f = look();
    debris += f.temporary > 0 && status == 0;
    if (status == 0) {
      written++;
      // The file held: A under pacing, else the one whose mode the new file took.
      int held_a = pace_by_temporary || f.stamped_mode == 0640;
      int held_b = !pace_by_temporary && f.stamped_mode == 0604;
      if (f.stamped != 1 || (!held_a && !held_b))
        unknown++;
      else if ((held_a && (f.a != 0 || f.b != 1)) || (held_b && (f.b != 0 || f.a != 1)))
        other++;
    } else {
      refused++;
      if (f.a != 1 || f.b != 1) lost++;
      if (f.theirs_at[0] != '\0' && !said(f.theirs_at)) unsaid++;
    }
    empty_folder();
  }
  printf(
      "existing output (%s): %ld runs, %ld written, %ld refused, %ld replaced another file, "
      "%ld lost a file, %ld left a temporary file, %ld left a file at a temporary name unsaid, "
      "%ld unexplained\n",
      exchange_refused ? "swapped by three renames" : "swapped by RENAME_EXCHANGE", runs, written,
      refused, other, lost, debris, unsaid, unknown);

  long taken = 0, clobbered = 0, new_written = 0, new_debris = 0;
  double mean = runs > 0 ? total_time / static_cast<double>(runs) : 0;
  for (long i = 0; i < runs; i++) {
    creation_delay =
        mean * (pace_by_temporary ? 0.3 : 1.5) * rand() / static_cast<double>(RAND_MAX);
    theirs = -1;
    stop.store(0);
    pthread_t creator;
    if (pthread_create(&creator, nullptr, create_theirs, nullptr) != 0) die("thread");
    int status = run_program("new.bin");
    stop.store(1);
    pthread_join(creator, nullptr);
    new_written += status == 0;
    struct found f = look();
    if (theirs >= 0) {
      struct stat info;
      taken++;
      if (fstat(theirs, &info) != 0) die("fstat");
      // Made before the run looked, it was the run's to replace: the new
      // file then has its mode.
      bool found_by_the_run = !pace_by_temporary && f.stamped == 1 && f.stamped_mode == 0604;
      clobbered += info.st_nlink == 0 && !found_by_the_run;
      close(theirs);
    }
    new_debris += f.temporary > 0;
    empty_folder();
  }
  printf(
      "new output: %ld runs, %ld written, %ld taken by the other process, %ld replaced the "
      "other process's file, %ld left a temporary file\n",
      runs, new_written, taken, clobbered, new_debris);

  unlinkat(folder_fd, "in.bin", 0);
  close(folder_fd);
  rmdir(run_folder);
  unlink(error_file);
  return other + lost + unsaid + unknown + clobbered + debris + new_debris > 0 ? 1 : 0;
}
