// The store's rows: looking entries up, writing them in batches, and the
// upkeep of `vesk-cli cache`.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cache/store_database.h"
#include "cache/tally_store.h"

namespace vesk {

namespace {

namespace fs = std::filesystem;

int64_t Signed(uint64_t v) { return std::bit_cast<int64_t>(v); }

std::span<const uint8_t> HashBytes(const std::optional<ContentHash>& hash) {
  if (!hash) return {};
  return {hash->data(), hash->size()};
}

// The counts as the steps from each level to the next, seven bits a byte
// (LEB128): they only grow with the level, mostly by little, so a row is a
// few dozen bytes where sixteen whole numbers would take 128.
std::vector<uint8_t> PackCounts(const LevelCounts& counts) {
  std::vector<uint8_t> out;
  out.reserve(size_t{kPermitLevelCount} * 2);
  int64_t below = 0;
  for (const int64_t count : counts) {
    auto step = static_cast<uint64_t>(count - below);
    below = count;
    do {
      const auto low = static_cast<uint8_t>(step & 0x7f);
      step >>= 7;
      out.push_back(step != 0 ? (low | 0x80) : low);
    } while (step != 0);
  }
  return out;
}

// The counts, or nothing when they are not what any tally gives: a row
// damaged in a way SQLite cannot see must not become a verdict.
std::optional<LevelCounts> UnpackCounts(std::span<const uint8_t> blob,
                                        int64_t samples) {
  if (samples < 0) return std::nullopt;
  LevelCounts counts{};
  size_t at = 0;
  int64_t below = 0;
  for (int64_t& count : counts) {
    uint64_t step = 0;
    for (int shift = 0;; shift += 7) {
      if (at == blob.size() || shift > 56) return std::nullopt;
      const uint8_t byte = blob[at++];
      step |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    // The skin region only widens with the level, and never past the
    // samples.
    if (step > static_cast<uint64_t>(samples - below)) return std::nullopt;
    below += static_cast<int64_t>(step);
    count = below;
  }
  if (at != blob.size()) return std::nullopt;
  return counts;
}

// The columns every entry query selects, in this order.
#define VESK_ENTRY_COLUMNS \
  "id, hash, width, height, embedded, error_number, error_message, readers"

// The entry of the row `row` stands on (selected as VESK_ENTRY_COLUMNS),
// with its steps; nothing when some value is not one a store writes.
std::optional<TallyEntry> ReadEntry(TallyStore::Database& db,
                                    const Statement& row) {
  TallyEntry entry;
  const std::span<const uint8_t> hash = row.Blob(1);
  if (hash.size() == sizeof(ContentHash)) {
    entry.hash.emplace();
    std::copy(hash.begin(), hash.end(), entry.hash->begin());
  }
  entry.width = row.Int(2);
  entry.height = row.Int(3);
  entry.embedded_preview = row.Int(4) != 0;
  entry.readers = static_cast<uint32_t>(row.Int(7));
  if (!row.IsNull(5)) {
    entry.error = Failure{static_cast<int>(row.Int(5)), row.Text(6)};
    return entry;
  }
  if (entry.width < 0 || entry.height < 0) return std::nullopt;
  Statement steps = db.Query(
      "SELECT accuracy, samples, skin FROM steps WHERE picture = ?"
      " ORDER BY accuracy");
  steps.Bind(row.Int(0));
  while (steps.Step()) {
    StepTally step;
    step.accuracy_level = static_cast<int>(steps.Int(0));
    step.samples = steps.Int(1);
    const std::optional<LevelCounts> counts =
        UnpackCounts(steps.Blob(2), step.samples);
    if (!counts) return std::nullopt;
    step.skin_counts = *counts;
    entry.steps.push_back(step);
  }
  return entry;
}

// Binds what a picture row holds beyond its device and inode.
void BindRow(Statement& s, const PictureIdentity& id, const TallyEntry& entry,
             int64_t version) {
  s.Bind(id.size).Bind(id.mtime_ns).Bind(id.ctime_ns);
  s.Bind(HashBytes(entry.hash)).Bind(version);
  s.Bind(entry.width).Bind(entry.height);
  s.Bind(int64_t{entry.embedded_preview ? 1 : 0});
  if (entry.error) {
    s.Bind(int64_t{entry.error->number}).Bind(entry.error->message);
  } else {
    s.BindNull().BindNull();
  }
  s.Bind(int64_t{entry.readers});
}

// The picture row's id for `id`, made or brought up to date; its steps are
// kept only when it is the same file, unchanged, judged by the same rule.
int64_t WritePicture(TallyStore::Database& db, const PictureIdentity& id,
                     const TallyEntry& entry, int64_t version) {
  {
    // A file the store has not seen, as nearly every one of a first run:
    // one statement.
    Statement add = db.Query(
        "INSERT INTO pictures(device, inode, size, mtime_ns, ctime_ns, hash,"
        " version, width, height, embedded, error_number, error_message,"
        " readers) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(device, inode) DO NOTHING RETURNING id");
    add.Bind(Signed(id.device)).Bind(Signed(id.inode));
    BindRow(add, id, entry, version);
    if (add.Step()) return add.Int(0);
  }
  Statement find = db.Query(
      "SELECT id, size = ? AND mtime_ns = ? AND ctime_ns = ? AND version = ?"
      " AND readers = ? AND error_number IS NULL, hash FROM pictures"
      " WHERE device = ? AND inode = ?");
  find.Bind(id.size).Bind(id.mtime_ns).Bind(id.ctime_ns).Bind(version);
  find.Bind(int64_t{entry.readers});
  find.Bind(Signed(id.device)).Bind(Signed(id.inode));
  if (!find.Step()) {
    throw StoreError{SQLITE_INTERNAL, "a picture row neither made nor found"};
  }
  const int64_t row = find.Int(0);
  const bool same = find.Int(1) != 0 && !entry.error;
  TallyEntry kept = entry;
  // The hash of an unchanged file stays known.
  if (!kept.hash && same && find.Blob(2).size() == sizeof(ContentHash)) {
    kept.hash.emplace();
    std::copy(find.Blob(2).begin(), find.Blob(2).end(), kept.hash->begin());
  }
  if (!same) {
    Statement drop = db.Query("DELETE FROM steps WHERE picture = ?");
    drop.Bind(row).Run();
  }
  Statement update = db.Query(
      "UPDATE pictures SET size = ?, mtime_ns = ?, ctime_ns = ?, hash = ?,"
      " version = ?, width = ?, height = ?, embedded = ?, error_number = ?,"
      " error_message = ?, readers = ? WHERE id = ?");
  BindRow(update, id, kept, version);
  update.Bind(row).Run();
  return row;
}

void WriteSteps(TallyStore::Database& db, int64_t picture,
                const TallyEntry& entry) {
  if (entry.error) return;
  for (const StepTally& step : entry.steps) {
    Statement put = db.Query(
        "INSERT OR REPLACE INTO steps(picture, accuracy, samples, skin)"
        " VALUES(?, ?, ?, ?)");
    const std::vector<uint8_t> skin = PackCounts(step.skin_counts);
    put.Bind(picture).Bind(int64_t{step.accuracy_level}).Bind(step.samples);
    put.Bind(skin).Run();
  }
}

int64_t Count(TallyStore::Database& db, const char* sql, int64_t version) {
  Statement count = db.Query(sql);
  if (version >= 0) count.Bind(version);
  return count.Step() ? count.Int(0) : 0;
}

int64_t FileBytes(const fs::path& path) {
  int64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = fs::file_size(path.string() + suffix, ec);
    if (!ec) total += static_cast<int64_t>(size);
  }
  return total;
}

}  // namespace

namespace {

// The most readers a store opens; threads past them share.
constexpr size_t kMostReaders = 64;

std::optional<TallyEntry> LookupIn(TallyStore::Database& db,
                                   const PictureIdentity& id, int64_t version) {
  Statement row =
      db.Query("SELECT " VESK_ENTRY_COLUMNS
               " FROM pictures WHERE device = ? AND inode = ? AND size = ?"
               " AND mtime_ns = ? AND ctime_ns = ? AND version = ?");
  row.Bind(Signed(id.device)).Bind(Signed(id.inode)).Bind(id.size);
  row.Bind(id.mtime_ns).Bind(id.ctime_ns).Bind(version);
  if (!row.Step()) return std::nullopt;
  return ReadEntry(db, row);
}

// The reader a thread last used, and the store it belongs to.
struct ThreadReader {
  uint64_t store = 0;
  void* reader = nullptr;
};
thread_local ThreadReader this_thread_reader;

}  // namespace

TallyStore::Reader& TallyStore::ReaderOfThisThread() {
  ThreadReader& mine = this_thread_reader;
  if (mine.store == serial_) return *static_cast<Reader*>(mine.reader);
  const std::lock_guard lock(readers_mutex_);
  if (readers_.size() < kMostReaders) {
    readers_.push_back(std::make_unique<Reader>());
    mine.reader = readers_.back().get();
  } else {
    mine.reader =
        readers_[std::hash<std::thread::id>()(std::this_thread::get_id()) %
                 readers_.size()]
            .get();
  }
  mine.store = serial_;
  return *static_cast<Reader*>(mine.reader);
}

template <class Look>
bool TallyStore::WithReader(const Look& look) {
  if (Unanswered()) return false;
  Reader& reader = ReaderOfThisThread();
  std::unique_lock lock(reader.mutex);
  try {
    if (!reader.db) {
      reader.db = std::make_unique<Database>(path_, options_.busy_timeout_ms);
    }
    if (!reader.reading) {
      // One read transaction for many look-ups: each statement on its own
      // would take and leave the log's read lock again.
      reader.db->Exec("BEGIN");
      reader.reading = true;
    }
    look(*reader.db);
    return true;
  } catch (const StoreError& e) {
    reader.db.reset();  // closing the connection ends its transaction
    reader.reading = false;
    lock.unlock();
    const std::lock_guard failing(mutex_);
    Fail(e.code, e.message);
    return false;
  }
}

void TallyStore::EndReads() {
  const std::lock_guard lock(readers_mutex_);
  for (const std::unique_ptr<Reader>& reader : readers_) {
    const std::lock_guard reading(reader->mutex);
    if (!reader->reading) continue;
    reader->reading = false;
    try {
      reader->db->Exec("COMMIT");
    } catch (const StoreError&) {
      reader->db.reset();  // a new connection next time
    }
  }
}

std::optional<TallyEntry> TallyStore::Lookup(const PictureIdentity& id) {
  std::optional<TallyEntry> found;
  if (!WithReader(
          [&](Database& db) { found = LookupIn(db, id, version_id_); })) {
    found.reset();
  }
  return found;
}

std::vector<std::optional<TallyEntry>> TallyStore::Lookup(
    std::span<const PictureIdentity> identities) {
  std::vector<std::optional<TallyEntry>> found(identities.size());
  if (!WithReader([&](Database& db) {
        for (size_t i = 0; i < identities.size(); ++i) {
          found[i] = LookupIn(db, identities[i], version_id_);
        }
      })) {
    found.assign(identities.size(), std::nullopt);
  }
  return found;
}

std::optional<TallyEntry> TallyStore::FindByHash(const ContentHash& hash,
                                                 int64_t size) {
  std::optional<TallyEntry> found;
  if (!WithReader([&](Database& db) {
        Statement row = db.Query(
            "SELECT " VESK_ENTRY_COLUMNS
            " FROM pictures WHERE hash = ? AND size = ? AND version = ?"
            " LIMIT 1");
        row.Bind(std::span<const uint8_t>(hash)).Bind(size).Bind(version_id_);
        if (row.Step()) found = ReadEntry(db, row);
      })) {
    found.reset();
  }
  return found;
}

void TallyStore::Put(const PictureIdentity& identity, const TallyEntry& entry) {
  if (failed_.load()) return;
  const std::lock_guard lock(put_mutex_);
  pending_.push_back({identity, entry});
  if (pending_.size() >= options_.batch) HandOver();
}

void TallyStore::Flush() {
  std::unique_lock lock(put_mutex_);
  HandOver();
  put_changed_.wait(lock, [&] { return queued_.empty() && !writing_; });
  lock.unlock();
  // What was written is there to be found from now on.
  EndReads();
  if (!failed_.load()) empty_ = false;
}

void TallyStore::WriteBatch(Database& db, const Batch& batch) const {
  db.Exec("BEGIN IMMEDIATE");
  try {
    for (const Pending& p : batch) {
      WriteSteps(db, WritePicture(db, p.identity, p.entry, version_id_),
                 p.entry);
    }
    db.Exec("COMMIT");
  } catch (const StoreError&) {
    db.Exec("ROLLBACK");
    throw;
  }
}

TallyStoreStats TallyStore::Stats() {
  Flush();
  const std::lock_guard lock(mutex_);
  TallyStoreStats stats;
  stats.file_bytes = FileBytes(path_);
  if (!db_) return stats;
  try {
    stats.pictures = Count(*db_, "SELECT count(*) FROM pictures", -1);
    stats.usable = Count(
        *db_, "SELECT count(*) FROM pictures WHERE version = ?", version_id_);
    stats.with_hash = Count(*db_, "SELECT count(hash) FROM pictures", -1);
    stats.errors = Count(*db_, "SELECT count(error_number) FROM pictures", -1);
    stats.steps = Count(*db_, "SELECT count(*) FROM steps", -1);
  } catch (const StoreError& e) {
    Fail(e.code, e.message);
  }
  return stats;
}

int64_t TallyStore::Prune() {
  Flush();
  const std::lock_guard lock(mutex_);
  if (!db_) return 0;
  int64_t removed = 0;
  try {
    db_->Exec("BEGIN IMMEDIATE");
    removed = Count(*db_, "SELECT count(*) FROM pictures WHERE version != ?",
                    version_id_);
    db_->Query("DELETE FROM pictures WHERE version != ?")
        .Bind(version_id_)
        .Run();
    db_->Exec(
        "DELETE FROM steps WHERE picture NOT IN (SELECT id FROM pictures)");
    db_->Query("DELETE FROM versions WHERE id != ?").Bind(version_id_).Run();
    db_->Exec("COMMIT");
    db_->Exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const StoreError& e) {
    Fail(e.code, e.message);
  }
  return removed;
}

void TallyStore::Clear() {
  {
    std::unique_lock lock(put_mutex_);
    pending_.clear();
    queued_.clear();
    put_changed_.wait(lock, [&] { return !writing_; });
  }
  const std::lock_guard lock(mutex_);
  if (!db_) return;
  try {
    db_->Exec(
        "BEGIN IMMEDIATE; DELETE FROM steps; DELETE FROM pictures;"
        " COMMIT");
    db_->Exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const StoreError& e) {
    Fail(e.code, e.message);
  }
}

}  // namespace vesk
