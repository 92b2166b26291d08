// vesk_bench_formats: per format beyond JPEG and BMP, the cost of loading and
// judging one picture on one core beside its library's plain full decode of
// the same file, and the peak memory of the 100-megapixel pictures. Every
// figure comes from the same files in the same run:
//   (a) the program's work as a run does it: LoadPicture with every reader
//       allowed, the grid rows tallied through a sink, then ClassifyPicture,
//       at grid steps 10 and 40;
//   (b) the format's library decoding every pixel of the file (read whole
//       into memory first) and throwing the pixels away: libpng row by row
//       into 8-bit RGB (the whole picture for an interlaced file), libtiff
//       every strip or tile as stored, WebPDecodeRGB, giflib's DGifSlurp,
//       libheif's primary image into interleaved RGB.
// Then each picture of big/ is loaded and judged at steps 10 and 40 in a
// process of its own under GNU time, whose %M is its peak resident memory
// (target: under 32 MB), with the plain decode beside it for scale.
//
// Usage: vesk_bench_formats [--rounds N] [--cpu N] [--no-memory] CORPUS
//        vesk_bench_formats --peak FILE STEP | --peak-plain FILE | --idle
// CORPUS is the folder make_format_corpus.py wrote.
#include <fcntl.h>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "decode_only.h"
#include "picture/picture.h"

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// (a): as a run loads and judges a picture, with every reader allowed.
bool LoadAndJudge(const fs::path& path, int step, int64_t* skin) {
  LoadLimits limits;
  limits.kinds = PictureKinds::All();
  ClassifySettings settings;
  settings.accuracy_level = step;
  try {
    SkinTally tally(settings.permit_level);
    const LoadedPicture p = LoadPicture(
        path, step, [&tally](std::span<const Rgb> row) { tally.Add(row); },
        limits);
    *skin = ClassifyPicture(settings, p.width, p.height, tally).skin_samples;
    return true;
  } catch (const VeskError&) {
    return false;
  }
}

// (b) for each format.
struct PngError {
  std::jmp_buf jump;
};
void PngFail(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngError*>(png_get_error_ptr(png))->jump, 1);
}
struct PngMemory {
  const uint8_t* data;
  size_t size, pos;
};
void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (m->size - m->pos < n) png_error(png, "short");
  std::memcpy(out, m->data + m->pos, n);
  m->pos += n;
}

bool PlainPng(const std::vector<uint8_t>& file) {
  PngError err;
  PngMemory memory{file.data(), file.size(), 0};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, PngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> image;
  std::vector<png_bytep> rows;
  if (setjmp(err.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &memory, PngRead);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (passes > 1) {
    image.resize(row_bytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = &image[y * row_bytes];
    png_read_image(png, rows.data());
  } else {
    image.resize(row_bytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, image.data(), nullptr);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool PlainTiff(const fs::path& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  bool ok = true;
  const bool tiled = TIFFIsTiled(tif);
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  const uint32_t count =
      tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < count && ok; ++i) {
    ok = (tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                : TIFFReadEncodedStrip(tif, i, buffer.data(), size)) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

bool PlainWebp(const std::vector<uint8_t>& file) {
  int w = 0, h = 0;
  uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &w, &h);
  WebPFree(rgb);
  return rgb != nullptr;
}

struct GifMemory {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};
int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<GifMemory*>(gif->UserData);
  const size_t take = std::min<size_t>(n, m->data->size() - m->pos);
  std::memcpy(out, m->data->data() + m->pos, take);
  m->pos += take;
  return static_cast<int>(take);
}

bool PlainGif(const std::vector<uint8_t>& file) {
  GifMemory memory{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, GifRead, &error);
  if (gif == nullptr) return false;
  const bool ok = DGifSlurp(gif) == GIF_OK;
  DGifCloseFile(gif, &error);
  return ok;
}

bool PlainHeif(const std::vector<uint8_t>& file) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  bool ok = heif_context_read_from_memory_without_copy(ctx, file.data(),
                                                       file.size(), nullptr)
                    .code == heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &handle).code ==
                heif_error_Ok &&
            heif_decode_image(handle, &image, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGB, nullptr)
                    .code == heif_error_Ok;
  if (image) heif_image_release(image);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(ctx);
  return ok;
}

bool PlainDecode(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".tif") return PlainTiff(path);
  const std::vector<uint8_t> file = ReadWhole(path);
  if (ext == ".png") return PlainPng(file);
  if (ext == ".webp") return PlainWebp(file);
  if (ext == ".gif") return PlainGif(file);
  if (ext == ".heic") return PlainHeif(file);
  return false;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Runs argv under GNU time; returns its %M (kB), or -1.
long PeakKb(const std::vector<std::string>& args) {
  char out[] = "/tmp/vesk-bench-formats-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return -1;
  close(fd);
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", out};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(full.size() + 1);
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  long kb = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) ==
      0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      std::ifstream(out) >> kb;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::remove(out);
  return kb;
}

