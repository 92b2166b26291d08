/*
 * Lists picture files under a folder, decodes or reads each one with its pixels or bytes thrown
 * away, and gives a clock and CPU pinning for timing this. DecodeOnly sniffs the first two bytes:
 * a JPEG is read whole into memory and decompressed by libjpeg, while other content is only read
 * through. libjpeg errors come back by longjmp and end as a result whose ok is false. The read
 * buffers are thread_local, so later files on the same thread reuse their memory.
 */
#include "decode_only.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csetjmp>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace vesk::bench {
namespace {

// libjpeg sees only `pub`, and ErrorExit casts that pointer back to the whole struct, so `pub`
// must stay the first member.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns; the jump lands in the setjmp of
// DecodeJpegDiscard, whose frame must still be live.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void Silent(j_common_ptr) {}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool EndsWithPictureExtension(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{".jpg", ".jpeg", ".bmp"},
      [&lower](std::string_view e) {
        // The strict size test rejects a name that is nothing but an extension: ".jpg" fails,
        // "a.jpg" passes.
        return lower.size() > e.size() && lower.ends_with(e);
      });
}

}  // namespace

FileKind SniffFile(const std::filesystem::path& path) {
  unsigned char head[2] = {0, 0};
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  // A file that cannot be opened or holds fewer than two bytes counts as kOther.
  if (!f || std::fread(head, 1, 2, f.get()) != 2) return FileKind::kOther;
  if (head[0] == 0xFF && head[1] == 0xD8) return FileKind::kJpeg;
  if (head[0] == 'B' && head[1] == 'M') return FileKind::kBmp;
  return FileKind::kOther;
}

// The whole file is read with one read() into a buffer kept from call to
// call and handed to the library from memory: no reader can fetch the data
// for less, so the figure stays a floor however the loader reads its input.
namespace {
bool ReadWholeFile(const std::filesystem::path& path,
                   std::vector<unsigned char>& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // read() may return less than asked, so the loop goes on from `got`.
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return true;
}
}  // namespace

DecodeResult DecodeJpegDiscard(const std::filesystem::path& path) {
  DecodeResult result;
  thread_local std::vector<unsigned char> data;
  if (!ReadWholeFile(path, data) || data.empty()) return result;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = Silent;
  // Declared before the jump point so that longjmp leaves it intact.
  std::vector<JSAMPLE> strip;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return result;
  }
  jpeg_create_decompress(&cinfo);
  // The library reads straight from `data`, so the buffer must not change until the decompressor
  // is destroyed.
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Takes effect only between reading the header and starting the decompression.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  constexpr int kStripRows = 16;
  // At an output width of 4032 with 3 components a row takes 12,096 bytes, and the strip of 16
  // rows 193,536.
  const size_t stride = size_t{cinfo.output_width} * cinfo.output_components;
  strip.resize(stride * kStripRows);
  JSAMPROW rows[kStripRows];
  for (int i = 0; i < kStripRows; ++i) rows[i] = strip.data() + i * stride;
  while (cinfo.output_scanline < cinfo.output_height) {
    // One call may deliver fewer than 16 rows; the loop relies on output_scanline, which the
    // library advances.
    jpeg_read_scanlines(&cinfo, rows, kStripRows);
  }
  result.width = cinfo.output_width;
  result.height = cinfo.output_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  result.ok = true;
  return result;
}

bool ReadFileDiscard(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  thread_local std::vector<char> buffer(size_t{1} << 20);
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
  }
  ::close(fd);
  // Zero marks the end of the file, a negative value a failed read.
  return n == 0;
}

// Width and height stay 0 for anything but a JPEG.
DecodeResult DecodeOnly(const std::filesystem::path& path) {
  if (SniffFile(path) == FileKind::kJpeg) return DecodeJpegDiscard(path);
  DecodeResult r;
  r.ok = ReadFileDiscard(path);
  return r;
}

std::vector<std::filesystem::path> ListPictureFiles(
    const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Skips only the entry itself: a folder with a dotted name is still descended into.
    if (name.empty() || name[0] == '.') continue;
    if (!it->is_regular_file(ec)) continue;
    if (EndsWithPictureExtension(name)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the list repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

int PinToOneCpu(int cpu) {
  if (cpu < 0) cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) return -1;
  return cpu;
}

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vesk::bench
