// Hostile picture files made by the tests themselves, and a way to load one
// in a child process that is held to a memory ceiling and an alarm, so that a
// hang or an unbounded allocation shows up as an outcome instead of stalling
// or killing the test run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"

namespace vesk::hardening {

using test_support::Bytes;
using test_support::MakeBmp;
using test_support::ReadBytes;
using test_support::TempFolder;
using test_support::WriteBytes;

// A JPEG of a flat colour made by the library's encoder.
Bytes EncodeJpeg(int width, int height, bool progressive, bool grey = false);

// `jpeg` with the size in its frame header replaced.
Bytes WithJpegSize(Bytes jpeg, int width, int height);

// A progressive `jpeg` whose last scan is repeated until the file holds
// `scans` scans. Each repeat costs the decoder a pass over the whole
// coefficient buffer while adding only a few bytes to the file.
Bytes WithRepeatedScans(const Bytes& jpeg, int scans);

enum class ChildOutcome {
  kPicture,        // loaded
  kNoPicture,      // error 481
  kOtherError,     // a VeskError of another number
  kOtherThrow,     // anything else thrown (std::bad_alloc included)
  kHang,           // the alarm went off
  kCrash,          // killed by any other signal, or an unexpected exit
  kTooMuchMemory,  // its resident memory passed the limit
};
std::string ToString(ChildOutcome outcome);

// Loads `bytes` at grid `step` in a forked child limited to `memory_limit`
// bytes (of address space, except under AddressSanitizer, whose shadow memory
// needs terabytes of it; of resident memory always) and `seconds` of wall
// time.
// With `through_sink` the grid goes to a sink that only counts it, as the
// run loads its pictures.
ChildOutcome LoadInChild(const Bytes& bytes, int step,
                         uint64_t memory_limit = uint64_t{1} << 30,
                         unsigned seconds = 120, bool through_sink = false);

}  // namespace vesk::hardening
