// The JPEG reader's grid route. Every block's codes must be read (where one
// ends is known only once it is decoded, and each block's first coefficient
// is kept as a difference from the last), but most blocks hold no point the
// grid or the preview reads, and for the others only the inverse-DCT outputs
// those points depend on, the neighbours fancy upsampling reads and the
// colour conversion at the point itself are needed. This route computes
// exactly those, each equal bit for bit to what the library's default decode
// (accurate integer IDCT, fancy upsampling, its colour conversion) gives at
// that point, and nothing else.
//
// It reads the file through the library's public interface only (the
// header from jpeg_read_header, then the scans' data from the source
// manager) and decodes the Huffman data itself, so it works with any
// libjpeg or libjpeg-turbo; whether the loaded library's default decode is
// the one reproduced here is checked once, on small pictures made with that
// library (GridRouteAvailable). A single-scan file is decoded a row of MCUs
// at a time (memory grows with the width only), passing over the blocks no
// point needs; a multi-scan file (progressive, or one scan per component)
// keeps the coefficients of the needed blocks only (a progressive file's
// packed: only those not 0), and of every block which of its coefficients
// are not 0 (a refinement scan needs that), a sixteenth of the library's
// buffer of every block. Anything the route
// does not reproduce (arithmetic coding, 12-bit samples, damaged data,
// coefficients where the inverse DCT would leave the range the library's
// own code agrees in) is left to the full decode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "picture/jpeg/huffman_scan.h"
#include "picture/jpeg/jpeg_coef_store.h"
#include "picture/jpeg/jpeg_frame.h"
#include "picture/jpeg/jpeg_idct.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {

// Below this grid step nearly every block holds a grid point, and the full
// decode, with the library's vector code for whole blocks and rows, is the
// faster way.
inline constexpr int kGridRouteMinStep = 8;
// Below about a quarter of a megapixel the route's own setup for a picture
// (its tables, its bookkeeping per block row) costs more than the
// reconstruction it saves: a thousand 16 x 16 pictures took 17 ms on it
// against 11 ms decoded in full, while from about 512 x 512 on it is ahead.
inline constexpr uint64_t kGridRouteMinPixels = uint64_t{1} << 18;

// Whether the grid route gives, on this library, what the library's
// default decode gives: worked out once, on small pictures of every
// sampling, colour space and coding the route takes, made with the loaded
// library and decoded both ways.
bool GridRouteAvailable();

// Whether a picture whose header has been read (jpeg_read_header, default
// decoding parameters) may take the grid route: 8-bit Huffman-coded data in
// grey, YCbCr, RGB, CMYK or YCCK, with sampling factors the library's
// upsampler takes.
bool GridRouteFitsHeader(j_decompress_ptr cinfo);

// Adobe-style CMYK as the library gives it (inverted: 255 is no ink), turned
// into RGB the way djpeg writes it into a PPM file: R = C * K / 255, rounded.
inline uint8_t InkTimesKey(unsigned c, unsigned k) {
  return static_cast<uint8_t>((c * k * 2 + 255) / 510);
}

class GridDecoder {
 public:
  // After jpeg_read_header, the source at the first scan's data; nothing
  // is read. False when the picture is none the route takes. Otherwise sets
  // up the memory of a single-scan decode; `input_ended` tells when the
  // source has handed out its made-up end marker.
  bool Prepare(j_decompress_ptr cinfo, PictureBuilder& builder,
               const bool* input_ended);

  // What a multi-scan picture's coefficients will take (0 for a
  // single-scan one), to be taken from the memory budget before Run.
  uint64_t StoreBytes() const;

  // Decodes the picture into the builder. False when it met something it
  // leaves to the full decode: then some rows may have gone to the builder
  // already (each as the full decode gives it), and the picture is to be
  // decoded again in full. Errors of the source leave by longjmp.
  bool Run(j_decompress_ptr cinfo, int max_scans);

  // For a single-scan file the route stopped in: the MCU (counted from the
  // first) where it met what a valid stream does not hold; -1 otherwise.
  int64_t stopped_at_mcu() const { return stopped_at_mcu_; }

 private:
  // How one component is brought to the picture's size, as the library's
  // upsampler chooses: box replication by whole factors (1 x 1 included),
  // or the triangle filter for 2 x 1, 1 x 2 and 2 x 2.
  enum class Method { kBox, kFancyH2V1, kFancyH1V2, kFancyH2V2 };
  enum class Colour { kGrey, kYcc, kRgb, kCmyk, kYcck };

