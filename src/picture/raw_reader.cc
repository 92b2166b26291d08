// Camera RAW files (Canon, Nikon, Sony, Adobe DNG, Olympus, Fujifilm,
// Panasonic) through LibRaw, judged on the full-size JPEG preview the
// camera embeds: what the camera itself made of its sensor data, and what
// viewers show of the file. The sensor data is never developed. A file
// whose preview is missing, not a JPEG, or not decodable is no loadable
// picture, and says so.
//
// LibRaw reads the file through our byte source, only where it asks; the
// preview, which LibRaw holds whole, is taken from the memory budget before
// it is read and then decoded by the JPEG reader.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

// LibRaw's stream over a byte source, through a window of the file: the
// library reads its headers a few bytes at a time.
class SourceStream final : public LibRaw_abstract_datastream {
 public:
  explicit SourceStream(ByteSource& source)
      : source_(source),
        allowance_(kReadsPerByte * static_cast<int64_t>(source.Size()) +
                   kReadsAtLeast) {}

  int valid() override { return 1; }
  int read(void* dst, size_t size, size_t count) override {
    if (size == 0) return 0;
    const size_t want = size * std::min(count, SIZE_MAX / size);
    auto* out = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < want) {
      if (!Fill()) break;
      const size_t n = std::min(want - got, WindowLeft());
      std::memcpy(out + got, Window(), n);
      position_ += static_cast<int64_t>(n);
      got += n;
    }
    Spend(static_cast<int64_t>(got));
    return static_cast<int>(got / size);
  }
  int seek(INT64 offset, int whence) override {
    int64_t base = 0;
    if (whence == SEEK_CUR) base = position_;
    if (whence == SEEK_END) base = static_cast<int64_t>(source_.Size());
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return 0;
  }
  INT64 tell() override { return position_; }
  INT64 size() override { return static_cast<INT64>(source_.Size()); }
  int get_char() override {
    if (!Fill()) return -1;
    const int c = *Window();
    ++position_;
    Spend(1);
    return c;
  }
  char* gets(char* s, int n) override {
    if (n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
      const int c = get_char();
      if (c < 0) break;
      s[i++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    s[i] = '\0';
    return i == 0 ? nullptr : s;
  }
  // As LibRaw's own memory stream: the value read from here, then past it
  // to the next blank (at most 24 bytes on).
  int scanf_one(const char* format, void* value) override {
    char text[64] = {};
    const int64_t at = position_;
    const int n = read(text, 1, sizeof text - 1);
    position_ = at;
    if (n <= 0) return 0;
    // NOLINTNEXTLINE(cert-err34-c): LibRaw gives the format and the type.
    const int matched = std::sscanf(text, format, value);
    if (matched > 0) {
      for (int skipped = 1; skipped <= 24 && skipped < n; ++skipped) {
        ++position_;
        const char c = text[skipped];
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n') break;
      }
    }
    return matched;
  }
  int eof() override {
    return position_ >= static_cast<int64_t>(source_.Size()) ? 1 : 0;
  }
  void* make_jas_stream() override { return nullptr; }

  // The file error met while LibRaw read, which LibRaw would have taken
  // for the end of the file.
  const std::exception_ptr& error() const { return error_; }

 private:
  static constexpr size_t kWindow = size_t{64} * 1024;
  // A crafted header can send the library's parser round the same bytes
  // for ever (a CR3 box tree seen by the fuzzer read for minutes). A real
  // file's headers and preview are read a few times over at most: past this
  // much reading the file counts as damaged, as the library's own streams
  // report it.
  static constexpr int64_t kReadsPerByte = 64;
  static constexpr int64_t kReadsAtLeast = int64_t{16} * 1024 * 1024;

  void Spend(int64_t bytes) {
    read_ += bytes;
    if (read_ > allowance_) throw LIBRAW_EXCEPTION_IO_CORRUPT;
  }

  // Brings the position into the window; false at the end of the data.
  bool Fill() {
    if (position_ >= window_start_ &&
        position_ < window_start_ + static_cast<int64_t>(window_.size())) {
      return true;
    }
    if (error_ || position_ >= static_cast<int64_t>(source_.Size())) {
      return false;
    }
    window_.resize(kWindow);
    try {
      window_.resize(source_.ReadAt(static_cast<uint64_t>(position_),
                                    window_.data(), kWindow));
    } catch (...) {
      error_ = std::current_exception();
      window_.clear();
      return false;
    }
    window_start_ = position_;
    return !window_.empty();
  }
  const uint8_t* Window() const {
    return window_.data() + (position_ - window_start_);
  }
  size_t WindowLeft() const {
    return window_.size() - static_cast<size_t>(position_ - window_start_);
  }

  ByteSource& source_;
  const int64_t allowance_;
  int64_t read_ = 0;
  int64_t position_ = 0;
  int64_t window_start_ = 0;
  std::vector<uint8_t> window_;
  std::exception_ptr error_;
};

// A call into the library, its own exception for damaged data (the stream's
// allowance spent) taken as the error code the library gives for it.
template <typename Call>
int Guarded(const Call& call) {
  try {
    return call();
  } catch (const LibRaw_exceptions&) {
    return LIBRAW_DATA_ERROR;
  }
}

// LibRaw would write its complaints to standard error.
void Quiet(void*, const char*, int) {}

struct Opened {
  std::unique_ptr<SourceStream> stream;
  std::unique_ptr<LibRaw> raw;
  int result = LIBRAW_SUCCESS;
};

// The stream outlives LibRaw's use of it: both live in what this returns.
Opened Open(ByteSource& source) {
  Opened o;
  o.stream = std::make_unique<SourceStream>(source);
  o.raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  o.raw->set_dataerror_handler(Quiet, nullptr);
  o.result = Guarded([&] { return o.raw->open_datastream(o.stream.get()); });
  if (o.stream->error()) std::rethrow_exception(o.stream->error());
  return o;
}

}  // namespace

