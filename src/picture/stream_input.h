// Reading a ByteSource front to back through a buffer, for the libraries
// that pull their input in small pieces through a callback. Nothing here
// throws, since the callbacks run inside C libraries that an exception must
// not cross: a file error is kept, the read comes up short, and the reader
// rethrows the error once the library has let go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "picture/picture_internal.h"

namespace vesk::picture_internal {

class StreamInput {
 public:
  explicit StreamInput(ByteSource& source, size_t block = size_t{64} * 1024)
      : source_(source), buffer_(block) {}

  // Copies up to n bytes from the position on; fewer at the end of the data
  // or after a file error.
  size_t Read(void* dst, size_t n) noexcept {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !Refill()) break;
      const size_t take = std::min(n - done, len_ - pos_);
      std::memcpy(out + done, buffer_.data() + pos_, take);
      pos_ += take;
      done += take;
    }
    return done;
  }

  uint64_t position() const { return start_ + pos_; }
  uint64_t size() const { return source_.Size(); }

  void Seek(uint64_t offset) noexcept {
    if (offset >= start_ && offset <= start_ + len_) {
      pos_ = static_cast<size_t>(offset - start_);
    } else {
      start_ = offset;
      pos_ = len_ = 0;
    }
  }

  bool failed() const { return error_ != nullptr; }
  // Rethrows the file error, if there was one.
  void RethrowError() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool Refill() noexcept {
    if (error_) return false;
    start_ += len_;
    pos_ = len_ = 0;
    try {
      len_ = source_.ReadAt(start_, buffer_.data(), buffer_.size());
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
    return len_ > 0;
  }

  ByteSource& source_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;  // the offset of buffer_[0]
  size_t pos_ = 0;
  size_t len_ = 0;
  std::exception_ptr error_;
};

}  // namespace vesk::picture_internal
