#include "tune/thumbnail_cache.h"

#include <QImageReader>
#include <QMetaObject>
#include <QString>
#include <algorithm>
#include <utility>

#include "picture/picture.h"
#include "tune/judged_list.h"
#include "widgets/preview_image.h"

namespace vesk::tune {
namespace {

// Requests beyond this many are the oldest, for cells long scrolled away.
constexpr size_t kMaxWaiting = 400;

}  // namespace

size_t ThumbnailCache::Cost(const QImage& image) {
  return static_cast<size_t>(image.sizeInBytes()) + sizeof(Entry) + 64;
}

const QImage* ThumbnailCache::Find(int64_t key) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return &found->second->image;
}

void ThumbnailCache::Erase(int64_t key) {
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return;
  bytes_ -= Cost(found->second->image);
  entries_.erase(found->second);
  by_key_.erase(found);
}

void ThumbnailCache::Insert(int64_t key, QImage image) {
  Erase(key);
  const size_t cost = Cost(image);
  while (!entries_.empty() && bytes_ + cost > budget_) {
    Erase(entries_.back().key);
  }
  if (cost > budget_) return;
  entries_.push_front({key, std::move(image)});
  by_key_[key] = entries_.begin();
  bytes_ += cost;
}

bool ThumbnailCache::InsertIfRoom(int64_t key, QImage image) {
  if (by_key_.contains(key)) return false;
  const size_t cost = Cost(image);
  if (bytes_ + cost > budget_) return false;
  // Behind the ones already shown: the pass's thumbnails are the first to
  // make way when the user scrolls elsewhere.
  entries_.push_back({key, std::move(image)});
  by_key_[key] = std::prev(entries_.end());
  bytes_ += cost;
  return true;
}

void ThumbnailCache::Clear() {
  entries_.clear();
  by_key_.clear();
  bytes_ = 0;
}

QImage MakeThumbnail(const std::filesystem::path& path, QSize size) {
  QImageReader reader(QString::fromStdString(path.string()));
  reader.setDecideFormatFromContent(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    // JPEGs are decoded straight at a fraction of their size.
    reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio)
                             .boundedTo(full)
                             .expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (!image.isNull()) return image.convertToFormat(QImage::Format_RGB32);
  }
  // What Qt does not read (some BMP variants, files named wrongly) the
  // program's own loader still may.
  try {
    QImage image =
        ToImage(LoadPicture(path, 0, CurrentCollection().Limits()).preview);
    if (image.isNull()) return image;
    if (image.width() > size.width() || image.height() > size.height()) {
      image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image.convertToFormat(QImage::Format_RGB32);
  } catch (...) {
    return QImage();
  }
}

ThumbnailLoader::ThumbnailLoader(QSize size, int threads, QObject* parent)
    : QObject(parent), size_(size) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    threads_.emplace_back([this] { Work(); });
  }
}

ThumbnailLoader::~ThumbnailLoader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThumbnailLoader::Request(int64_t key, const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.insert(key).second) return;
    jobs_.push_back({key, path});
    while (jobs_.size() > kMaxWaiting) {
      waiting_.erase(jobs_.front().key);
      jobs_.pop_front();
    }
  }
  wake_.notify_one();
}

void ThumbnailLoader::Reset() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
  waiting_.clear();
  ++generation_;
}

void ThumbnailLoader::Work() {
  for (;;) {
    Job job;
    uint64_t generation;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.back());
      jobs_.pop_back();
      generation = generation_;
    }
    QImage image = MakeThumbnail(job.path, size_);
    std::lock_guard lock(mutex_);
    waiting_.erase(job.key);
    if (stop_ || generation != generation_) continue;
    // Handed over in the loader's thread; a failed picture gets an empty
    // image, so that it is not asked for again and again.
    QMetaObject::invokeMethod(
        this,
        [this, generation, key = job.key, image = std::move(image)] {
          {
            std::lock_guard held(mutex_);
            if (generation != generation_) return;
          }
          emit Loaded(key, image);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vesk::tune
