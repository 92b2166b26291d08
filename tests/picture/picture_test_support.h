// Helpers for the loader tests: running the reference tools, reading their
// output, and comparing a loaded picture with a full reference rendering. The
// temporary folder, the byte files, the BMP writer, the error capture and the
// public test pictures come from the shared test support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/error_capture.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"

namespace vesk::testing {

using test_support::ErrorOf;
using test_support::ReadBytes;
using test_support::TempFolder;
using test_support::TestData;
using test_support::WriteBytes;

// A whole picture, row by row.
struct Frame {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Rgb> pixels;
  // Empty, or one value per pixel; a fully transparent reference pixel
  // says nothing of the colour stored under it.
  std::vector<uint8_t> alpha;
  Rgb At(int64_t x, int64_t y) const { return pixels[y * width + x]; }
  bool Transparent(int64_t x, int64_t y) const {
    return !alpha.empty() && alpha[y * width + x] == 0;
  }
};

// True when `program` can be found on PATH.
bool HaveProgram(const std::string& program);

// Runs a shell command line; true when it exits with status 0.
bool RunCommand(const std::string& command);

// Quotes a path for the shell.
std::string Quote(const std::filesystem::path& path);

// Reads a binary PPM (P6) or PGM (P5) file with maxval 255.
std::optional<Frame> ReadPnm(const std::filesystem::path& path);

// Reads a PNG (or any picture ImageMagick reads) as RGB, dropping alpha.
std::optional<Frame> ReadReference(const std::filesystem::path& path);

// Checks size, sample count, every grid sample against the frame (within
// `tolerance` levels per channel), and that the preview has the right shape
// and looks like the picture.
::testing::AssertionResult MatchesFrame(const LoadedPicture& picture,
                                        const Frame& frame, int step,
                                        int tolerance = 0);

}  // namespace vesk::testing
