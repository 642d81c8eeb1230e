// The replacement of an output file, the same on every system: open (the
// folder, the file found there, a new file beside it), write, commit (the
// attributes as they are then, a flush when in place, the new file given the
// output's name, the check that the name held the file found at the start),
// discard. The platform file supplies the small steps beneath; the order and
// the rules are all here.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "platform.h"

// The new file's name in the output's folder while one is on disk and not yet
// the output's: the one record of it, for commit, discard and the handler of
// an ending signal (on Windows, a console event), which removes it.
static const output_place* pending_place = nullptr;
static char pending_name[32];
static volatile sig_atomic_t pending_named = 0;

static void remove_recorded() {
  if (pending_named) name_remove(*pending_place, pending_name);
  pending_named = 0;
}

// Between a name appearing on disk and its record no ending signal may come
// in, or the handler would not know the name; nor between the new file taking
// the output's name and the record's end, or it would remove the output.
// Holds nest: only the outermost reaches the system.
static int holds = 0;

static void hold() {
  if (holds++ == 0) ending_signals_hold();
}

static void release() {
  if (--holds == 0) ending_signals_release();
}

static void record(const output_place& place, const char* name) {
  pending_place = &place;
  snprintf(pending_name, sizeof pending_name, "%s", name);
  pending_named = 1;
}

static void end_record() { pending_named = 0; }

// Runs `step`, which may make `name` appear on disk (`makes`) or take it
// away, with the signals held; the record then says what the step did.
template <typename Step>
static int recorded_step(const output_place& place, const char* name, bool makes, Step step) {
  hold();
  int result = step();
  if (result == STEP_OK && makes) record(place, name);
  if (result == STEP_OK && !makes) end_record();
  release();
  return result;
}

// ".diskstamp-XXXXXX" with six fresh random letters.
static void temp_name(char (&name)[32]) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long state = 0;
  state = state * 6364136223846793005ull + 1442695040888963407ull +
          static_cast<unsigned long long>(clock()) +
          static_cast<unsigned long long>(time(nullptr)) +
          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&name));
  char suffix[7];
  unsigned long long bits = state;
  for (int i = 0; i < 6; i++, bits /= 62) suffix[i] = letters[bits % 62];
  suffix[6] = '\0';
  snprintf(name, sizeof name, ".diskstamp-%s", suffix);
}

// Tries fresh names until `make` gives one a file, or fails otherwise; the
// name made is recorded.
template <typename Make>
static int under_fresh_name(const output_place& place, char (&name)[32], Make make) {
  int result = STEP_TAKEN;
  for (int attempt = 0; attempt < 100 && result == STEP_TAKEN; attempt++) {
    temp_name(name);
    result = recorded_step(place, name, true, [&] { return make(name); });
  }
  return result;
}

static int changed() {
  note_reason(CHANGED);
  return WRITE_FAILED;
}

file_output::file_output(const char* path, input_file* input) : path_(path), input_(input) {}

// The input under another name (a link, another spelling of the path, or
// another case where names ignore it): the user may not know. Said once the
// new file exists, so never on a run that cannot write it.
void file_output::note_in_place() const {
  if (in_place_ && input_->name != nullptr && strcmp(input_->name, path_) != 0)
    print_error("diskstamp: note: %s is the input file %s itself; it is rewritten in place\n",
                path_, input_->name);
}

file_output::~file_output() { discard(); }