  struct Component {
    const FrameComponent* info = nullptr;
    IdctQuantizers quant;
    Method method = Method::kBox;
    int h_expand = 1;
    int v_expand = 1;
    int64_t width = 0;  // samples of the component (downsampled)
    int64_t height = 0;
    JDIMENSION width_in_blocks = 0;
    JDIMENSION height_in_blocks = 0;
    // Which of the 8 columns (rows) of each block column (row) a needed
    // point depends on, one bit each.
    std::vector<uint8_t> col_mask;
    std::vector<uint8_t> row_mask;
    // The reconstructed samples: a ring of whole rows, of which only the
    // needed ones are written.
    std::vector<JSAMPLE> ring;
    std::vector<JSAMPROW> ring_rows;
    JDIMENSION block_rows_done = 0;
    // A multi-scan file's coefficients: of each needed block, in rows of
    // the needed block columns (slot -1 for a block column or row none
    // needs), and of every block which coefficients are not 0 (a
    // progressive file's only).
    std::vector<int32_t> col_slot;
    std::vector<int32_t> row_slot;
    size_t cols_kept = 0;
    size_t rows_kept = 0;
    // A sequential file's kept blocks whole; a progressive file's first
    // coefficients, one a kept block, and the others packed.
    std::vector<JCOEF> coefs;
    std::vector<JCOEF> dc;
    PackedCoefficients ac;
    std::vector<uint64_t> nonzero;
  };

  struct Span {
    int64_t lo;
    int64_t hi;
  };
  static Span RowsRead(const Component& c, int64_t y);
  static Span ColumnsRead(const Component& c, int64_t x);

  // The parts of Prepare.
  static bool DecodeFits(j_decompress_ptr cinfo);
  static std::optional<Colour> ColourOf(J_COLOR_SPACE space);
  // The upsampling the library chooses for a component of sampling factors
  // h x v, none when it takes no such factors.
  static std::optional<Method> UpsamplingOf(int h, int v, int max_h, int max_v,
                                            int64_t width);
  // Sets up one component; false when it does not suit the route.
  bool PrepareComponent(int ci, Component& c) const;
  // The masks of the samples the builder's rows and columns read.
  void MarkNeededSamples(PictureBuilder& builder);

  // Per component, for one output row: the nearest sample row and the other
  // one the triangle filter reads, and the filter's rounding term.
  struct RowView {
    const JSAMPLE* near;
    const JSAMPLE* far;
    int bias;
  };
  static inline RowView ViewOfRow(const Component& c, int64_t y);
  // The component's upsampled sample at column x of that row.
  static inline int SampleAt(const Component& c, const RowView& r, int64_t x);

  // Reconstructs the block's samples at the rows and columns whose bits are
  // set. False (with some samples perhaps written) where the result may
  // not be the library's.
  static bool ProcessBlock(Component& c, JDIMENSION bx, JDIMENSION by,
                           unsigned rows, unsigned cols, const JCOEF* coefs);
  // The blocks of MCU (mx, my) of the current scan that hold a needed
  // sample, one bit for each of the MCU's blocks; and the reconstruction
  // of those.
  uint32_t WantedBlocks(JDIMENSION mx, JDIMENSION my) const;
  bool ProcessMcu(JDIMENSION mx, JDIMENSION my, JBLOCKROW* mcu,
                  uint32_t wanted);
  // Row my of MCUs of a single-scan file: false when the scan met something
  // a valid stream does not hold, or a block needs the library's inverse
  // DCT.
  bool SingleScanRow(j_decompress_ptr cinfo, JDIMENSION my, bool row_needed,
                     JBLOCKROW* mcu);
  bool RunSingleScan(j_decompress_ptr cinfo);
  // A multi-scan file: every scan into the kept coefficients, then the
  // needed blocks reconstructed.
  void SetUpStore();
  bool DecodeScan(j_decompress_ptr cinfo);
  bool DecodeInterleaved(j_decompress_ptr cinfo);
  bool DecodeOneComponent(j_decompress_ptr cinfo);
  // Where the kept block's coefficients are (a progressive file's: its
  // first coefficient); null for a block no point needs.
  JCOEF* KeptBlock(Component& c, JDIMENSION bx, JDIMENSION by);
  // A progressive scan of a band of one component's other coefficients.
  bool DecodeAcScan(j_decompress_ptr cinfo, Component& c);
  // The needed blocks of iMCU row m reconstructed.
  bool ReconstructRow(JDIMENSION m);
  bool RunMultiScan(j_decompress_ptr cinfo, int max_scans);
  void EmitReadyRows(bool all);
  void EmitRow(int64_t y);

  PictureBuilder* builder_ = nullptr;
  Colour colour_ = Colour::kGrey;
  JpegFrame frame_;
  std::vector<Component> components_;
  int64_t height_ = 0;
  int64_t next_row_ = 0;
  // One MCU's blocks for the single-scan decoding, DCTSIZE2 coefficients
  // each.
  std::vector<JCOEF> mcu_coefs_;
  HuffmanScan scan_;
  int64_t stopped_at_mcu_ = -1;
};

}  // namespace vesk::picture_internal
