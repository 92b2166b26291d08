// The store's rows: looking entries up, writing them in batches, and the
// upkeep of `vesk-cli cache`.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Whole numbers seven bits a byte, the low bits first (LEB128).
void PutNumber(std::vector<uint8_t>& out, uint64_t value) {
  do {
    const auto low = static_cast<uint8_t>(value & 0x7f);
    value >>= 7;
    out.push_back(value != 0 ? (low | 0x80) : low);
  } while (value != 0);
}

std::optional<uint64_t> TakeNumber(std::span<const uint8_t> blob, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0; shift <= 63; shift += 7) {
    if (at == blob.size()) return std::nullopt;
    const uint8_t byte = blob[at++];
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The tallies of a picture, in order of their AccuracyLevel, each as its
// level, its sample count and the skin counts as the steps from each
// PermitLevel to the next: they only grow with the level, mostly by
// little, so a picture's tallies take a few dozen bytes.
void PackSteps(std::span<const StepTally> steps, std::vector<uint8_t>& out) {
  for (const StepTally& step : steps) {
    PutNumber(out, static_cast<uint64_t>(step.accuracy_level));
    PutNumber(out, static_cast<uint64_t>(step.samples));
    int64_t below = 0;
    for (const int64_t count : step.skin_counts) {
      PutNumber(out, static_cast<uint64_t>(count - below));
      below = count;
    }
  }
}

// The tallies, or nothing when they are not what any decode gives: a row
// damaged in a way SQLite cannot see must not become a verdict.
std::optional<std::vector<StepTally>> UnpackSteps(
    std::span<const uint8_t> blob) {
  std::vector<StepTally> steps;
  size_t at = 0;
  while (at < blob.size()) {
    const std::optional<uint64_t> level = TakeNumber(blob, at);
    const std::optional<uint64_t> samples = TakeNumber(blob, at);
    if (!level || !samples || *level > INT32_MAX || *samples > INT64_MAX ||
        (!steps.empty() &&
         static_cast<int>(*level) <= steps.back().accuracy_level)) {
      return std::nullopt;
    }
    StepTally step;
    step.accuracy_level = static_cast<int>(*level);
    step.samples = static_cast<int64_t>(*samples);
    uint64_t below = 0;
    for (int64_t& count : step.skin_counts) {
      const std::optional<uint64_t> rise = TakeNumber(blob, at);
      // The skin region only widens with the level, and never past the
      // samples.
      if (!rise || *rise > *samples - below) return std::nullopt;
      below += *rise;
      count = static_cast<int64_t>(below);
    }
    steps.push_back(step);
  }
  return steps;
}

// Each step once, in order of its level; of two at one level the later.
std::vector<StepTally> InOrder(std::vector<StepTally> steps) {
  std::stable_sort(steps.begin(), steps.end(),
                   [](const StepTally& a, const StepTally& b) {
                     return a.accuracy_level < b.accuracy_level;
                   });
  std::vector<StepTally> out;
  for (const StepTally& step : steps) {
    if (!out.empty() && out.back().accuracy_level == step.accuracy_level) {
      out.back() = step;
    } else {
      out.push_back(step);
    }
  }
  return out;
}

// The columns every entry query selects, in this order.
#define VESK_ENTRY_COLUMNS                                               \
  "hash, width, height, embedded, error_number, error_message, readers," \
  " steps"

// The entry of the row `row` stands on (selected as VESK_ENTRY_COLUMNS);
// nothing when some value is not one a store writes.
std::optional<TallyEntry> ReadEntry(const Statement& row) {
  TallyEntry entry;
  const std::span<const uint8_t> hash = row.Blob(0);
  if (hash.size() == sizeof(ContentHash)) {
    entry.hash.emplace();
    std::copy(hash.begin(), hash.end(), entry.hash->begin());
  }
  entry.width = row.Int(1);
  entry.height = row.Int(2);
  entry.embedded_preview = row.Int(3) != 0;
  entry.readers = static_cast<uint32_t>(row.Int(6));
  if (!row.IsNull(4)) {
    entry.error = Failure{static_cast<int>(row.Int(4)), row.Text(5)};
    return entry;
  }
  if (entry.width < 0 || entry.height < 0) return std::nullopt;
  std::optional<std::vector<StepTally>> steps = UnpackSteps(row.Blob(7));
  if (!steps) return std::nullopt;
  entry.steps = std::move(*steps);
  return entry;
}

// What a put writes beside the device and inode.
struct Row {
  const PictureIdentity& id;
  std::span<const uint8_t> hash;
  int64_t width;
  int64_t height;
  bool embedded;
  const std::optional<Failure>& error;
  uint32_t readers;
  std::span<const uint8_t> steps;  // packed
  int64_t step_count;
};

void BindRow(Statement& s, const Row& row, int64_t version) {
  s.Bind(row.id.size).Bind(row.id.mtime_ns).Bind(row.id.ctime_ns);
  s.Bind(row.hash).Bind(version);
  s.Bind(row.width).Bind(row.height);
  s.Bind(int64_t{row.embedded ? 1 : 0});
  if (row.error) {
    s.Bind(int64_t{row.error->number}).Bind(row.error->message);
  } else {
    s.BindNull().BindNull();
  }
  s.Bind(int64_t{row.readers});
  // An empty blob would be bound as NULL: no steps are an empty text.
  if (row.steps.empty()) {
    s.Bind(std::string_view(""));
  } else {
    s.BindKept(row.steps);
  }
  s.Bind(row.step_count);
}

// Writes `row` as the row of its file. The row's steps are kept beside the
// put's only when it is the same file, unchanged, read by the same readers
// and judged by the same rule. `scratch` holds the steps then merged.
void WritePicture(TallyStore::Database& db, const Row& row, int64_t version,
                  std::vector<uint8_t>& scratch) {
  const PictureIdentity& id = row.id;
  {
    // A file the store has not seen, as nearly every one of a first run:
    // one statement, one row.
    Statement add = db.Query(
        "INSERT INTO pictures(device, inode, size, mtime_ns, ctime_ns, hash,"
        " version, width, height, embedded, error_number, error_message,"
        " readers, steps, step_count)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(device, inode) DO NOTHING");
    add.Bind(Signed(id.device)).Bind(Signed(id.inode));
    BindRow(add, row, version);
    add.Run();
    if (db.Changes() > 0) return;
  }
  Row kept = row;
  ContentHash old_hash{};
  {
    Statement find = db.Query(
        "SELECT size = ? AND mtime_ns = ? AND ctime_ns = ? AND version = ?"
        " AND readers = ? AND error_number IS NULL, hash, steps"
        " FROM pictures WHERE device = ? AND inode = ?");
    find.Bind(id.size).Bind(id.mtime_ns).Bind(id.ctime_ns).Bind(version);
    find.Bind(int64_t{row.readers});
    find.Bind(Signed(id.device)).Bind(Signed(id.inode));
    if (find.Step() && find.Int(0) != 0 && !row.error) {
      // The hash of an unchanged file stays known, and its other steps.
      if (kept.hash.empty() && find.Blob(1).size() == sizeof(ContentHash)) {
        std::copy(find.Blob(1).begin(), find.Blob(1).end(), old_hash.begin());
        kept.hash = old_hash;
      }
      std::optional<std::vector<StepTally>> old = UnpackSteps(find.Blob(2));
      const std::optional<std::vector<StepTally>> steps =
          UnpackSteps(row.steps);
      if (old && steps) {
        old->insert(old->end(), steps->begin(), steps->end());
        const std::vector<StepTally> merged = InOrder(std::move(*old));
        scratch.clear();
        PackSteps(merged, scratch);
        kept.steps = scratch;
        kept.step_count = static_cast<int64_t>(merged.size());
      }
    }
  }
  Statement update = db.Query(
      "UPDATE pictures SET size = ?, mtime_ns = ?, ctime_ns = ?, hash = ?,"
      " version = ?, width = ?, height = ?, embedded = ?, error_number = ?,"
      " error_message = ?, readers = ?, steps = ?, step_count = ?"
      " WHERE device = ? AND inode = ?");
  BindRow(update, kept, version);
  update.Bind(Signed(id.device)).Bind(Signed(id.inode)).Run();
}

// The hash of the file `id` names, to its row when it is the same file
// unchanged.
void WriteHash(TallyStore::Database& db, const PictureIdentity& id,
               const ContentHash& hash, int64_t version) {
  Statement add = db.Query(
      "UPDATE pictures SET hash = ? WHERE device = ? AND inode = ?"
      " AND size = ? AND mtime_ns = ? AND ctime_ns = ? AND version = ?");
  add.Bind(std::span<const uint8_t>(hash));
  add.Bind(Signed(id.device)).Bind(Signed(id.inode)).Bind(id.size);
  add.Bind(id.mtime_ns).Bind(id.ctime_ns).Bind(version).Run();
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

std::optional<TallyEntry> LookupIn(TallyStore::Database& db,
                                   const PictureIdentity& id, int64_t version) {
  Statement row =
      db.Query("SELECT " VESK_ENTRY_COLUMNS
               " FROM pictures WHERE device = ? AND inode = ? AND size = ?"
               " AND mtime_ns = ? AND ctime_ns = ? AND version = ?");
  row.Bind(Signed(id.device)).Bind(Signed(id.inode)).Bind(id.size);
  row.Bind(id.mtime_ns).Bind(id.ctime_ns).Bind(version);
  if (!row.Step()) return std::nullopt;
  return ReadEntry(row);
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
  if (readers_.size() < most_readers_) {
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

long TallyStore::PlanDescriptors(long spare) {
  constexpr long kEach = 3;
  const std::lock_guard lock(readers_mutex_);
  // A quarter of them at most, and never fewer than one reader.
  most_readers_ = static_cast<size_t>(std::clamp<long>(
      spare / 4 / kEach - 1, 1, static_cast<long>(kMostReaders)));
  most_readers_ = std::max(most_readers_, readers_.size());
  return kEach * static_cast<long>(most_readers_ + 1 - readers_.size());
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
            " FROM pictures WHERE size = ? AND hash = ? AND version = ?"
            " LIMIT 1");
        row.Bind(size).Bind(std::span<const uint8_t>(hash)).Bind(version_id_);
        if (row.Step()) found = ReadEntry(row);
      })) {
    found.reset();
  }
  return found;
}

