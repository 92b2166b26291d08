/*
 * Feeds bytes to xxHash's streaming 128-bit XXH3 as they arrive; an unwanted hasher keeps a null
 * state, which turns Add and Digest into no-ops.
 */
#include "transfer/content_hash.h"

#include <xxhash.h>

#include <cstring>
#include <new>

namespace vesk {

namespace {

XXH3_state_t* State(void* state) { return static_cast<XXH3_state_t*>(state); }

}  // namespace

ContentHasher::ContentHasher(bool wanted) {
  if (!wanted) return;
  state_ = XXH3_createState();
  if (state_ == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(State(state_));
}

ContentHasher::~ContentHasher() {
  if (state_ != nullptr) XXH3_freeState(State(state_));
}

void ContentHasher::Add(const char* data, size_t size) {
  if (state_ != nullptr) XXH3_128bits_update(State(state_), data, size);
}

std::optional<ContentHash> ContentHasher::Digest() const {
  if (state_ == nullptr) return std::nullopt;
  XXH128_canonical_t canonical;
  // The canonical form has one fixed byte order, so the hash reads the same on any machine. Taking
  // it leaves the state open for further Add calls.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(State(state_)));
  ContentHash hash;
  std::memcpy(hash.data(), canonical.digest, hash.size());
  return hash;
}

}  // namespace vesk
