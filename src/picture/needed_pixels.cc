/*
 * Keeps the sampled part of a band of rows while a reader fills it in any order. The constructor
 * fixes the sorted list of rows and the slot of each column, Row hands out storage by row number,
 * and AddRowsTo finally passes everything to the builder from the top down, translating columns
 * back to slots.
 */
#include "picture/needed_pixels.h"

#include <algorithm>

namespace vesk::picture_internal {

NeededPixels::NeededPixels(const PictureBuilder& builder, int64_t first_row,
                           int64_t end_row, size_t budget)
    : step_(builder.step()) {
  grid_slots_ = static_cast<size_t>(builder.grid_columns());
  columns_.reserve(grid_slots_ + builder.preview_columns().size());
  for (size_t i = 0; i < grid_slots_; ++i) {
    columns_.push_back(static_cast<int64_t>(i) * step_);
  }
  for (int64_t x : builder.preview_columns()) {
    // Grid columns already have a slot.
    if (step_ > 0 && x % step_ == 0) continue;
    // The size test keeps back() from being a grid column, or from being called on an empty list
    // when there is no grid.
    if (columns_.size() > grid_slots_ && columns_.back() == x) continue;
    columns_.push_back(x);
  }

  first_row = std::max<int64_t>(first_row, 0);
  end_row = std::min(end_row, builder.height());
  std::vector<int64_t> preview_rows = builder.PreviewRows();
  auto p =
      std::lower_bound(preview_rows.begin(), preview_rows.end(), first_row);
  int64_t y = first_row;
  // Rounds up to a grid row: first row 10 with step 4 gives 12.
  if (step_ > 0) y = (first_row + step_ - 1) / step_ * step_;
  // Merge the grid rows and the preview rows of the band.
  for (;;) {
    // A list that has run out stands at end_row, which ends the merge once both have.
    const int64_t next_grid = step_ > 0 ? y : end_row;
    const int64_t next_preview = p != preview_rows.end() ? *p : end_row;
    const int64_t next = std::min({next_grid, next_preview, end_row});
    if (next >= end_row) break;
    rows_.push_back(next);
    if (next == next_grid) y += step_;
    while (p != preview_rows.end() && *p <= next) ++p;
  }
  // Counted in double so that the product cannot wrap, and as if every row were in use, though Row
  // allocates them one by one.
  const double bytes =
      double(rows_.size()) * double(columns_.size()) * double(sizeof(Rgb));
  if (bytes > double(budget)) {
    ThrowNoPicture("picture needs more memory than allowed");
  }
  pixels_.resize(rows_.size());
}

Rgb* NeededPixels::Row(int64_t y) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), y);
  if (it == rows_.end() || *it != y) return nullptr;
  std::vector<Rgb>& row = pixels_[static_cast<size_t>(it - rows_.begin())];
  if (row.empty()) row.resize(columns_.size());
  return row.data();
}

// Needs an x that is in columns_. With grid columns 0, 4, 8 and extras 1, 5, column 8 is slot 2
// and column 5 is slot 4.
size_t NeededPixels::SlotOf(int64_t x) const {
  if (step_ > 0 && x % step_ == 0 &&
      x / step_ < static_cast<int64_t>(grid_slots_)) {
    return static_cast<size_t>(x / step_);
  }
  auto extra = columns_.begin() + static_cast<std::ptrdiff_t>(grid_slots_);
  return static_cast<size_t>(std::lower_bound(extra, columns_.end(), x) -
                             columns_.begin());
}

void NeededPixels::AddRowsTo(PictureBuilder& builder) {
  const std::vector<Rgb> black(columns_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::vector<Rgb>& row = pixels_[i].empty() ? black : pixels_[i];
    builder.AddRow(rows_[i], [&](int64_t x) { return row[SlotOf(x)]; });
    // The swap really frees the row, where clear() would keep its capacity.
    std::vector<Rgb>().swap(pixels_[i]);
  }
}

}  // namespace vesk::picture_internal
