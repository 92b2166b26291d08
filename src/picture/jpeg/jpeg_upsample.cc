// The grid route's output: the rows a needed sample lies in, each
// component brought to the picture's size as the library's upsampler does
// it (box replication, or the triangle filter of fancy upsampling) and the
// colour converted as the library converts it, at the needed points only.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "picture/jpeg/jpeg_grid.h"

namespace vesk::picture_internal {

namespace {

// ---------------------------------------------------------------------------
// The library's YCbCr -> RGB conversion: fixed-point with 16 fraction bits,
// each term rounded as the library's tables round it.

struct YccTables {
  // Whole-number offsets, already rounded and shifted, so each can be added straight to luma.
  // Green depends on both chroma values, so its two tables keep their 16 fraction bits until they
  // are summed.
  int cr_r[256];
  int cb_b[256];
  int32_t cr_g[256];
  int32_t cb_g[256];
};

// The library's own rounding of its constants (x is positive), matched bit
// for bit.
constexpr int32_t Fix16(double x) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): the library's FIX()
  return static_cast<int32_t>(x * 65536.0 + 0.5);
}

YccTables MakeYccTables() {
  YccTables t{};
  constexpr int32_t kHalf = 1 << 15;
  for (int i = 0; i < 256; ++i) {
    const int32_t x = i - 128;
    // The right shift rounds towards minus infinity, so the added half gives rounding to nearest
    // on both sides of zero: i = 255 gives 178, i = 0 gives -179.
    t.cr_r[i] = (Fix16(1.40200) * x + kHalf) >> 16;
    t.cb_b[i] = (Fix16(1.77200) * x + kHalf) >> 16;
    t.cr_g[i] = -Fix16(0.71414) * x;
    // The half for green sits in this table alone, because the sum of the two green terms is
    // shifted once; a half in both would round twice.
    t.cb_g[i] = -Fix16(0.34414) * x + kHalf;
  }
  return t;
}

const YccTables& Ycc() {
  static const YccTables tables = MakeYccTables();
  return tables;
}

inline uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// The sample rows output row y depends on, lo never above hi. The triangle filter reads row y / 2
// and the one below for odd y, above for even y: 5 reads 2 and 3, 4 reads 1 and 2. At the
// picture's edges the missing neighbour becomes the row itself.
GridDecoder::Span GridDecoder::RowsRead(const Component& c, int64_t y) {
  if (c.method == Method::kFancyH1V2 || c.method == Method::kFancyH2V2) {
    const int64_t j = y >> 1;
    return (y & 1) ? Span{j, std::min(j + 1, c.height - 1)}
                   : Span{std::max<int64_t>(j - 1, 0), j};
  }
  const int64_t j = y / c.v_expand;
  return {j, j};
}

// The same rule across a row. SampleAt picks its neighbours by the same arithmetic, so the two
// must change together.
GridDecoder::Span GridDecoder::ColumnsRead(const Component& c, int64_t x) {
  if (c.method == Method::kFancyH2V1 || c.method == Method::kFancyH2V2) {
    const int64_t i = x >> 1;
    return (x & 1) ? Span{i, std::min(i + 1, c.width - 1)}
                   : Span{std::max<int64_t>(i - 1, 0), i};
  }
  const int64_t i = x / c.h_expand;
  return {i, i};
}

// Goes on from where the last call stopped, so rows leave in ascending order. With `all` set
// nothing is checked, so every component must be fully decoded by then.
void GridDecoder::EmitReadyRows(bool all) {
  for (; next_row_ < height_; ++next_row_) {
    if (!all) {
      for (const Component& c : components_) {
        const int64_t done =
            std::min<int64_t>(c.height, int64_t{c.block_rows_done} * DCTSIZE);
        // With 8 rows of a component doubled by the filter, row 14 reads 6 and 7 and may go; row
        // 15 also reads 8 and waits, next_row_ unchanged, for the next call.
        if (RowsRead(c, next_row_).hi >= done) return;
      }
    }
    if (builder_->NeedsRow(next_row_)) EmitRow(next_row_);
  }
}

inline GridDecoder::RowView GridDecoder::ViewOfRow(const Component& c,
                                                   int64_t y) {
  // Works only while the ring's length is a power of two: with 16 rows, sample row 18 lies in slot
  // 2.
  const size_t ring = c.ring_rows.size() - 1;  // a mask
  if (c.method == Method::kFancyH1V2 || c.method == Method::kFancyH2V2) {
    const int64_t j = y >> 1;
    const Span s = RowsRead(c, y);
    const int64_t other = (y & 1) ? s.hi : s.lo;
    // The bias settles ties for kFancyH1V2: near 10 and far 12 give 10.5, which becomes 10 on even
    // rows and 11 on odd ones. kFancyH2V2 uses its own terms.
    return {c.ring_rows[static_cast<size_t>(j) & ring],
            c.ring_rows[static_cast<size_t>(other) & ring], (y & 1) ? 2 : 1};
  }
  const JSAMPLE* row = c.ring_rows[static_cast<size_t>(y / c.v_expand) & ring];
  return {row, row, 0};
}