int file_output::open() {
  cleanup_install(remove_recorded);
  int found = place_open(path_, place_);
  if (found < 0) return WRITE_FAILED;
  if (found == FOUND_DIRECT) {
    handle_ = place_.direct;
    place_.direct = -1;
    direct_ = true;
    return WRITE_OK;
  }
  exists_ = found == FOUND_FILE;
  // Replacing the file the report goes to would leave the report in a file
  // no name leads to.
  file_id report;
  if (exists_ && standard_output_identity(report) == STEP_OK && same_file(report, place_.held_id)) {
    note_reason("it is standard output's file, where the report goes");
    return WRITE_FAILED;
  }
  // Replacing the input itself: commit then makes sure of the data first.
  file_id input;
  in_place_ = exists_ && input_ != nullptr && handle_identity(input_->handle, input) == STEP_OK &&
              same_file(input, place_.held_id);
  // Without a name where the system allows, so a run killed before commit
  // leaves nothing; else named, and removed by discard or the handler.
  if (temp_create_unnamed(place_, exists_, handle_) == STEP_OK) {
    unnamed_ = true;
    note_in_place();
    return WRITE_OK;
  }
  char name[32];
  int made = under_fresh_name(place_, name, [&](const char* fresh) {
    return temp_create_named(place_, fresh, exists_, handle_);
  });
  if (made == STEP_OK) {
    note_in_place();
    return WRITE_OK;
  }
  // The file is replaced by a new one made beside it, so the folder must take
  // a new file even where the file itself could be written.
  static char why[320];
  snprintf(why, sizeof why, "the new file cannot be made in its folder: %s", failure_reason());
  note_reason(why);
  return WRITE_FAILED;
}

int file_output::write(const unsigned char* bytes, size_t count) {
  return handle_write(handle_, bytes, count);
}

int file_output::copy_from(const unsigned char* lead, size_t lead_size, input_file& in,
                           uint64_t offset, uint64_t count) {
  if (direct_ || !kernel_copy_suits(count))
    return output_writer::copy_from(lead, lead_size, in, offset, count);
  if (lead_size > 0 && write(lead, lead_size) != WRITE_OK) return WRITE_FAILED;
  uint64_t done = 0;
  int result = kernel_copy(handle_, in, offset, count, done);
  if (result != STEP_REFUSED) return result;
  return output_writer::copy_from(nullptr, 0, in, offset + done, count - done);
}

// The reason of the failure at hand, kept over the steps that clean up after
// it, which note reasons of their own when they fail.
static const char* kept_reason() {
  static char why[320];
  snprintf(why, sizeof why, "%s", failure_reason());
  return why;
}

// Undoes a swap whose outcome is not kept: the output's name gets back what
// the swap put aside, and the temporary name is removed only while it holds
// the new file. Should another process have put a file at the output's name
// meanwhile, the file that had the name is where the swap back left it, and
// the user hears where.
static void undo_swap(const output_place& place, const char* output, const char* aside,
                      const char* temp, const file_id& made) {
  const char* why = kept_reason();
  const char* left = name_swap_back(place, aside, temp) == STEP_OK ? temp : aside;
  file_id there;
  if (name_identity(place, left, there) == STEP_OK) {
    if (same_file(there, made))
      name_remove(place, left);
    else
      print_error("diskstamp: %s: the file it held is now %s in its folder\n", output, left);
  }
  note_reason(why);
}

// An existing output: the new file takes the name by a swap, and what the swap
// put aside must be the file held since the start, else it gets the name
// back, as it does when the name it went to cannot be removed. The signals
// stay held until the names are cleaned up.
static int replace_existing(const output_place& place, const char* output, const char* temp,
                            const file_id& made) {
  char spare[32];
  temp_name(spare);
  const char* aside = nullptr;
  hold();
  int swapped = name_swap(place, temp, spare, &aside);
  int result = WRITE_OK;
  file_id there;
  if (swapped == STEP_OK) {
    int looked = name_identity(place, aside, there);
    if (looked == STEP_OK && same_file(there, place.held_id)) {
      if (name_remove_noted(place, aside) != STEP_OK) result = WRITE_FAILED;
    } else {
      // A failed look keeps the system's reason.
      result = looked == STEP_FAILED ? WRITE_FAILED : changed();
    }
    if (result != WRITE_OK) undo_swap(place, output, aside, temp, made);
    end_record();
  } else if (swapped == STEP_MISSING) {
    result = changed();
  } else if (swapped == STEP_FAILED) {
    result = WRITE_FAILED;
  }
  release();
  if (swapped != STEP_REFUSED) return result;

  // The file system cannot swap: a window stays between this look and the rename.
  int looked = name_identity(place, place.name, there);
  if (looked == STEP_FAILED) return WRITE_FAILED;
  if (looked == STEP_MISSING || !same_file(there, place.held_id)) return changed();
  int renamed = recorded_step(place, temp, false, [&] { return name_replace(place, temp); });
  return renamed == STEP_OK ? WRITE_OK : WRITE_FAILED;
}

