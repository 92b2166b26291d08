// The grid route's set-up: whether a picture suits it, and which samples
// of each component the builder's rows and columns need.
#include "picture/jpeg/jpeg_grid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "picture/jpeg/jpeg_idct.h"

namespace vesk::picture_internal {

bool GridRouteFitsHeader(j_decompress_ptr cinfo) {
  if (cinfo->data_precision != 8 || cinfo->CCIR601_sampling ||
      cinfo->arith_code) {
    return false;
  }
  const int n = cinfo->num_components;
  const J_COLOR_SPACE in = cinfo->jpeg_color_space;
  const J_COLOR_SPACE out = cinfo->out_color_space;
  const bool colour_ok = (in == JCS_GRAYSCALE && n == 1 && out == in) ||
                         (in == JCS_YCbCr && n == 3 && out == JCS_RGB) ||
                         (in == JCS_RGB && n == 3 && out == JCS_RGB) ||
                         (in == JCS_CMYK && n == 4 && out == JCS_CMYK) ||
                         (in == JCS_YCCK && n == 4 && out == JCS_CMYK);
  if (!colour_ok) return false;
  for (int ci = 0; ci < n; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
    if (c.h_samp_factor < 1 || c.v_samp_factor < 1 ||
        cinfo->max_h_samp_factor % c.h_samp_factor != 0 ||
        cinfo->max_v_samp_factor % c.v_samp_factor != 0) {
      return false;
    }
  }
  return true;
}

// The reader asks for the library's default decode; the route is that
// decode at full size.
bool GridDecoder::DecodeFits(j_decompress_ptr cinfo) {
  return cinfo->scale_num == cinfo->scale_denom && cinfo->do_fancy_upsampling &&
         cinfo->dct_method == JDCT_ISLOW && !cinfo->quantize_colors &&
         !cinfo->raw_data_out;
}

std::optional<GridDecoder::Colour> GridDecoder::ColourOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return Colour::kGrey;
    case JCS_YCbCr:
      return Colour::kYcc;
    case JCS_RGB:
      return Colour::kRgb;
    case JCS_CMYK:
      return Colour::kCmyk;
    case JCS_YCCK:
      return Colour::kYcck;
    default:
      return std::nullopt;
  }
}

std::optional<GridDecoder::Method> GridDecoder::UpsamplingOf(int h, int v,
                                                             int max_h,
                                                             int max_v,
                                                             int64_t width) {
  // The library's choice, in its order.
  if (h == max_h && v == max_v) return Method::kBox;
  if (2 * h == max_h && v == max_v) {
    return width > 2 ? Method::kFancyH2V1 : Method::kBox;
  }
  if (h == max_h && 2 * v == max_v) return Method::kFancyH1V2;
  if (2 * h == max_h && 2 * v == max_v) {
    return width > 2 ? Method::kFancyH2V2 : Method::kBox;
  }
  if (max_h % h == 0 && max_v % v == 0) return Method::kBox;
  return std::nullopt;
}

bool GridDecoder::PrepareComponent(int ci, Component& c) const {
  const FrameComponent& info = frame_.component(ci);
  c.info = &info;
  c.width = info.width;
  c.height = info.height;
  c.width_in_blocks = info.width_in_blocks;
  c.height_in_blocks = info.height_in_blocks;
  const std::optional<Method> method =
      UpsamplingOf(info.h, info.v, frame_.max_h(), frame_.max_v(), c.width);
  if (!method) return false;
  c.method = *method;
  c.h_expand = c.method == Method::kBox ? frame_.max_h() / info.h : 1;
  c.v_expand = c.method == Method::kBox ? frame_.max_v() / info.v : 1;
  if (c.width < 1 || c.height < 1) return false;
  c.col_mask.assign(c.width_in_blocks, 0);
  c.row_mask.assign(c.height_in_blocks, 0);
  // Whole block rows of one iMCU row, and room for the two rows above it
  // that upsampling reads while it waits for the row below.
  // A power of two, so that a row's place in the ring is a mask away.
  size_t ring_rows = 16;
  while (ring_rows < size_t{16} * static_cast<size_t>(info.v)) ring_rows *= 2;
  const size_t stride = (size_t{c.width_in_blocks} * DCTSIZE + 31) / 32 * 32;
  c.ring.assign(stride * ring_rows, 0);
  c.ring_rows.resize(ring_rows);
  for (size_t i = 0; i < ring_rows; ++i) {
    c.ring_rows[i] = c.ring.data() + i * stride;
  }
  return true;
}

void GridDecoder::MarkNeededSamples(PictureBuilder& builder) {
  builder.ForEachColumnRead([this](int64_t x) {
    for (Component& c : components_) {
      const Span s = ColumnsRead(c, x);
      for (int64_t i = s.lo; i <= s.hi; ++i) {
        c.col_mask[static_cast<size_t>(i >> 3)] |= uint8_t(1u << (i & 7));
      }
    }
  });
  height_ = builder.height();
  for (int64_t y = 0; y < height_; ++y) {
    if (!builder.NeedsRow(y)) continue;
    for (Component& c : components_) {
      const Span s = RowsRead(c, y);
      for (int64_t j = s.lo; j <= s.hi; ++j) {
        c.row_mask[static_cast<size_t>(j >> 3)] |= uint8_t(1u << (j & 7));
      }
    }
  }
}

bool GridDecoder::Prepare(j_decompress_ptr cinfo, PictureBuilder& builder,
                          const bool* input_ended) {
  if (!GridRouteFitsHeader(cinfo) || !DecodeFits(cinfo) ||
      !frame_.FromHeader(cinfo, input_ended)) {
    return false;
  }
  const std::optional<Colour> colour = ColourOf(cinfo->jpeg_color_space);
  if (!colour) return false;
  colour_ = *colour;
  components_.clear();
  components_.resize(static_cast<size_t>(frame_.num_components()));
  for (int ci = 0; ci < frame_.num_components(); ++ci) {
    if (!PrepareComponent(ci, components_[static_cast<size_t>(ci)])) {
      return false;
    }
  }
  // What the builder reads, and so which samples of each component.
  MarkNeededSamples(builder);
  builder_ = &builder;
  next_row_ = 0;
  stopped_at_mcu_ = -1;
  if (frame_.single_scan()) {
    mcu_coefs_.assign(size_t{D_MAX_BLOCKS_IN_MCU} * DCTSIZE2, 0);
  }
  return true;
}

uint64_t GridDecoder::StoreBytes() const {
  if (frame_.single_scan()) return 0;
  uint64_t bytes = 0;
  for (const Component& c : components_) {
    uint64_t rows = 0;
    uint64_t cols = 0;
    for (uint8_t m : c.row_mask) rows += m != 0 ? 1 : 0;
    for (uint8_t m : c.col_mask) cols += m != 0 ? 1 : 0;
    bytes +=
        rows * cols * sizeof(JBLOCK) +
        (uint64_t{c.width_in_blocks} + c.height_in_blocks) * sizeof(int32_t);
    if (frame_.progressive()) {
      // The packed store holds at most a whole block's values for each kept
      // block, the ends of chunks no block filled (less than a byte a
      // block), and while a scan rewrites it, a chunk of each store more.
      bytes +=
          uint64_t{c.width_in_blocks} * c.height_in_blocks * sizeof(uint64_t) +
          rows * cols + 2 * PackedCoefficients::kChunkValues * sizeof(JCOEF);
    }
  }
  return bytes;
}

}  // namespace vesk::picture_internal
