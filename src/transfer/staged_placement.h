// Staged copies and their placement in batches: a batch's copies are
// flushed to disk together while still hidden (one flush a batch instead of
// two a picture), then each is given the name it reserved, or, when
// something took that name meanwhile, the first name that takes it now;
// then the folders are flushed, so that the names survive a power cut
// before any source may go. An overwrite decided on bytes the source no
// longer holds is decided again. Inside the transfer only.
#pragma once

#include <memory>
#include <string>

#include "transfer/name_search.h"
#include "transfer/transfer.h"

namespace vesk {

struct StagedCopy::Impl {
  std::unique_ptr<transfer::Transfer> transfer;
  std::string target_name;
  bool overwrite = false;
  // A move not made (a picture before it in its batch failed, or the
  // journal could not be told first): a copy instead, whose source goes
  // only once the problem has been shown.
  bool held_back = false;
};

}  // namespace vesk