// A new output: the name must still be free, asked in the call that takes it
// where the file system can; else by a link, the temporary name then removed
// (or, where it cannot be, the link, while it is the new file's); else by a
// look first.
static int replace_new(const output_place& place, const char* temp, const file_id& made) {
  int moved = recorded_step(place, temp, false, [&] { return name_move_new(place, temp); });
  if (moved == STEP_REFUSED) {
    hold();
    moved = name_link(place, temp);
    if (moved == STEP_OK && name_remove_noted(place, temp) == STEP_OK) {
      end_record();
    } else if (moved == STEP_OK) {
      // The temporary name stays recorded, for discard to try again.
      const char* why = kept_reason();
      file_id there;
      if (name_identity(place, place.name, there) == STEP_OK && same_file(there, made))
        name_remove(place, place.name);
      note_reason(why);
      moved = STEP_FAILED;
    }
    release();
  }
  if (moved == STEP_REFUSED) {
    // A window stays between this look and the rename.
    file_id there;
    int looked = name_identity(place, place.name, there);
    if (looked == STEP_FAILED) return WRITE_FAILED;
    if (looked != STEP_MISSING) return changed();
    moved = recorded_step(place, temp, false, [&] { return name_move_last(place, temp); });
  }
  if (moved == STEP_TAKEN) return changed();
  return moved == STEP_OK ? WRITE_OK : WRITE_FAILED;
}

// Gives the finished new file the output's name. An unnamed one for a new
// output is linked straight to it, and no temporary name ever exists.
int file_output::take_name(const file_id& made) {
  if (unnamed_ && !exists_) {
    int linked = temp_link(handle_, place_, place_.name);
    if (linked == STEP_TAKEN) return changed();
    if (linked != STEP_OK) return WRITE_FAILED;
    if (temp_close(handle_) == STEP_OK) return WRITE_OK;
    file_id there;
    if (name_identity(place_, place_.name, there) == STEP_OK && same_file(there, made))
      name_remove(place_, place_.name);
    return WRITE_FAILED;
  }
  char temp[32];
  if (unnamed_) {
    int linked = under_fresh_name(
        place_, temp, [&](const char* fresh) { return temp_link(handle_, place_, fresh); });
    if (linked != STEP_OK) return WRITE_FAILED;
  } else if (!pending_named) {
    // The console handler has removed it.
    note_reason("the run was interrupted");
    return WRITE_FAILED;
  } else {
    snprintf(temp, sizeof temp, "%s", pending_name);
  }
  if (temp_close(handle_) != STEP_OK) return WRITE_FAILED;
  return exists_ ? replace_existing(place_, path_, temp, made) : replace_new(place_, temp, made);
}

int file_output::commit() {
  if (direct_) {
    int closed = temp_close(handle_);
    discard();
    return closed == STEP_OK ? WRITE_OK : WRITE_FAILED;
  }
  // The held file's owner, mode and ACL as they are now, not as they were
  // when the run began.
  if (exists_ && temp_keep_attributes(handle_, place_) != STEP_OK) return abort_commit();
  // In place the old file is the only copy of the data: the new one is on
  // disk before its name is, so a power cut leaves one or the other whole.
  if (in_place_ && handle_sync(handle_) != STEP_OK) return abort_commit();
  file_id made;
  if (handle_identity(handle_, made) != STEP_OK) return abort_commit();
  if (take_name(made) != WRITE_OK) return abort_commit();
  discard();
  return WRITE_OK;
}

int file_output::abort_commit() {
  discard();
  return WRITE_FAILED;
}

void file_output::discard() {
  temp_drop(handle_);
  hold();
  remove_recorded();
  release();
  place_close(place_);
  exists_ = direct_ = unnamed_ = in_place_ = false;
}
