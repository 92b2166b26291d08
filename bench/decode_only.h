// The physical limit of judging a picture on one core: decoding every pixel
// with libjpeg-turbo's defaults and throwing the pixels away. Nothing of the
// program's own code is used here, so that the figure stays a fair floor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::bench {

enum class FileKind { kJpeg, kBmp, kOther };

// Recognises a file by its first bytes, as the loader does.
FileKind SniffFile(const std::filesystem::path& path);

struct DecodeResult {
  bool ok = false;
  int64_t width = 0;
  int64_t height = 0;
};

// libjpeg-turbo's default decode (accurate integer IDCT, fancy upsampling)
// through jpeg_read_scanlines into one strip buffer of 16 rows, from the
// whole file read into memory with one read().
DecodeResult DecodeJpegDiscard(const std::filesystem::path& path);

// Reads the whole file through one 1 MiB buffer: the least any BMP reader
// that looks at every row can do. Returns false when the file cannot be read.
bool ReadFileDiscard(const std::filesystem::path& path);

// Decode-only for any file: JPEG decode, otherwise a read of the whole file.
DecodeResult DecodeOnly(const std::filesystem::path& path);

// The files the run would open as pictures: ordinary files (name not
// beginning with ".") ending in .jpg, .jpeg or .bmp in any letter case, in
// every folder below `root`, sorted by path.
std::vector<std::filesystem::path> ListPictureFiles(
    const std::filesystem::path& root);

// Pins the calling thread (and so every child started after) to one CPU.
// cpu < 0 picks the CPU the thread runs on now. Returns the CPU or -1.
int PinToOneCpu(int cpu);

// Seconds on a monotonic clock.
double Now();

}  // namespace vesk::bench
