/*
 * Builds JPEG byte strings in memory, patches them by walking their marker segments, and runs the
 * picture loader on any byte string in a forked child. The patching functions expect a well-formed
 * JPEG such as the encoder here returns, and they throw std::runtime_error when the frame header
 * or scan they need is not found. The child reports through its exit code alone. The parent polls
 * it, measures its resident memory and turns its exit code, signal or memory overrun into a
 * ChildOutcome.
 */
#include "hostile_files.h"

#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "base/error.h"
#include "picture/picture.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature; either one leaves
// out the address-space limit in LoadInChild.
#define VESK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_UNDER_ASAN 1
#endif
#endif

namespace vesk::hardening {

Bytes EncodeJpeg(int width, int height, bool progressive, bool grey) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  // Must follow jpeg_set_defaults, which clears any scan script, and precede jpeg_start_compress,
  // which reads it.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * cinfo.input_components);
  for (size_t i = 0; i < row.size(); i += cinfo.input_components) {
    row[i] = 224;  // a skin tone, so that the colour path is taken
    if (!grey) {
      row[i + 1] = 172;
      row[i + 2] = 138;
    }
  }
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The buffer pointer and size are final only after jpeg_finish_compress. The library allocates
  // the buffer but leaves freeing it to the caller, hence the copy here and the free below.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

namespace {

// Offset of the first byte after the marker segment that starts at `at`.
size_t SegmentEnd(const Bytes& jpeg, size_t at) {
  // The big-endian length counts its own two bytes but not the marker's two: a segment at 2 with
  // length bytes 00 10 ends at 2 + 2 + 16 = 20.
  return at + 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
}

// Offset of the next marker at or after `at` that is neither a stuffed zero
// nor a restart marker: where the entropy-coded data of a scan ends.
size_t EntropyEnd(const Bytes& jpeg, size_t at) {
  for (size_t i = at; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    const uint8_t m = jpeg[i + 1];
    // After FF FF only the first byte is skipped, since the second may begin a marker: for FF FF
    // D9 the result is the offset of the second FF.
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) continue;
    return i;
  }
  return jpeg.size();
}

}  // namespace

Bytes WithJpegSize(Bytes jpeg, int width, int height) {
  for (size_t at = 2; at + 9 < jpeg.size();) {
    if (jpeg[at] != 0xFF) throw std::runtime_error("not a marker");
    const uint8_t m = jpeg[at + 1];
    // C4, C8 and CC lie in the range of the frame headers but are not frame headers.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // Marker, length and one precision byte come first, so height starts at offset 5 and width
      // at 7, high byte first: a height of 300 is stored as 1, 44. Only the low 16 bits are kept.
      jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<uint8_t>(height);
      jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
    at = SegmentEnd(jpeg, at);
  }
  throw std::runtime_error("no frame header");
}

Bytes WithRepeatedScans(const Bytes& jpeg, int scans) {
  // Walk the segments; remember where each scan (SOS header and its data)
  // begins and ends.
  std::vector<std::pair<size_t, size_t>> scan_spans;
  size_t at = 2;
  while (at + 3 < jpeg.size()) {
    const uint8_t m = jpeg[at + 1];
    if (m == 0xD9) break;
    if (m == 0xDA) {
      const size_t end = EntropyEnd(jpeg, SegmentEnd(jpeg, at));
      scan_spans.emplace_back(at, end);
      at = end;
    } else {
      at = SegmentEnd(jpeg, at);
    }
  }
  if (scan_spans.empty()) throw std::runtime_error("no scan");
  const auto first = static_cast<std::ptrdiff_t>(scan_spans.back().first);
  const auto last = static_cast<std::ptrdiff_t>(scan_spans.back().second);
  // Cuts off the end marker, which is put back after the repeats. The last scan is the one to
  // repeat because no later segment has replaced the tables it uses. With 10 scans found and
  // `scans` 12, two copies are added; with `scans` 10 or less, none.
  Bytes out(jpeg.begin(), jpeg.begin() + last);
  for (int i = static_cast<int>(scan_spans.size()); i < scans; ++i) {
    out.insert(out.end(), jpeg.begin() + first, jpeg.begin() + last);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::string ToString(ChildOutcome outcome) {
  switch (outcome) {
    case ChildOutcome::kPicture:
      return "picture";
    case ChildOutcome::kNoPicture:
      return "error 481";
    case ChildOutcome::kOtherError:
      return "another error number";
    case ChildOutcome::kOtherThrow:
      return "a foreign exception";
    case ChildOutcome::kHang:
      return "hang (alarm)";
    case ChildOutcome::kCrash:
      return "crash";
    case ChildOutcome::kTooMuchMemory:
      return "over the memory limit";
  }
  return "?";
}

namespace {

uint64_t ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts in pages. When it cannot be read the result is 0, which never passes a limit.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

ChildOutcome LoadInChild(const Bytes& bytes, int step, uint64_t memory_limit,
                         unsigned seconds, bool through_sink) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
#if !defined(VESK_UNDER_ASAN)
    const rlimit limit{memory_limit, memory_limit};
    // An allocation past this limit fails inside the child, so it shows as whatever the loader
    // makes of that failure; kTooMuchMemory comes only from the parent's polling.
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)memory_limit;
#endif
    alarm(seconds);
    // 14 has no case of its own in the switch below and so reads as kCrash; it stays when the
    // sink's count differs from sample_count.
    int code = 14;
    try {
      const std::span<const uint8_t> data(bytes);
      if (through_sink) {
        int64_t seen = 0;
        const LoadedPicture p = LoadPictureFromMemory(
            data, step,
            [&](std::span<const Rgb> row) { seen += std::ssize(row); });
        code = seen == p.sample_count ? 10 : 14;
      } else {
        LoadPictureFromMemory(data, step);
        code = 10;
      }
    } catch (const VeskError& e) {
      code = e.number() == err::kNoPicture ? 11 : 12;
    } catch (...) {
      code = 13;
    }
    // Leaves without running the exit handlers and static destructors inherited from the test
    // process.
    _exit(code);
  }
  // The address-space limit cannot hold under AddressSanitizer, so the
  // child's resident memory is watched as well, and the child is stopped
  // when it passes the same limit.
  int status = 0;
  bool too_big = false;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (ResidentBytes(pid) > memory_limit) {
      too_big = true;
      kill(pid, SIGKILL);
      // Collects the killed child, so that no zombie is left.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  // Has to come before the signal test, where the parent's own SIGKILL would read as a crash.
  if (too_big) return ChildOutcome::kTooMuchMemory;
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? ChildOutcome::kHang
                                       : ChildOutcome::kCrash;
  }
  switch (WEXITSTATUS(status)) {
    case 10:
      return ChildOutcome::kPicture;
    case 11:
      return ChildOutcome::kNoPicture;
    case 12:
      return ChildOutcome::kOtherError;
    case 13:
      return ChildOutcome::kOtherThrow;
    default:
      return ChildOutcome::kCrash;
  }
}

}  // namespace vesk::hardening
