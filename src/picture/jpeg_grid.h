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
// It works with the library's internal interface (its entropy decoder, its
// inverse DCT, its coefficient buffer), so it is built only against a
// library version it was checked with, and used only when the library
// loaded at run time is that version; the full decode serves everywhere
// else. A single-scan file is decoded a row of blocks at a time (memory
// grows with the width only): a baseline one by HuffmanScan, which passes
// over the blocks no point needs, up to anything a valid stream does not
// hold, from where the library's entropy decoder takes over; any other
// single-scan file by the library's entropy decoder, block by block. A
// multi-scan file (progressive, or one scan per component) is read from the
// coefficient buffer the library fills for it anyway.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "picture/huffman_scan.h"
#include "picture/picture_internal.h"

// The grid route is built only against the library series it was checked
// with, libjpeg-turbo 2.1 with 8-bit samples: its internal interfaces (the
// entropy decoder, the inverse DCT, the coefficient buffer) are not part of
// the library's API and may change from one series to the next.
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) &&                           \
    LIBJPEG_TURBO_VERSION_NUMBER >= 2001000 &&                         \
    LIBJPEG_TURBO_VERSION_NUMBER < 2002000 && JPEG_LIB_VERSION < 70 && \
    BITS_IN_JSAMPLE == 8
#define VESK_JPEG_GRID_ROUTE 1
#else
#define VESK_JPEG_GRID_ROUTE 0
#endif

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

// Whether this is built against the library series the grid route is made
// for. If so, the route is missing only when the library loaded at run time
// is not the one built against.
inline constexpr bool kGridRouteBuilt = VESK_JPEG_GRID_ROUTE != 0;

// Whether this build and the library it runs with take the grid route.
bool GridRouteAvailable();

// Whether a picture whose header has been read (jpeg_read_header, default
// decoding parameters) can take the grid route. The cases that cannot: a
// single-scan arithmetic-coded file (its early-end check watches the rows
// the full decode outputs), colour spaces other than grey, YCbCr, RGB, CMYK
// and YCCK, and sampling factors the library's upsampler does not take.
bool GridRouteFitsHeader(j_decompress_ptr cinfo);

// Adobe-style CMYK as the library gives it (inverted: 255 is no ink), turned
// into RGB the way djpeg writes it into a PPM file: R = C * K / 255, rounded.
inline uint8_t InkTimesKey(unsigned c, unsigned k) {
  return static_cast<uint8_t>((c * k * 2 + 255) / 510);
}

// How the reader takes its source back to where the scan's data begins
// (where it was when Prepare was called), so that the library's entropy
// decoder can read the data from its start. May leave by the library's
// error exit when the source cannot be read again.
struct ScanRewind {
  void (*to_start)(j_decompress_ptr cinfo, void* context) = nullptr;
  void* context = nullptr;
};

class GridDecoder {
 public:
  // After jpeg_start_decompress. False when the picture must go through the
  // full decode after all: a progressive file whose scans leave some of the
  // first coefficients imprecise, which the library smooths across blocks.
  // Otherwise sets up all the memory the decode needs. Without `rewind`
  // (or with own_scan false) a baseline file's data is decoded by the
  // library's entropy decoder too.
  bool Prepare(j_decompress_ptr cinfo, PictureBuilder& builder,
               ScanRewind rewind = {}, bool own_scan = true);

  // Decodes the picture into the builder. Library errors leave by longjmp:
  // nothing in here needs destroying.
  void Run(j_decompress_ptr cinfo);

  // Blocks whose coefficients reach outside the range where the library's
  // vector and plain inverse DCTs agree; those went through the library's
  // own inverse DCT.
  int64_t blocks_by_library() const { return blocks_by_library_; }

  // Whether the scan's data was read by HuffmanScan, and if so from which
  // MCU on (counted from the first) the library's entropy decoder read it
  // instead: the MCU where HuffmanScan met what a valid stream does not
  // hold. -1 when it read the whole scan.
  bool own_scan() const { return own_scan_; }
  int64_t library_from_mcu() const { return library_from_mcu_; }

