// Helpers for the tests of the PNG, GIF, WebP, TIFF and HEIF readers:
// making files with the formats' own tools, and decoding them with a
// reference decoder to compare every grid sample with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {

// Load limits that let every reader read.
LoadLimits EveryFormat();

// Empty when every program is on PATH (and, for "python3-pil", when Debian's
// /usr/bin/python3 imports PIL); otherwise why the test cannot run.
std::string MissingTools(std::initializer_list<const char*> programs);

// ImageMagick's own convert (not a wrapper that may stand before it on
// PATH), quoted for the shell.
std::string Magick();

// Runs a shell command; on failure the test fails with its output.
::testing::AssertionResult RunTool(const std::string& command);

// The first frame as Pillow decodes it, its colour channels as stored
// (transparency dropped, nothing composited). Nothing for a picture Pillow
// holds in more than 8 bits per channel.
std::optional<Frame> PillowDecode(const std::filesystem::path& file);

// The first frame as ImageMagick decodes it at 16 bits per channel, each
// channel then reduced to 8 bits rounded to nearest (v * 255 / 65535), the
// colour channels as stored. With `bits` below 16, the file holds values of
// that many bits shifted up to 16 (as heif-convert writes deep pictures),
// and each is reduced as v * 255 / (2^bits - 1).
std::optional<Frame> MagickDecode16(const std::filesystem::path& file,
                                    int bits = 16);

// A binary PPM (P6) with maxval 255 or 65535; 16-bit values are reduced as
// above.
std::optional<Frame> ReadPpmAnyDepth(const std::filesystem::path& file,
                                     int bits = 16);

// Loads `file` at every step of `steps` with EveryFormat(), holding the grid
// and through a sink, and checks both against `frame` at every grid point.
void ExpectMatchesAtSteps(const std::filesystem::path& file, const Frame& frame,
                          std::initializer_list<int> steps);

// Whether loading gives error 481.
::testing::AssertionResult IsNoPicture(const std::filesystem::path& file);
::testing::AssertionResult IsNoPicture(const std::vector<uint8_t>& bytes);

// Every cut of `file` shorter than `complete_at` bytes (the whole file when
// 0) is error 481: each cut of the first `header` bytes, and a spread of cuts
// after them.
void ExpectCutsAreNoPicture(const std::filesystem::path& file, size_t header,
                            size_t complete_at = 0);

}  // namespace vesk::testing
