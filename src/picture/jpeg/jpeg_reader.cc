// JPEG through libjpeg-turbo's scanline interface with the library's default
// decoding (accurate integer IDCT, fancy upsampling), so that every pixel we
// sample is the pixel `djpeg` writes for the same file. Rows come in strips
// into one small buffer; only the pixels the grid and the preview need are
// looked at.
//
// The library reports errors through error_exit, which must not return; we
// leave it by longjmp to the one function that drives the library, and that
// function holds nothing that needs destroying.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// The message codes, to tell which warnings end a picture.
#include <jerror.h>

#include "base/error.h"
#include "picture/jpeg/jpeg_grid.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int io_errno = 0;  // set when the file could not be read
  int max_scans = 0;
  bool input_ended = false;  // the source handed out its end marker
};

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are passed over, as djpeg does, except those that say the data
// ended early: the file ends, or a scan's data stops at a marker before its
// last block (the library would fill the rest of the picture with grey, as
// long as its header says, however little the file holds).
void EmitMessage(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) {
    const int code = cinfo->err->msg_code;
    // A bad arithmetic code stops the arithmetic decoder for good: it
    // decodes zeros without reading another byte, for as many rows as the
    // header claims.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER ||
        code == JWRN_ARITH_BAD_CODE) {
      ErrorExit(cinfo);
    }
    cinfo->err->num_warnings++;
  }
}

// A progressive file may hold any number of scans, each costing a pass over
// the coefficients; like djpeg -maxscans, stop beyond the limit.
void ProgressMonitor(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > err->max_scans) ErrorExit(cinfo);
}

// Reads the file in large blocks. When the data ends, the source hands the
// library an end marker, as the library's own sources do: a file that lacks
// only its end marker is whole (many cameras and web sites write such
// files). A file cut anywhere before that still fails, since the decoder
// then meets the marker with blocks still to decode and says so (see
// EmitMessage); a progressive file cut between two scans shows the scans
// it holds.
constexpr size_t kInputBlock = size_t{64} * 1024;

constexpr JOCTET kEndMarker[2] = {0xFF, JPEG_EOI};