 private:
  // How one component is brought to the picture's size, as the library's
  // upsampler chooses: box replication by whole factors (1 x 1 included),
  // or the triangle filter for 2 x 1, 1 x 2 and 2 x 2.
  enum class Method { kBox, kFancyH2V1, kFancyH1V2, kFancyH2V2 };
  enum class Colour { kGrey, kYcc, kRgb, kCmyk, kYcck };

  // A component's quantizers as the vector inverse DCT takes them.
  struct Quantizers {
    alignas(32) int16_t value[DCTSIZE2];
    // The largest coefficient magnitude whose product with the quantizer
    // stays within the bounds of IdctAt.
    alignas(32) int16_t limit[DCTSIZE2];
    // A magnitude no coefficient may pass for the check to be skipped.
    int block_limit = 0;
    bool vector = false;  // every quantizer fits in 14 bits
  };

  struct Component {
    jpeg_component_info* info = nullptr;
    Quantizers quant;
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
  };

  struct Span {
    int64_t lo;
    int64_t hi;
  };
  static Span RowsRead(const Component& c, int64_t y);
  static Span ColumnsRead(const Component& c, int64_t x);

  // The parts of Prepare. Whether the decoding parameters and the scans
  // suit the route (and so whether the picture has several scans).
  bool DecodeFits(j_decompress_ptr cinfo);
  static std::optional<Colour> ColourOf(J_COLOR_SPACE space);
  static void SetQuantizers(const UINT16* q, Quantizers& quant);
  // The upsampling the library chooses for a component of sampling factors
  // h x v, none when it takes no such factors.
  static std::optional<Method> UpsamplingOf(int h, int v, int max_h, int max_v,
                                            int64_t width);
  // Sets up one component; false when it does not suit the route.
  static bool PrepareComponent(j_decompress_ptr cinfo,
                               jpeg_component_info* info, Component& c);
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
  // set.
  void ProcessBlock(j_decompress_ptr cinfo, Component& c, JDIMENSION bx,
                    JDIMENSION by, unsigned rows, unsigned cols,
                    JCOEFPTR coefs);
  // The blocks of MCU (mx, my) that hold a needed sample, one bit for each
  // of the MCU's blocks; and the reconstruction of those.
  uint32_t WantedBlocks(j_decompress_ptr cinfo, JDIMENSION mx,
                        JDIMENSION my) const;
  void ProcessMcu(j_decompress_ptr cinfo, JDIMENSION mx, JDIMENSION my,
                  JBLOCKROW* mcu, uint32_t wanted);
  // Row my of MCUs through HuffmanScan: the number of its MCUs decoded
  // (and reconstructed); fewer than the row holds when the scan met
  // something a valid stream does not hold in the next one.
  JDIMENSION OwnScanRow(j_decompress_ptr cinfo, JDIMENSION my, bool row_needed,
                        JBLOCKROW* mcu);
  // One MCU through the library's entropy decoder.
  void LibraryMcu(j_decompress_ptr cinfo, JBLOCKROW* mcu);
  // Takes the source back to the scan's start and has the library's entropy
  // decoder read the first `mcus` MCUs again, so that it goes on from the
  // next exactly as if it had read them all along.
  void LibraryCatchUp(j_decompress_ptr cinfo, uint64_t mcus, JBLOCKROW* mcu);
  void EmitReadyRows(bool all);
  void EmitRow(int64_t y);

  PictureBuilder* builder_ = nullptr;
  Colour colour_ = Colour::kGrey;
  bool multi_scan_ = false;
  std::vector<Component> components_;
  int64_t height_ = 0;
  int64_t next_row_ = 0;
  int64_t blocks_by_library_ = 0;
  // One MCU's blocks for the entropy decoder, DCTSIZE2 coefficients each.
  std::vector<JCOEF> mcu_coefs_;
  HuffmanScan scan_;
  ScanRewind rewind_;
  bool own_scan_ = false;
  int64_t library_from_mcu_ = -1;
};

}  // namespace vesk::picture_internal