void TallyStore::AddHash(const PictureIdentity& identity,
                         const ContentHash& hash) {
  if (failed_.load()) return;
  Pending added;
  added.identity = identity;
  added.hash = hash;
  added.hash_only = true;
  const std::lock_guard lock(put_mutex_);
  if (pending_.puts.capacity() == 0) pending_ = NewBatch();
  pending_.puts.push_back(std::move(added));
  if (pending_.puts.size() >= options_.batch) HandOver();
}

bool TallyStore::MayKnowBytesOfSize(int64_t size) {
  bool known = false;
  WithReader([&](Database& db) {
    Statement any = db.Query(
        "SELECT EXISTS(SELECT 1 FROM pictures WHERE size = ?"
        " AND hash IS NOT NULL AND version = ?)");
    any.Bind(size).Bind(version_id_);
    known = any.Step() && any.Int(0) != 0;
  });
  return known;
}

void TallyStore::Put(const PictureIdentity& identity, TallyEntry entry) {
  if (failed_.load()) return;
  Pending put;
  put.identity = identity;
  put.hash = entry.hash;
  put.width = entry.width;
  put.height = entry.height;
  put.readers = entry.readers;
  put.embedded_preview = entry.embedded_preview;
  put.error = std::move(entry.error);
  // A run's puts hold one step each, in order already.
  if (!put.error && entry.steps.size() > 1) {
    entry.steps = InOrder(std::move(entry.steps));
  }
  const std::lock_guard lock(put_mutex_);
  if (pending_.puts.capacity() == 0) pending_ = NewBatch();
  std::vector<uint8_t>& packed = pending_.packed;
  put.packed_at = static_cast<uint32_t>(packed.size());
  if (!put.error) {
    PackSteps(entry.steps, packed);
    put.step_count = static_cast<uint32_t>(entry.steps.size());
  }
  put.packed_size = static_cast<uint32_t>(packed.size() - put.packed_at);
  pending_.puts.push_back(std::move(put));
  if (pending_.puts.size() >= options_.batch) HandOver();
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
    std::vector<uint8_t> scratch;
    const std::span<const uint8_t> packed(batch.packed);
    for (const Pending& p : batch.puts) {
      if (p.hash_only) {
        WriteHash(db, p.identity, *p.hash, version_id_);
        continue;
      }
      const Row row{p.identity,
                    HashBytes(p.hash),
                    p.width,
                    p.height,
                    p.embedded_preview,
                    p.error,
                    p.readers,
                    packed.subspan(p.packed_at, p.packed_size),
                    p.step_count};
      WritePicture(db, row, version_id_, scratch);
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
    stats.steps =
        Count(*db_, "SELECT coalesce(sum(step_count), 0) FROM pictures", -1);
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
    pending_ = Batch();
    queued_.clear();
    put_changed_.wait(lock, [&] { return !writing_; });
  }
  const std::lock_guard lock(mutex_);
  if (!db_) return;
  try {
    db_->Exec("BEGIN IMMEDIATE; DELETE FROM pictures; COMMIT");
    db_->Exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const StoreError& e) {
    Fail(e.code, e.message);
  }
}

}  // namespace vesk
