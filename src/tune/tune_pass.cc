/*
 * Decodes and counts pictures on a coordinating thread and the workers it starts. The coordinator
 * lists the tree when asked to, takes what the store already holds, and only then lets the workers
 * draw the remaining pictures from a shared counter. files_ and to_decode_ are filled before the
 * workers start and read without a lock after that, while the listing and the results change hands
 * under mutex_. The end flag is set last, followed by one more call to the owner.
 */
#include "tune/tune_pass.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "picture/picture.h"
#include "run/descriptor_budget.h"
#include "run/load_and_judge.h"
#include "tune/judged_list.h"
#include "tune/pass_store.h"
#include "widgets/preview_image.h"

namespace vesk::tune {
namespace {

// Only shrinks: 400 x 200 fitted into 160 x 120 becomes 160 x 80, while 100 x 50 keeps its size.
// An empty size, or a preview that yields no image, gives a null image.
QImage Thumbnail(const Preview& preview, QSize size) {
  if (size.isEmpty()) return QImage();
  QImage image = ToImage(preview);
  if (image.isNull()) return image;
  if (image.width() > size.width() || image.height() > size.height()) {
    image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

std::optional<PictureData> JudgeFile(const std::filesystem::path& path,
                                     int accuracy_level, QSize thumbnail_size,
                                     QImage* thumbnail,
                                     const std::atomic<bool>* cancelled) {
  PictureData data;
  data.accuracy_level = accuracy_level;
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (!ec) data.file_bytes = static_cast<int64_t>(bytes);
  // Relaxed order is enough, as the flag announces no other data; with a null pointer the load
  // cannot be cancelled.
  const auto given_up = [cancelled] {
    return cancelled != nullptr && cancelled->load(std::memory_order_relaxed);
  };
  // The counts at every level are what the pass keeps; the verdict at the
  // window's settings is made from them as the levels move.
  ClassifySettings settings;
  settings.accuracy_level = accuracy_level;
  const PictureOutcome outcome = LoadAndJudge(
      path, settings, given_up, CurrentCollection().Limits(), &data.skin);
  // Asked before the outcome is looked at, so that a load broken off by the cancel is not recorded
  // as a picture with an error.
  if (given_up()) return std::nullopt;
  if (!outcome.loaded) {
    data.load_error = outcome.error;
    return data;
  }
  data.loaded = true;
  data.embedded_preview = outcome.embedded_preview;
  data.width = outcome.width;
  data.height = outcome.height;
  data.samples = outcome.samples;
  if (thumbnail != nullptr)
    *thumbnail = Thumbnail(outcome.preview, thumbnail_size);
  return data;
}

TunePass::TunePass(std::filesystem::path target, int accuracy_level, int jobs,
                   QSize thumbnail_size, Links links)
    : accuracy_level_(accuracy_level),
      jobs_(jobs > 0 ? jobs : UsableCores()),
      thumbnail_size_(thumbnail_size),
      links_(std::move(links)),
      start_(std::chrono::steady_clock::now()),
      target_(std::move(target)),
      list_first_(true) {
  // Started in the body, when the members Run uses have been built; total_ stays 0 until List has
  // counted the pictures.
  thread_ = std::thread([this] { Run(); });
}

TunePass::TunePass(std::vector<std::filesystem::path> files, int accuracy_level,
                   int jobs, QSize thumbnail_size, Links links)
    : accuracy_level_(accuracy_level),
      jobs_(jobs > 0 ? jobs : UsableCores()),
      thumbnail_size_(thumbnail_size),
      links_(std::move(links)),
      start_(std::chrono::steady_clock::now()),
      files_(std::move(files)) {
  total_ = static_cast<int64_t>(files_.size());
  thread_ = std::thread([this] { Run(); });
}

TunePass::~TunePass() {
  Cancel();
  // Destroying a joinable thread would end the process, and the threads use this object's members
  // until they return.
  if (thread_.joinable()) thread_.join();
}

void TunePass::Cancel() { cancel_ = true; }

double TunePass::ElapsedSeconds() const {
  const std::chrono::duration<double> d =
      std::chrono::steady_clock::now() - start_;
  return d.count();
}

std::optional<TreeListing> TunePass::TakeListing() {
  std::lock_guard lock(mutex_);
  std::optional<TreeListing> out = std::move(listing_);
  // A moved-from optional still holds a value, so without this a second call would hand over an
  // emptied listing.
  listing_.reset();
  return out;
}

std::optional<Failure> TunePass::listing_error() const {
  std::lock_guard lock(mutex_);
  return listing_error_;
}

std::vector<TunePass::Result> TunePass::TakeResults() {
  std::lock_guard lock(mutex_);
  std::vector<Result> out = std::move(results_);
  results_.clear();
  return out;
}

void TunePass::Tell() const {
  if (links_.news) links_.news();
}

// Builds files_ in the order of the listing's pictures, so one index serves both. Exceptions are
// caught here, since one leaving the thread's function would end the process; the failure is
// stored before finished_ is set, so an owner that sees the end also finds the reason.
bool TunePass::List() {
  try {
    TreeListing listing = ListTree(target_);
    files_.reserve(listing.pictures.size());
    for (const TunePicture& p : listing.pictures) {
      files_.push_back(WithTrailingSeparator(listing.folders[p.folder]) /
                       p.name);
    }
    std::lock_guard lock(mutex_);
    listing_ = std::move(listing);
    total_ = static_cast<int64_t>(files_.size());
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      listing_error_ = CurrentFailure();
    }
    finished_ = true;
    Tell();
    return false;
  }
  Tell();
  return true;
}

void TunePass::Run() {
  if (list_first_ && !List()) return;
  int64_t to_decode = total_.load();
  if (links_.store != nullptr) {
    FillFromStore();
    to_decode = static_cast<int64_t>(to_decode_.size());
  }
  std::vector<std::thread> workers;
  // No more workers than pictures: 8 jobs and 3 pictures give 3 workers. With nothing to decode,
  // one still starts and returns at once.
  const int count = static_cast<int>(
      std::min<int64_t>(jobs_, std::max<int64_t>(1, to_decode)));
  workers.reserve(count);
  for (int i = 0; i < count; ++i) {
    workers.emplace_back([this, to_decode] { Work(to_decode); });
  }
  for (std::thread& t : workers) t.join();
  // What was decoded is in the store before the pass says it has ended:
  // the next pass finds it.
  if (links_.store != nullptr) links_.store->Flush();
  finished_ = true;
  Tell();
}

void TunePass::FillFromStore() {
  // Looked up a batch at a time: one read of the store each.
  constexpr int64_t kBatch = 1024;
  const int64_t total = total_.load();
  std::vector<PictureIdentity> identities;
  std::vector<int64_t> looked_up;
  std::vector<bool> found;
  const uint32_t readers = CollectionReaders();
  for (int64_t start = 0; start < total && !cancel_; start += kBatch) {
    const int64_t end = std::min(total, start + kBatch);
    identities.clear();
    looked_up.clear();
    for (int64_t i = start; i < end; ++i) {
      if (auto identity = IdentityOfFile(files_[static_cast<size_t>(i)])) {
        identities.push_back(*identity);
        // Files without an identity are skipped, so k and i drift apart: with start 1024 and no
        // identity for 1026, looked_up[2] is 1027 and marks found[3].
        looked_up.push_back(i);
      }
    }
    const std::vector<std::optional<TallyEntry>> entries =
        links_.store->Lookup(identities);
    std::vector<Result> results;
    found.assign(static_cast<size_t>(end - start), false);
    for (size_t k = 0; k < entries.size(); ++k) {
      if (!entries[k]) continue;
      std::optional<PictureData> data = DataFromEntry(
          *entries[k], accuracy_level_, readers, identities[k].size);
      // An entry that DataFromEntry cannot use counts as not found, and the picture is decoded.
      if (!data) continue;
      found[static_cast<size_t>(looked_up[k] - start)] = true;
      results.push_back(Result{looked_up[k], std::move(*data), QImage()});
    }
    for (int64_t i = start; i < end; ++i) {
      if (!found[static_cast<size_t>(i - start)]) to_decode_.push_back(i);
    }
    if (results.empty()) continue;
    const auto n = static_cast<int64_t>(results.size());
    {
      std::lock_guard lock(mutex_);
      for (Result& r : results) results_.push_back(std::move(r));
    }
    from_store_ += n;
    done_ += n;
    Tell();
  }
}

// Each number from next_ goes to one worker, so no picture is decoded twice. With 3 pictures and 2
// workers, 0 to 2 are worked on, and 3 and 4 end the workers.
void TunePass::Work(int64_t to_decode) {
  TallyStore* store = links_.store;
  while (!cancel_) {
    const int64_t n = next_.fetch_add(1);
    if (n >= to_decode) return;
    const int64_t i = store != nullptr ? to_decode_[static_cast<size_t>(n)] : n;
    const std::filesystem::path& path = files_[static_cast<size_t>(i)];
    const std::optional<PictureIdentity> before =
        store != nullptr ? IdentityOfFile(path) : std::nullopt;
    Result result;
    result.index = i;
    std::optional<PictureData> data = JudgeFile(
        path, accuracy_level_, thumbnail_size_, &result.thumbnail, &cancel_);
    if (!data) return;
    ++decoded_;
    // Comes before the move below, which would leave Keep an emptied record.
    if (before) Keep(i, *before, *data);
    result.data = std::move(*data);
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    }
    // Raised only once the result can be taken, so done_ does not run ahead of what the owner can
    // collect.
    ++done_;
    Tell();
  }
}

void TunePass::Keep(int64_t i, const PictureIdentity& before,
                    const PictureData& data) {
  const std::optional<TallyEntry> entry = EntryOfData(
      data, CurrentCollection().Limits().kinds, files_[static_cast<size_t>(i)]);
  if (!entry) return;
  // A file changed while it was read may have given counts of neither
  // version: nothing is kept of it.
  const std::optional<PictureIdentity> after =
      IdentityOfFile(files_[static_cast<size_t>(i)]);
  if (after && before == *after) links_.store->Put(before, *entry);
}

}  // namespace vesk::tune