bool IsRawOnlySignature(const uint8_t* head, size_t n) {
  const std::string_view h(reinterpret_cast<const char*>(head), n);
  return h.starts_with("IIRO") || h.starts_with("IIRS") ||
         h.starts_with("MMOR") || h.starts_with(std::string_view("IIU\0", 4)) ||
         h.starts_with("FUJIFILMCCD-RAW") ||
         (n >= 12 && h.substr(4, 8) == "ftypcrx ");
}

bool IsCameraRaw(ByteSource& source, const LoadLimits&) {
  return Open(source).result == LIBRAW_SUCCESS;
}

LoadedPicture LoadRaw(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink) {
  const Opened o = Open(source);
  if (o.result != LIBRAW_SUCCESS) {
    ThrowNoPicture(std::string("camera RAW file cannot be read: ") +
                   libraw_strerror(o.result));
  }
  const libraw_thumbnail_t& thumb = o.raw->imgdata.thumbnail;
  const uint64_t length = thumb.tlength;
  if (length == 0 || length > source.Size() || o.raw->thumbOK() == 0) {
    ThrowNoPicture("camera RAW without a usable preview: it embeds none");
  }
  const MemoryBudget::Hold memory = BudgetOf(limits).Take(length);
  const int unpacked = Guarded([&] { return o.raw->unpack_thumb(); });
  if (o.stream->error()) std::rethrow_exception(o.stream->error());
  if (unpacked != LIBRAW_SUCCESS) {
    ThrowNoPicture(std::string("camera RAW without a usable preview: ") +
                   libraw_strerror(unpacked));
  }
  if (thumb.tformat != LIBRAW_THUMBNAIL_JPEG || thumb.thumb == nullptr) {
    ThrowNoPicture(
        "camera RAW without a usable preview: its preview is not a JPEG");
  }
  const std::span<const uint8_t> jpeg(
      reinterpret_cast<const uint8_t*>(thumb.thumb), thumb.tlength);
  LoadedPicture picture;
  try {
    picture = LoadJpegFromMemory(jpeg, step, JpegRoute::kChoose, nullptr, sink,
                                 limits);
  } catch (const VeskError& e) {
    if (e.number() != err::kNoPicture) throw;
    ThrowNoPicture(std::string("camera RAW without a usable preview: ") +
                   e.what());
  }
  picture.embedded_preview = true;
  return picture;
}

}  // namespace vesk::picture_internal
