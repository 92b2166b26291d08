// The grid route's reading of the scans: a single-scan file a row of MCUs
// at a time, each needed block reconstructed as soon as it is decoded; a
// multi-scan file every scan into the kept coefficients, then the needed
// blocks reconstructed.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "picture/jpeg/jpeg_grid.h"

namespace vesk::picture_internal {

bool GridDecoder::ProcessBlock(Component& c, JDIMENSION bx, JDIMENSION by,
                               unsigned rows, unsigned cols,
                               const JCOEF* coefs) {
  // The mask acts as a modulo only while the ring's row count is a power of two: with 64 rows,
  // block row 9 starts at 72 & 63 = 8.
  JSAMPARRAY out =
      &c.ring_rows[(size_t{by} * DCTSIZE) & (c.ring_rows.size() - 1)];
  return IdctBlock(coefs, c.info->quant.data(), c.quant, rows, cols, out,
                   bx * DCTSIZE);
}

// Numbers the MCU's blocks in coded order, component by component and row by row, and sets bit n
// if block n crosses both a needed row and a needed column. With components of 2x2, 1x1 and 1x1
// blocks, bits 0 to 3 are the first component's, 4 and 5 the others'.
uint32_t GridDecoder::WantedBlocks(JDIMENSION mx, JDIMENSION my) const {
  const ScanLayout& scan = frame_.scan();
  uint32_t wanted = 0;
  int blkn = 0;
  for (int s = 0; s < scan.comps; ++s) {
    const Component& c = components_[static_cast<size_t>(scan.comp[s])];
    for (int yi = 0; yi < scan.mcu_height[s]; ++yi) {
      const JDIMENSION by = my * scan.mcu_height[s] + yi;
      // MCUs at the right and bottom edges can hold padding blocks outside the component, so the
      // bounds are tested before the masks are indexed.
      if (by >= c.height_in_blocks || c.row_mask[by] == 0) {
        // The skipped blocks still count, or the later bits would name the wrong blocks.
        blkn += scan.mcu_width[s];
        continue;
      }
      for (int xi = 0; xi < scan.mcu_width[s]; ++xi, ++blkn) {
        const JDIMENSION bx = mx * scan.mcu_width[s] + xi;
        if (bx < c.width_in_blocks && c.col_mask[bx] != 0) {
          wanted |= uint32_t{1} << blkn;
        }
      }
    }
  }
  return wanted;
}

// Walks the blocks in the same order as WantedBlocks, whose numbering it depends on. A set bit
// also proves that the block lies inside the component, which is why the masks are indexed here
// without a bounds test.
bool GridDecoder::ProcessMcu(JDIMENSION mx, JDIMENSION my, JBLOCKROW* mcu,
                             uint32_t wanted) {
  const ScanLayout& scan = frame_.scan();
  int blkn = 0;
  for (int s = 0; s < scan.comps && wanted != 0; ++s) {
    Component& c = components_[static_cast<size_t>(scan.comp[s])];
    for (int yi = 0; yi < scan.mcu_height[s]; ++yi) {
      const JDIMENSION by = my * scan.mcu_height[s] + yi;
      for (int xi = 0; xi < scan.mcu_width[s]; ++xi, ++blkn) {
        if (((wanted >> blkn) & 1u) == 0) continue;
        const JDIMENSION bx = mx * scan.mcu_width[s] + xi;
        if (!ProcessBlock(c, bx, by, c.row_mask[by], c.col_mask[bx],
                          mcu[blkn][0])) {
          return false;
        }
      }
    }
  }
  return true;
}

bool GridDecoder::SingleScanRow(j_decompress_ptr cinfo, JDIMENSION my,
                                bool row_needed, JBLOCKROW* mcu) {
  const JDIMENSION across = frame_.scan().mcus_per_row;
  for (JDIMENSION mx = 0; mx < across; ++mx) {
    // An MCU without wanted blocks is still decoded: Huffman data has no index to jump by, and the
    // DC values are coded as differences from earlier blocks.
    const uint32_t wanted = row_needed ? WantedBlocks(mx, my) : 0;
    if (!scan_.DecodeMcu(cinfo, mcu, wanted)) {
      // Only a failed decode records its place, counted in MCUs from the start of the scan: row 2,
      // column 3 with 10 across gives 23. A failure in ProcessMcu leaves the field alone.
      stopped_at_mcu_ = int64_t{my} * int64_t{across} + int64_t{mx};
      return false;
    }
    if (wanted != 0 && !ProcessMcu(mx, my, mcu, wanted)) return false;
  }
  return true;
}

bool GridDecoder::RunSingleScan(j_decompress_ptr cinfo) {
  JBLOCKROW mcu[D_MAX_BLOCKS_IN_MCU];
  // The MCU's blocks lie one after another in mcu_coefs_, 64 coefficients each.
  for (ptrdiff_t i = 0; i < D_MAX_BLOCKS_IN_MCU; ++i) {
    mcu[i] = reinterpret_cast<JBLOCKROW>(mcu_coefs_.data() + (i * DCTSIZE2));
  }
  if (!scan_.Prepare(cinfo, frame_)) return false;
  for (Component& c : components_) {
    SetIdctQuantizers(c.info->quant.data(), c.quant);
  }
  const ScanLayout& scan = frame_.scan();
  for (JDIMENSION my = 0; my < scan.mcu_rows; ++my) {
    // Most rows of MCUs hold no needed sample at a coarse grid: their
    // blocks are only decoded.
    bool row_needed = false;
    for (int s = 0; s < scan.comps; ++s) {
      const Component& c = components_[static_cast<size_t>(scan.comp[s])];
      for (int yi = 0; yi < scan.mcu_height[s]; ++yi) {
        const JDIMENSION by = my * scan.mcu_height[s] + yi;
        if (by < c.height_in_blocks && c.row_mask[by] != 0) row_needed = true;
      }
    }
    if (!SingleScanRow(cinfo, my, row_needed, mcu)) return false;
    for (int s = 0; s < scan.comps; ++s) {
      Component& c = components_[static_cast<size_t>(scan.comp[s])];
      // The last row of MCUs may reach past the component: 5 block rows with 2 to an MCU end at
      // min(5, 6) = 5.
      c.block_rows_done = std::min<JDIMENSION>(
          c.height_in_blocks, (my + 1) * JDIMENSION(scan.mcu_height[s]));
    }
    EmitReadyRows(false);
  }
  EmitReadyRows(true);
  return true;
}

// Numbers the needed block columns and rows without gaps, so that storage is taken only where they
// cross. Column masks {0, 5, 0, 3} give slots {-1, 0, -1, 1} and cols_kept = 2.
void GridDecoder::SetUpStore() {
  for (Component& c : components_) {
    c.col_slot.assign(c.width_in_blocks, -1);
    c.row_slot.assign(c.height_in_blocks, -1);
    c.cols_kept = 0;
    c.rows_kept = 0;
    for (size_t i = 0; i < c.col_mask.size(); ++i) {
      if (c.col_mask[i] != 0)
        c.col_slot[i] = static_cast<int32_t>(c.cols_kept++);
    }
    for (size_t i = 0; i < c.row_mask.size(); ++i) {
      if (c.row_mask[i] != 0)
        c.row_slot[i] = static_cast<int32_t>(c.rows_kept++);
    }
    if (frame_.progressive()) {
      // A progressive file keeps one DC value per kept block here and its AC values in the packed
      // store. The masks cover every block, kept or not, because a later refinement scan can't be
      // parsed without knowing which coefficients are already nonzero.
      c.dc.assign(c.cols_kept * c.rows_kept, 0);
      c.nonzero.assign(size_t{c.width_in_blocks} * c.height_in_blocks, 0);
    } else {
      c.coefs.assign(c.cols_kept * c.rows_kept * DCTSIZE2, 0);
    }
  }
}

// Gives null for a padding block or one that no point needs. Otherwise the result points to a
// single DC value in a progressive file and to 64 coefficients in a sequential one, so callers
// must not index past the first value without knowing which it is.
JCOEF* GridDecoder::KeptBlock(Component& c, JDIMENSION bx, JDIMENSION by) {
  if (bx >= c.width_in_blocks || by >= c.height_in_blocks) return nullptr;
  const int32_t col = c.col_slot[bx];
  const int32_t row = c.row_slot[by];
  if (col < 0 || row < 0) return nullptr;
  // Row slot 2 and column slot 1 with 3 columns kept give index 7.
  const size_t index =
      static_cast<size_t>(row) * c.cols_kept + static_cast<size_t>(col);
  return frame_.progressive() ? c.dc.data() + index
                              : c.coefs.data() + index * DCTSIZE2;
}

// A scan of several components: sequential or a progressive one of first
// coefficients, a whole MCU at a time.
bool GridDecoder::DecodeInterleaved(j_decompress_ptr cinfo) {
  const ScanLayout& scan = frame_.scan();
  JCOEF* blocks[D_MAX_BLOCKS_IN_MCU] = {};
  JBLOCKROW rows[D_MAX_BLOCKS_IN_MCU] = {};
  // A sequential scan's blocks no point needs are decoded into this.
  JBLOCK spare = {};
  for (JDIMENSION my = 0; my < scan.mcu_rows; ++my) {
    for (JDIMENSION mx = 0; mx < scan.mcus_per_row; ++mx) {
      int blkn = 0;
      uint32_t wanted = 0;
      for (int s = 0; s < scan.comps; ++s) {
        Component& c = components_[static_cast<size_t>(scan.comp[s])];
        for (int yi = 0; yi < scan.mcu_height[s]; ++yi) {
          for (int xi = 0; xi < scan.mcu_width[s]; ++xi, ++blkn) {
            // Padding and unneeded blocks come back null but keep their place in the arrays, since
            // their codes are in the data all the same.
            blocks[blkn] = KeptBlock(c, mx * scan.mcu_width[s] + xi,
                                     my * scan.mcu_height[s] + yi);
            if (blocks[blkn] != nullptr) wanted |= uint32_t{1} << blkn;
            rows[blkn] = reinterpret_cast<JBLOCKROW>(
                blocks[blkn] != nullptr ? blocks[blkn] : spare);
          }
        }
      }
      const bool ok = frame_.progressive()
                          ? scan_.DecodeDcMcu(cinfo, blocks)
                          : scan_.DecodeMcu(cinfo, rows, wanted);
      if (!ok) return false;
    }
  }
  return true;
}

// Every block's coefficients of the band, in the order of the packed
// store: a kept block's are unpacked into a whole block (zigzag order),
// decoded and packed again.
bool GridDecoder::DecodeAcScan(j_decompress_ptr cinfo, Component& c) {
  // Must be all 0 whenever a block is unpacked into it, as only the masked positions are written.
  // Packing restores this by zeroing each value it takes.
  alignas(32) JBLOCK dense = {};
  c.ac.BeginPass();
  for (JDIMENSION by = 0; by < c.height_in_blocks; ++by) {
    const bool row_kept = c.row_slot[by] >= 0;
    uint64_t* nz = &c.nonzero[size_t{by} * c.width_in_blocks];
    for (JDIMENSION bx = 0; bx < c.width_in_blocks; ++bx, ++nz) {
      if (!row_kept || c.col_slot[bx] < 0) {
        // The block's values are dropped, but its mask is still passed so that later scans can
        // follow its codes. It takes no part in the packed store, neither read nor written.
        if (!scan_.DecodeAcBlock(cinfo, nullptr, *nz)) return false;
        continue;
      }
      UnpackBlockZigzag(c.ac.Read(static_cast<size_t>(BitCount(*nz))), *nz,
                        dense);
      if (!scan_.DecodeAcBlock(cinfo, dense, *nz)) return false;
      // The count is taken afresh from the mask as it stands after decoding, so the next pass
      // reads exactly as many values as are written here.
      PackBlockZigzag(dense, *nz,
                      c.ac.Write(static_cast<size_t>(BitCount(*nz))));
    }
  }
  c.ac.EndPass();
  return true;
}

// A scan of one component: a block at a time.
bool GridDecoder::DecodeOneComponent(j_decompress_ptr cinfo) {
  const ScanLayout& scan = frame_.scan();
  Component& c = components_[static_cast<size_t>(scan.comp[0])];
  // Only AC bands use the packed store; a progressive scan starting at 0 carries DC values alone,
  // as SetUpScan requires.
  if (frame_.progressive() && scan.Ss != 0) return DecodeAcScan(cinfo, c);
  JBLOCK spare = {};
  // A scan of one component codes just the component's own blocks, without the padding that fills
  // out an interleaved MCU.
  for (JDIMENSION by = 0; by < c.height_in_blocks; ++by) {
    for (JDIMENSION bx = 0; bx < c.width_in_blocks; ++bx) {
      JCOEF* block = KeptBlock(c, bx, by);
      bool ok;
      if (frame_.progressive()) {
        ok = scan_.DecodeDcMcu(cinfo, &block);
      } else {
        JBLOCKROW row =
            reinterpret_cast<JBLOCKROW>(block != nullptr ? block : spare);
        // The single block is bit 0 of the wanted mask.
        ok = scan_.DecodeMcu(cinfo, &row, block != nullptr ? 1u : 0u);
      }
      if (!ok) return false;
    }
  }
  return true;
}

bool GridDecoder::DecodeScan(j_decompress_ptr cinfo) {
  if (!scan_.Prepare(cinfo, frame_)) return false;
  const bool ok = frame_.scan().comps == 1 ? DecodeOneComponent(cinfo)
                                           : DecodeInterleaved(cinfo);
  int marker = 0;
  // The order matters: EndScan finds the marker that closed the coded data, and NextScan reads on
  // from that marker to set up the following scan or note the end.
  return ok && scan_.EndScan(cinfo, marker) && frame_.NextScan(cinfo, marker);
}

bool GridDecoder::RunMultiScan(j_decompress_ptr cinfo, int max_scans) {
  SetUpStore();
  while (!frame_.ended()) {
    // Beyond the limit the full decode stops the picture.
    if (frame_.scans_read() > max_scans || !DecodeScan(cinfo)) return false;
  }
  // A progressive file whose scans leave some of the first coefficients
  // short is smoothed by the library across blocks; a component no scan
  // brought is the library's too.
  for (int ci = 0; ci < frame_.num_components(); ++ci) {
    const FrameComponent& f = frame_.component(ci);
    for (int k = 0; k < 10; ++k) {
      // 0 means that all bits of the coefficient have arrived, a positive number how many low bits
      // are still missing, and -1 that no scan brought it.
      if (f.coef_bits[static_cast<size_t>(k)] != 0) return false;
    }
  }
  for (Component& c : components_) {
    // This waits for the last scan because a component's table is fixed only when its first scan
    // is set up.
    SetIdctQuantizers(c.info->quant.data(), c.quant);
  }
  // The packed store is read once more, in the same order, and freed as
  // it is read.
  for (Component& c : components_) c.ac.BeginPass();
  for (JDIMENSION m = 0; m < frame_.imcu_rows(); ++m) {
    if (!ReconstructRow(m)) return false;
    EmitReadyRows(false);
  }
  for (Component& c : components_) c.ac.EndPass();
  EmitReadyRows(true);
  return true;
}

bool GridDecoder::ReconstructRow(JDIMENSION m) {
  alignas(32) JBLOCK dense = {};
  for (Component& c : components_) {
    const auto v = static_cast<JDIMENSION>(c.info->v);
    // With v = 2 and 5 block rows, iMCU row 2 covers block row 4 alone.
    const JDIMENSION end = std::min(c.height_in_blocks, (m + 1) * v);
    for (JDIMENSION by = m * v; by < end; ++by) {
      if (c.row_mask[by] == 0) continue;
      for (JDIMENSION bx = 0; bx < c.width_in_blocks; ++bx) {
        if (c.col_mask[bx] == 0) continue;
        // Never null here: SetUpStore gave slots to exactly the rows and columns whose masks are
        // nonzero. The same fact makes this loop read the packed store in the order DecodeAcScan
        // wrote it. Taking the components in turn does no harm, as each has its own store.
        const JCOEF* block = KeptBlock(c, bx, by);
        uint64_t nz = 0;
        if (frame_.progressive()) {
          nz = c.nonzero[size_t{by} * c.width_in_blocks + size_t{bx}];
          dense[0] = *block;
          UnpackBlock(c.ac.Read(static_cast<size_t>(BitCount(nz))), nz, dense);
          block = dense;
        }
        const bool ok =
            ProcessBlock(c, bx, by, c.row_mask[by], c.col_mask[bx], block);
        if (frame_.progressive()) {
          // Only the positions filled for this block are cleared, which leaves the buffer all 0
          // for the next one.
          dense[0] = 0;
          ClearBlock(dense, nz);
        }
        if (!ok) return false;
      }
    }
    c.block_rows_done = end;
  }
  return true;
}

bool GridDecoder::Run(j_decompress_ptr cinfo, int max_scans) {
  // A sequential file whose first scan holds all components needs no coefficient store; other
  // files must collect their scans first.
  return frame_.single_scan() ? RunSingleScan(cinfo)
                              : RunMultiScan(cinfo, max_scans);
}

}  // namespace vesk::picture_internal
