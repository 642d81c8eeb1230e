// A player run in Fuse, the Spectrum emulator, headless: loaded from a 128K
// snapshot, its sound recorded as Fuse plays it and turned into a WAV.
#pragma once

#include <cstdint>
#include <string>

#include "test_support.h"

// Fuse's programs not on PATH, "" when both are there.
std::string fuse_missing();

// Runs `binary`, loaded at and entered at `org` as by a call from BASIC with
// interrupts off, in a 128K Fuse until it returns and 60 ms more, in
// `folder`. The sound goes to folder/fuse.wav: mono, 16-bit, 44100 Hz, its
// first sample at the first T-state of the run. "" when done, else what failed.
std::string play_in_fuse(const test_support::scratch_folder& folder,
                         const test_support::bytes& binary, uint16_t org);