struct Options {
  int rounds = 3;
  int cpu = -1;
  bool memory = true;
  const char* corpus = nullptr;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      o.cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-memory") == 0) {
      o.memory = false;
    } else {
      o.corpus = argv[i];
    }
  }
  return o;
}

// Times every file of one format's folder; prints a line per file and the
// folder's total.
void TimeFormat(const char* format, const std::vector<fs::path>& files,
                int rounds) {
  double total[3] = {0, 0, 0};
  for (const fs::path& file : files) {
    double best[3] = {std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max()};
    bool ok = true;
    // In turns, so that the three figures share the machine's state.
    for (int r = 0; r < rounds; ++r) {
      int64_t skin = 0;
      double t0 = Now();
      ok &= LoadAndJudge(file, 10, &skin);
      double t1 = Now();
      ok &= LoadAndJudge(file, 40, &skin);
      double t2 = Now();
      ok &= PlainDecode(file);
      double t3 = Now();
      best[0] = std::min(best[0], t1 - t0);
      best[1] = std::min(best[1], t2 - t1);
      best[2] = std::min(best[2], t3 - t2);
    }
    std::printf("%-6s %-26s %8.1fms %8.1fms %8.1fms %7.3f %7.3f%s\n", format,
                file.filename().c_str(), best[0] * 1e3, best[1] * 1e3,
                best[2] * 1e3, best[0] / best[2], best[1] / best[2],
                ok ? "" : "  FAILED");
    for (int i = 0; i < 3; ++i) total[i] += best[i];
  }
  std::printf("%-6s %-26s %8.1fms %8.1fms %8.1fms %7.3f %7.3f\n", format,
              "(all files)", total[0] * 1e3, total[1] * 1e3, total[2] * 1e3,
              total[0] / total[2], total[1] / total[2]);
}

// The peak memory of each picture of big/, each in a process of its own.
void PrintPeaks(const char* corpus) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("\npeak memory (GNU time %%M; target under 32 MB for (a))\n");
  std::printf("%-26s %10s %10s %10s\n", "file", "(a) 10", "(a) 40", "(b)");
  for (const fs::path& file : FilesIn(fs::path(corpus) / "big")) {
    const long a10 = PeakKb({self, "--peak", file.string(), "10"});
    const long a40 = PeakKb({self, "--peak", file.string(), "40"});
    const long b = PeakKb({self, "--peak-plain", file.string()});
    std::printf("%-26s %8.1fMB %8.1fMB %8.1fMB\n", file.filename().c_str(),
                a10 / 1024.0, a40 / 1024.0, b / 1024.0);
  }
  std::printf("%-26s %8.1fMB\n", "(idle process)",
              PeakKb({self, "--idle"}) / 1024.0);
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
    int64_t skin = 0;
    return LoadAndJudge(argv[2], std::atoi(argv[3]), &skin) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--peak-plain") == 0) {
    return PlainDecode(argv[2]) ? 0 : 1;
  }
  const Options o = ParseOptions(argc, argv);
  if (o.corpus == nullptr) {
    std::fprintf(stderr,
                 "usage: vesk_bench_formats [--rounds N] [--cpu N] "
                 "[--no-memory] CORPUS\n");
    return 2;
  }
  heif_init(nullptr);
  const int pinned = PinToOneCpu(o.cpu);
  std::printf("one core: cpu %d; load average %.2f\n", pinned, LoadAverage());
  std::printf("%-6s %-26s %9s %9s %9s %7s %7s\n", "format", "file", "(a) 10",
              "(a) 40", "(b)", "a10/b", "a40/b");
  for (const char* format : {"png", "tiff", "webp", "gif", "heif"}) {
    const std::vector<fs::path> files = FilesIn(fs::path(o.corpus) / format);
    if (!files.empty()) TimeFormat(format, files, o.rounds);
  }
  std::printf("load average after: %.2f\n", LoadAverage());
  if (o.memory) PrintPeaks(o.corpus);
  return 0;
}

}  // namespace
}  // namespace vesk::bench

int main(int argc, char** argv) { return vesk::bench::Main(argc, argv); }