inline int GridDecoder::SampleAt(const Component& c, const RowView& r,
                                 int64_t x) {
  switch (c.method) {
    case Method::kBox:
      return r.near[x / c.h_expand];
    case Method::kFancyH1V2:
      return (3 * r.near[x] + r.far[x] + r.bias) >> 2;
    case Method::kFancyH2V1: {
      const int64_t i = x >> 1;
      return (x & 1)
                 ? (3 * r.near[i] + r.near[std::min(i + 1, c.width - 1)] + 2) >>
                       2
                 : (3 * r.near[i] + r.near[std::max<int64_t>(i - 1, 0)] + 1) >>
                       2;
    }
    case Method::kFancyH2V2: {
      const int64_t i = x >> 1;
      const int64_t k =
          (x & 1) ? std::min(i + 1, c.width - 1) : std::max<int64_t>(i - 1, 0);
      // The vertical sums stay unrounded, so the result is rounded once, over 16: 100 and 80 here,
      // 60 and 40 there give 380 and 220, then 85.
      const int here = 3 * r.near[i] + r.far[i];
      const int there = 3 * r.near[k] + r.far[k];
      return (x & 1) ? (3 * here + there + 7) >> 4
                     : (3 * here + there + 8) >> 4;
    }
  }
  return 0;
}

// The row pointers are looked up once per row, then read at each column asked for. The lambdas
// refer to these locals, so they must not outlive the call.
void GridDecoder::EmitRow(int64_t y) {
  RowView view[4];
  for (size_t ci = 0; ci < components_.size(); ++ci) {
    view[ci] = ViewOfRow(components_[ci], y);
  }
  auto sample = [this, &view](size_t ci, int64_t x) -> int {
    return SampleAt(components_[ci], view[ci], x);
  };
  switch (colour_) {
    case Colour::kGrey:
      builder_->AddRow(y, [&](int64_t x) {
        const auto v = static_cast<uint8_t>(sample(0, x));
        return Rgb{v, v, v};
      });
      break;
    case Colour::kRgb:
      builder_->AddRow(y, [&](int64_t x) {
        return Rgb{static_cast<uint8_t>(sample(0, x)),
                   static_cast<uint8_t>(sample(1, x)),
                   static_cast<uint8_t>(sample(2, x))};
      });
      break;
    case Colour::kYcc: {
      const YccTables& t = Ycc();
      builder_->AddRow(y, [&](int64_t x) {
        const int luma = sample(0, x);
        const int cb = sample(1, x);
        const int cr = sample(2, x);
        // The sums can leave the byte range: luma 100, cb 128, cr 255 gives red 278, clamped to
        // 255, green 9 and blue 100.
        return Rgb{Clamp255(luma + t.cr_r[cr]),
                   Clamp255(luma + ((t.cb_g[cb] + t.cr_g[cr]) >> 16)),
                   Clamp255(luma + t.cb_b[cb])};
      });
      break;
    }
    case Colour::kCmyk:
      builder_->AddRow(y, [&](int64_t x) {
        const unsigned k = static_cast<unsigned>(sample(3, x));
        return Rgb{InkTimesKey(static_cast<unsigned>(sample(0, x)), k),
                   InkTimesKey(static_cast<unsigned>(sample(1, x)), k),
                   InkTimesKey(static_cast<unsigned>(sample(2, x)), k)};
      });
      break;
    case Colour::kYcck: {
      // The library's YCCK -> CMYK: the YCbCr conversion, inverted, with K
      // passed through.
      const YccTables& t = Ycc();
      builder_->AddRow(y, [&](int64_t x) {
        const int luma = sample(0, x);
        const int cb = sample(1, x);
        const int cr = sample(2, x);
        const unsigned k = static_cast<unsigned>(sample(3, x));
        const unsigned c = Clamp255(255 - (luma + t.cr_r[cr]));
        const unsigned m =
            Clamp255(255 - (luma + ((t.cb_g[cb] + t.cr_g[cr]) >> 16)));
        const unsigned ye = Clamp255(255 - (luma + t.cb_b[cb]));
        return Rgb{InkTimesKey(c, k), InkTimesKey(m, k), InkTimesKey(ye, k)};
      });
      break;
    }
  }
}

}  // namespace vesk::picture_internal
