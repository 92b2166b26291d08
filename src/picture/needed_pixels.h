// The pixels a PictureBuilder will ask for, held for readers whose rows do
// not arrive whole and in order: an interlaced PNG or GIF brings each row in
// several passes, a tiled TIFF brings a band of rows in pieces. Only the
// needed rows' needed columns are kept (the grid's and the preview's), so
// what is held is the size of the grid, never of the picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture/picture_internal.h"

namespace vesk::picture_internal {

class NeededPixels {
 public:
  // The needed rows among [first_row, end_row) of the builder's picture.
  // Fails as 481 when holding them all would take more than `budget` bytes.
  NeededPixels(const PictureBuilder& builder, int64_t first_row,
               int64_t end_row, size_t budget);

  // The picture column of each slot of a row: the grid columns in order,
  // then the preview's columns that are not grid columns, in order.
  std::span<const int64_t> columns() const { return columns_; }

  // The slots of row y, or null when y is not needed. The first call for a
  // row makes room for it (black until written).
  Rgb* Row(int64_t y);

  // Calls fn(slot, x) for every slot whose column x lies in [x0, x1).
  template <typename Fn>
  void ForColumnsIn(int64_t x0, int64_t x1, Fn&& fn) const;

  // Hands every needed row to the builder, top down, and frees them.
  void AddRowsTo(PictureBuilder& builder);

 private:
  size_t SlotOf(int64_t x) const;

  int64_t step_;
  size_t grid_slots_ = 0;
  std::vector<int64_t> columns_;
  std::vector<int64_t> rows_;             // the needed rows, in order
  std::vector<std::vector<Rgb>> pixels_;  // per row, allocated on first use
};

template <typename Fn>
void NeededPixels::ForColumnsIn(int64_t x0, int64_t x1, Fn&& fn) const {
  if (grid_slots_ > 0) {
    const int64_t first = (x0 + step_ - 1) / step_;
    const int64_t end = std::min<int64_t>((x1 + step_ - 1) / step_,
                                          static_cast<int64_t>(grid_slots_));
    for (int64_t s = first; s < end; ++s) fn(static_cast<size_t>(s), s * step_);
  }
  auto extra = columns_.begin() + static_cast<std::ptrdiff_t>(grid_slots_);
  for (auto it = std::lower_bound(extra, columns_.end(), x0);
       it != columns_.end() && *it < x1; ++it) {
    fn(static_cast<size_t>(it - columns_.begin()), *it);
  }
}

}  // namespace vesk::picture_internal