struct FileInput {
  jpeg_source_mgr pub;
  FILE* file;
  JOCTET* buffer;
  uint64_t bytes_read;  // from the file so far
  uint64_t size;        // of the file when it was opened
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean SupplyEndMarker(j_decompress_ptr cinfo) {
  reinterpret_cast<ErrorManager*>(cinfo->err)->input_ended = true;
  cinfo->src->next_input_byte = kEndMarker;
  cinfo->src->bytes_in_buffer = sizeof kEndMarker;
  return TRUE;
}

boolean FillFromFile(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileInput*>(cinfo->src);
  // No more than the file holds: a read past its end would only be one more
  // system call to learn that it ends (a file that ends without its end
  // marker is then given one without that call).
  const uint64_t left =
      src->size > src->bytes_read ? src->size - src->bytes_read : 0;
  if (left == 0) return SupplyEndMarker(cinfo);
  size_t n = std::fread(
      src->buffer, 1,
      static_cast<size_t>(std::min<uint64_t>(kInputBlock, left)), src->file);
  if (n == 0) {
    if (std::ferror(src->file)) {
      reinterpret_cast<ErrorManager*>(cinfo->err)->io_errno =
          errno ? errno : EIO;
      ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    return SupplyEndMarker(cinfo);
  }
  src->bytes_read += n;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

boolean FillFromMemory(j_decompress_ptr cinfo) {
  return SupplyEndMarker(cinfo);
}

void SkipInput(j_decompress_ptr cinfo, long num_bytes) {
  jpeg_source_mgr* src = cinfo->src;
  if (num_bytes <= 0) return;
  size_t left = static_cast<size_t>(num_bytes);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

struct JpegJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  FileInput file_input;
  jpeg_source_mgr memory_input;
  // Not zeroed: every byte is written by a read before it is looked at.
  std::unique_ptr<JOCTET[]> input_buffer;
  // The decoded rows, held as samples so that an RGB row can be handed on
  // as it is; the library writes their bytes.
  std::vector<Rgb> rows;
  std::vector<JSAMPROW> row_pointers;
  jpeg_source_mgr* source = nullptr;
  PictureBuilder* builder = nullptr;
  const SampleSink* sink = nullptr;
  int step = 0;
  JpegRoute route = JpegRoute::kChoose;
  GridDecoder grid;
  bool grid_taken = false;
  // The grid route met something it leaves to the full decode.
  bool grid_gave_up = false;
  uint64_t data_size = 0;
  MemoryBudget* budget = nullptr;
  MemoryBudget::Hold memory;
  std::string failure;
  bool out_of_memory = false;
  bool created = false;
};

// Everything that allocates lives outside the function that may be left by
// longjmp.
void PrepareOutput(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  int n_rows = std::max(cinfo.rec_outbuf_height, 1) * 4;
  size_t row_bytes =
      static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  // The library's SIMD colour conversion writes a row that starts on a
  // 32-byte boundary with streaming stores, which bypass the cache; we read
  // the sampled pixels right after, and would then fetch each of them from
  // main memory. So every row starts one byte past a 32-byte boundary (a
  // stride of whole 32-byte blocks keeps them all there), and on a whole
  // sample (a stride of whole 96-byte blocks keeps them all there too).
  constexpr size_t kAlign = 32;
  constexpr size_t kBlock = 3 * kAlign;
  const size_t stride = (row_bytes + kBlock - 1) / kBlock * kBlock;
  job.rows.resize((stride * n_rows + 2 * kBlock) / sizeof(Rgb));
  const auto address = reinterpret_cast<uintptr_t>(job.rows.data());
  size_t offset = 0;
  while ((address + offset) % kAlign != 1) offset += sizeof(Rgb);
  JSAMPLE* first = reinterpret_cast<JSAMPLE*>(job.rows.data()) + offset;
  job.row_pointers.resize(n_rows);
  for (int i = 0; i < n_rows; ++i) {
    job.row_pointers[i] = first + stride * i;
  }
}

void TakeRows(JpegJob& job, JDIMENSION first, JDIMENSION count) {
  PictureBuilder& b = *job.builder;
  for (JDIMENSION i = 0; i < count; ++i) {
    int64_t y = int64_t{first} + i;
    if (!b.NeedsRow(y)) continue;
    const JSAMPLE* row = job.row_pointers[i];
    switch (job.cinfo.out_color_space) {
      case JCS_GRAYSCALE:
        b.AddRow(y, [row](int64_t x) {
          uint8_t v = row[x];
          return Rgb{v, v, v};
        });
        break;
      case JCS_RGB:
        // The row's bytes are those of whole samples (see PrepareOutput).
        b.AddWholeRow(y, reinterpret_cast<const Rgb*>(row));
        break;
      default:  // JCS_CMYK
        b.AddRow(y, [row](int64_t x) {
          const JSAMPLE* p = row + x * 4;
          return Rgb{InkTimesKey(p[0], p[3]), InkTimesKey(p[1], p[3]),
                     InkTimesKey(p[2], p[3])};
        });
        break;
    }
  }
}

// The bytes of the file the library has not read yet.
uint64_t DataLeft(const JpegJob& job) {
  if (job.err.input_ended) return 0;
  if (job.source == &job.file_input.pub) {
    const uint64_t consumed =
        job.file_input.bytes_read - job.source->bytes_in_buffer;
    return job.data_size > consumed ? job.data_size - consumed : 0;
  }
  return job.source->bytes_in_buffer;
}

// A multi-scan file whose first scan is Huffman-coded and brings every
// block's first coefficient (a progressive DC scan, or a whole sequential
// scan) spends at least one bit on each of its blocks. A file holding fewer
// bits than that cannot be whole: the decoder would run out of data and
// fail; it fails here, before the coefficient buffer is asked for (a few
// bytes can claim a picture of 65,000 x 65,000).
bool FirstScanCannotBeWhole(const JpegJob& job) {
  const jpeg_decompress_struct& cinfo = job.cinfo;
  if (cinfo.arith_code || cinfo.Ss != 0 || cinfo.Ah != 0) return false;
  uint64_t blocks = 0;
  if (cinfo.comps_in_scan == 1) {
    const jpeg_component_info* c = cinfo.cur_comp_info[0];
    blocks = uint64_t{c->width_in_blocks} * c->height_in_blocks;
  } else {
    // An interleaved scan covers the picture in whole MCUs (the library
    // works out their number only when the scan starts).
    const uint64_t mcu_w = uint64_t{DCTSIZE} * cinfo.max_h_samp_factor;
    const uint64_t mcu_h = uint64_t{DCTSIZE} * cinfo.max_v_samp_factor;
    uint64_t per_mcu = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
      per_mcu += static_cast<uint64_t>(cinfo.cur_comp_info[i]->h_samp_factor *
                                       cinfo.cur_comp_info[i]->v_samp_factor);
    }
    blocks = (cinfo.image_width + mcu_w - 1) / mcu_w *
             ((cinfo.image_height + mcu_h - 1) / mcu_h) * per_mcu;
  }
  return DataLeft(job) * 8 < blocks;
}

// What the library needs for a multi-scan picture: its buffer of every
// block's coefficients (128 bytes a block, in whole MCUs), and a generous
// allowance for its working rows and tables, which grow with the width.
uint64_t MultiScanMemory(const jpeg_decompress_struct& cinfo) {
  uint64_t coefficients = 0;
  uint64_t rows = 0;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& c = cinfo.comp_info[ci];
    const auto h = static_cast<uint64_t>(c.h_samp_factor);
    const auto v = static_cast<uint64_t>(c.v_samp_factor);
    const uint64_t across = (uint64_t{c.width_in_blocks} + h - 1) / h * h;
    const uint64_t down = (uint64_t{c.height_in_blocks} + v - 1) / v * v;
    coefficients += across * down * sizeof(JBLOCK);
    rows += uint64_t{c.width_in_blocks} * DCTSIZE * v * DCTSIZE * 3 +
            uint64_t{cinfo.image_width} * cinfo.max_v_samp_factor * 2;
  }
  return coefficients + coefficients / 64 + 2 * rows + (uint64_t{4} << 20);
}

// The parts of Decode, which may leave by the library's error exit to
// Decode's setjmp; false (with job.failure) for a file that is no picture.

// Reads the header.
bool ReadHeader(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  jpeg_create_decompress(&cinfo);
  job.created = true;
  cinfo.progress = &job.progress;
  cinfo.src = job.source;
  jpeg_read_header(&cinfo, TRUE);
  if (jpeg_has_multiple_scans(&cinfo) && FirstScanCannotBeWhole(job)) {
    job.failure = "JPEG data ends before the picture does";
    return false;
  }
  // The library's default output: RGB from YCbCr and RGB files, grey from
  // grey ones, CMYK from CMYK and YCCK ones. Other layouts (two channels,
  // five...) are no picture we can show.
  if (cinfo.out_color_space != JCS_GRAYSCALE &&
      cinfo.out_color_space != JCS_RGB && cinfo.out_color_space != JCS_CMYK) {
    job.failure = "unsupported colour space";
    return false;
  }
  return true;
}

// The full decode: every row through jpeg_read_scanlines into the builder.
bool ReadAllRows(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  PrepareOutput(job);
  // The arithmetic decoder gives no warning when a scan's data stops at a
  // marker: it decodes zeros from there on, so a few hundred bytes could
  // claim a picture of any size. In a single-scan file the decoder reads only
  // a little ahead of the rows it outputs; a marker met with more than that
  // still to come means the data ended early. Where the file has restart
  // intervals, restart markers are met, and consumed, all along the way;
  // without them a restart marker is as final as any other.
  const bool watch_for_early_end = cinfo.arith_code && !cinfo.progressive_mode;
  const JDIMENSION lookahead =
      static_cast<JDIMENSION>(3 * cinfo.max_v_samp_factor * DCTSIZE);
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION first = cinfo.output_scanline;
    JDIMENSION got =
        jpeg_read_scanlines(&cinfo, job.row_pointers.data(),
                            static_cast<JDIMENSION>(job.row_pointers.size()));
    TakeRows(job, first, got);
    const int marker = cinfo.unread_marker;
    const bool restart =
        cinfo.restart_interval != 0 && marker >= 0xD0 && marker <= 0xD7;
    if (watch_for_early_end && marker != 0 && !restart &&
        cinfo.output_height - cinfo.output_scanline > lookahead) {
      job.failure = "JPEG data ends before the picture does";
      return false;
    }
    if (cinfo.arith_code && job.err.input_ended) {
      job.failure = "JPEG data ends before the picture does";
      return false;
    }
  }
  return true;
}

