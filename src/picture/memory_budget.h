// One budget of memory shared by every picture decoder of the process.
//
// Most pictures stream through a few rows of memory, but some need buffers
// that grow with their area: a multi-scan JPEG (progressive, or one scan per
// component) the library's buffer of all its coefficients, about two bytes
// per sample (600 MB for 100 megapixels at 4:4:4); a WebP or HEIF picture
// the library's whole decoded picture, 7 to 9 bytes a pixel; an interlaced
// PNG or GIF, or a TIFF of large strips or tiles, the pixels it must hold
// until the last pass or the whole strip. Many workers decoding such
// pictures at once could together ask for more than the machine has, and
// what then failed would depend on how many workers there were and which
// pictures met. With one budget, a decoder
// takes its share before it allocates: it waits while others hold the
// memory (first come, first served) and fails only when the picture would
// not fit in the whole budget, alone. So the outcome of a run never depends
// on the number of workers, and no picture fails merely for being decoded
// beside another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace vesk {

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A share of the budget, given back when the hold is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    uint64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Hold(MemoryBudget* budget, uint64_t bytes)
        : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // Waits until `bytes` are free, after every earlier request has been
  // served, and holds them. Throws VeskError 7 (out of memory) when `bytes`
  // exceed the whole budget, or come to exceed it while waiting: no wait
  // could make them fit.
  Hold Take(uint64_t bytes);

  uint64_t bytes() const;
  // What the holds of the moment hold together, and how many requests wait.
  uint64_t in_use() const;
  size_t waiting() const;
  // The most the holds have held together since the budget was made: what
  // a test checks against the size.
  uint64_t peak() const;
  // Changes the size. Requests waiting for more than the new size fail.
  void SetBytes(uint64_t bytes);

  // Half the memory this process may use: the least of the physical
  // memory, its control group's limit and its address-space limit. The
  // other half stays for everything else the program holds, which the
  // budget does not count (a few rows per decoder, the run's own state).
  static uint64_t DefaultBytes();

  // The budget loads share when they name no other: DefaultBytes() in size
  // until SetBytes changes it.
  static MemoryBudget& Shared();

 private:
  void Release(uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t bytes_;
  uint64_t in_use_ = 0;
  uint64_t peak_ = 0;
  uint64_t next_request_ = 0;
  std::list<uint64_t> waiting_;  // the requests that wait, oldest first
};

}  // namespace vesk
