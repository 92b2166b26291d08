// The content hash of a copy (XXH3, 128 bits), taken while the bytes pass
// through: what the journal records of each copy and what an undo checks a
// copy against before it trusts it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

using ContentHash = std::array<uint8_t, 16>;

// Hashes the bytes handed to it; one that is not wanted takes them and
// hashes nothing.
class ContentHasher {
 public:
  explicit ContentHasher(bool wanted = true);
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  ~ContentHasher();

  bool wanted() const { return state_ != nullptr; }
  void Add(const char* data, size_t size);
  // The hash of everything added; none when not wanted.
  std::optional<ContentHash> Digest() const;

 private:
  void* state_ = nullptr;  // the library's XXH3_state_t
};

}  // namespace vesk