// Whether the picture is to try the grid route, by its header.
bool WantsGridRoute(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  const bool grid_pays =
      job.step == 0 ||
      (job.step >= kGridRouteMinStep &&
       uint64_t{cinfo.image_width} * cinfo.image_height >= kGridRouteMinPixels);
  switch (job.route) {
    case JpegRoute::kFullDecode:
      return false;
    case JpegRoute::kGridUnchecked:
      return true;
    case JpegRoute::kGridWherePossible:
      return GridRouteAvailable();
    case JpegRoute::kChoose:
      break;
  }
  return grid_pays && GridRouteAvailable();
}

// The grid route, once its header fits: its memory from the budget, then
// the picture. False when it leaves the picture to the full decode.
bool RunGridRoute(JpegJob& job) {
  job.grid_taken = true;
  job.memory = job.budget->Take(job.grid.StoreBytes());
  if (job.grid.Run(&job.cinfo, job.err.max_scans)) return true;
  job.grid_gave_up = true;
  return false;
}

// The library's full decode, from jpeg_start_decompress on.
bool FullDecode(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  if (jpeg_has_multiple_scans(&cinfo)) {
    // The coefficient buffer is the one allocation that grows with the
    // area: it is taken from the budget first (waiting while other decoders
    // hold it), and the library, which checks its requests for such buffers
    // against max_memory_to_use, fails rather than allocate more.
    const uint64_t need = MultiScanMemory(cinfo);
    job.memory = job.budget->Take(need);
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(need, LONG_MAX));
  }
  jpeg_start_decompress(&cinfo);
  // The arithmetic decoder decodes zeros, without a word, once its data
  // stops, and an encoder may leave out its last zero bytes: where the file
  // ends without its end marker, an arithmetic-coded picture cannot be told
  // whole from one cut short, and is none (a multi-scan one has been read
  // whole by now).
  if (cinfo.arith_code && job.err.input_ended) {
    job.failure = "JPEG data ends before the picture does";
    return false;
  }
  return ReadAllRows(job);
}

