// Thumbnails of the grid: a cache bounded in bytes, least recently shown
// first out, and a loader that makes the missing ones in the background, the
// most recently asked for first. A tree of any size costs the cache's bound
// and no more; a thumbnail that fell out is made again when it is shown.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk::tune {

class ThumbnailCache {
 public:
  explicit ThumbnailCache(size_t byte_budget) : budget_(byte_budget) {}

  // The thumbnail of `key`, or nullptr; a hit counts as the latest use.
  const QImage* Find(int64_t key);
  // Adds or replaces the thumbnail, dropping the least recently used ones
  // until the cache is within its bound.
  void Insert(int64_t key, QImage image);
  // Adds the thumbnail only when it fits without dropping another (the pass
  // offers every picture's; those on the screen must not make way for them).
  bool InsertIfRoom(int64_t key, QImage image);
  void Clear();

  size_t bytes() const { return bytes_; }
  size_t count() const { return entries_.size(); }
  size_t budget() const { return budget_; }

 private:
  struct Entry {
    int64_t key;
    QImage image;
  };
  static size_t Cost(const QImage& image);
  void Erase(int64_t key);

  const size_t budget_;
  size_t bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<int64_t, std::list<Entry>::iterator> by_key_;
};

// Makes thumbnails of picture files on a few threads of its own and hands
// them over on the thread the loader lives in, through Loaded.
class ThumbnailLoader : public QObject {
  Q_OBJECT

 public:
  ThumbnailLoader(QSize size, int threads, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  // Asks for the thumbnail of `path` under `key`; the latest requests are
  // served first, and the oldest dropped beyond a few hundred waiting.
  void Request(int64_t key, const std::filesystem::path& path);
  // Drops every waiting request; thumbnails in the making are not handed
  // over (the keys of a new tree mean other pictures).
  void Reset();

 signals:
  void Loaded(qint64 key, const QImage& image);

 private:
  struct Job {
    int64_t key;
    std::filesystem::path path;
  };
  void Work();

  const QSize size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;  // newest at the back
  std::unordered_set<int64_t> waiting_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// A thumbnail of the picture file fitted into `size`: Qt's reader scaled
// while decoding where it reads the file, else the loader's preview.
QImage MakeThumbnail(const std::filesystem::path& path, QSize size);

}  // namespace vesk::tune