// Drives the library. Returns false when it reported an error, with
// job.failure saying why, or when the grid route left the picture to the
// full decode (job.grid_gave_up).
bool Decode(JpegJob& job, std::optional<PictureBuilder>& builder) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  if (setjmp(job.err.jump)) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
    job.failure.assign(text);
    // The library could not allocate, or its buffers would not fit in what
    // the budget gave it.
    const int code = cinfo.err->msg_code;
    job.out_of_memory =
        code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    return false;
  }
  if (!ReadHeader(job)) return false;
  builder.emplace(int64_t{cinfo.image_width}, int64_t{cinfo.image_height},
                  job.step, /*bottom_up=*/false, job.sink);
  job.builder = &*builder;
  if (WantsGridRoute(job) &&
      job.grid.Prepare(&cinfo, *builder, &job.err.input_ended)) {
    return RunGridRoute(job);
  }
  return FullDecode(job);
}

struct JobCleanup {
  JpegJob& job;
  ~JobCleanup() {
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
  }
};

std::unique_ptr<JpegJob> MakeJob(ByteSource& source, FILE* file, int step,
                                 const LoadLimits& limits,
                                 const SampleSink* sink, JpegRoute route) {
  auto job = std::make_unique<JpegJob>();
  std::memset(&job->cinfo, 0, sizeof job->cinfo);
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = ErrorExit;
  job->err.pub.emit_message = EmitMessage;
  job->err.max_scans = limits.max_scans;
  job->progress = {};
  job->progress.progress_monitor = ProgressMonitor;
  job->step = step;
  job->sink = sink;
  job->route = route;
  job->budget = limits.memory_budget != nullptr ? limits.memory_budget
                                                : &MemoryBudget::Shared();
  job->data_size = source.Size();

  jpeg_source_mgr* src = nullptr;
  if (file != nullptr) {
    if (std::fseek(file, 0, SEEK_SET) != 0) ThrowErrno(errno, "seek");
    job->input_buffer = std::make_unique_for_overwrite<JOCTET[]>(kInputBlock);
    job->file_input.file = file;
    job->file_input.buffer = job->input_buffer.get();
    job->file_input.bytes_read = 0;
    job->file_input.size = source.Size();
    src = &job->file_input.pub;
    src->fill_input_buffer = FillFromFile;
  } else {
    auto* memory = dynamic_cast<MemorySource*>(&source);
    if (memory == nullptr) throw std::logic_error("JPEG source without data");
    src = &job->memory_input;
    src->next_input_byte = memory->data().data();
    src->bytes_in_buffer = memory->data().size();
    src->fill_input_buffer = FillFromMemory;
  }
  src->init_source = InitSource;
  src->skip_input_data = SkipInput;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = TermSource;
  job->source = src;
  return job;
}

bool DecodeJob(JpegJob& job, std::optional<PictureBuilder>& builder) {
  JobCleanup cleanup{job};
  return Decode(job, builder);
}

[[noreturn]] void ThrowFailure(const JpegJob& job, ByteSource& source) {
  if (job.err.io_errno != 0) {
    auto* named = dynamic_cast<FileSource*>(&source);
    ThrowErrno(job.err.io_errno, named ? named->name() : "JPEG data");
  }
  if (job.out_of_memory) {
    throw VeskError(err::kOutOfMemory, "Out of memory: " + job.failure);
  }
  ThrowNoPicture(job.failure);
}

}  // namespace

LoadedPicture LoadJpeg(ByteSource& source, FILE* file, int step,
                       const LoadLimits& limits, const SampleSink* sink,
                       JpegRoute route, JpegRouteReport* report) {
  // The grid rows a sink was handed before the grid route gave up: the
  // full decode gives the same rows again, which the sink has had.
  int64_t rows_given = 0;
  SampleSink counting;
  if (sink != nullptr) {
    counting = [sink, &rows_given](std::span<const Rgb> row) {
      ++rows_given;
      (*sink)(row);
    };
  }
  std::unique_ptr<JpegJob> job = MakeJob(
      source, file, step, limits, sink != nullptr ? &counting : nullptr, route);
  std::optional<PictureBuilder> builder;
  bool decoded = DecodeJob(*job, builder);
  if (report != nullptr) {
    report->grid_route = job->grid_taken;
    report->fell_back = job->grid_gave_up;
    report->stopped_at_mcu = job->grid.stopped_at_mcu();
  }
  int64_t skipped = 0;
  SampleSink skipping;
  if (!decoded && job->grid_gave_up) {
    if (sink != nullptr) {
      skipping = [sink, &skipped, rows_given](std::span<const Rgb> row) {
        if (skipped < rows_given) {
          ++skipped;
          return;
        }
        (*sink)(row);
      };
    }
    job.reset();
    builder.reset();
    job =
        MakeJob(source, file, step, limits,
                sink != nullptr ? &skipping : nullptr, JpegRoute::kFullDecode);
    decoded = DecodeJob(*job, builder);
  }
  if (!decoded) ThrowFailure(*job, source);
  return builder->Finish();
}

LoadedPicture LoadJpegFromMemory(std::span<const uint8_t> data, int step,
                                 JpegRoute route, JpegRouteReport* report,
                                 const SampleSink* sink,
                                 const LoadLimits& limits) {
  if (step < 0) throw std::invalid_argument("negative sampling step");
  MemorySource source(data);
  uint8_t head[2] = {0, 0};
  if (source.ReadAt(0, head, 2) != 2 || head[0] != 0xFF || head[1] != 0xD8) {
    ThrowNoPicture("not a JPEG");
  }
  return LoadJpeg(source, nullptr, step, limits, sink, route, report);
}

}  // namespace vesk::picture_internal
