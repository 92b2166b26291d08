#include "cache/tally_store.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>  // renameat2
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "cache/store_database.h"

namespace vesk {

namespace {

namespace fs = std::filesystem;

// The layout of the tables; a store of another layout is made anew (it is
// a cache: nothing in it is lost that a decode cannot give back).
constexpr int64_t kSchemaVersion = 5;

// Tries at opening a store that others are opening or making at the same
// moment; a lock held past the busy timeout ends them at once.
constexpr int kOpenTries = 20;

constexpr const char* kCreateTables = R"sql(
DROP TABLE IF EXISTS steps;
DROP TABLE IF EXISTS pictures;
DROP TABLE IF EXISTS versions;
CREATE TABLE versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused: rows keep theirs
  rule INTEGER NOT NULL, decoders TEXT NOT NULL, UNIQUE(rule, decoders));
-- One row a file, found by its device and inode with no index beside the
-- table's own: a look-up reads one row, a put writes one.
CREATE TABLE pictures(
  device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, hash BLOB,
  version INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
  embedded INTEGER NOT NULL, error_number INTEGER, error_message TEXT,
  readers INTEGER NOT NULL,
  steps BLOB NOT NULL,  -- the tallies at each AccuracyLevel, packed
  step_count INTEGER NOT NULL,
  PRIMARY KEY(device, inode)) WITHOUT ROWID;
-- The files whose bytes are known, by size first: whether a file of some
-- size is worth hashing, then which entry its hash is.
CREATE INDEX pictures_by_bytes ON pictures(size, hash) WHERE hash IS NOT NULL;
PRAGMA user_version = 5;
)sql";

// Renames the damaged store and its side files to the first free
// PATH.damaged-N; returns the new name, or nothing when it cannot.
std::optional<fs::path> SetAside(const fs::path& path) {
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = path.string() + ".damaged-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // The log belongs to the damaged file: a new store must not replay it.
    std::error_code ec;
    fs::rename(path.string() + "-wal", target.string() + "-wal", ec);
    fs::remove(path.string() + "-shm", ec);
    return target;
  }
  return std::nullopt;
}

void SetUp(TallyStore::Database& db) {
  {
    Statement wal = db.Query("PRAGMA journal_mode=WAL");
    wal.Run();
  }
  db.Exec("PRAGMA synchronous=NORMAL");
  int64_t schema = 0;
  {
    Statement version = db.Query("PRAGMA user_version");
    if (version.Step()) schema = version.Int(0);
  }
  if (schema == kSchemaVersion) return;
  db.Exec("BEGIN IMMEDIATE");
  try {
    // Another process may have made the tables while this one waited for
    // the lock: made twice, the first one's rows could take the second
    // one's version numbers.
    bool current = false;
    {
      // Reset before the tables go: a statement still open on them would
      // keep them from being dropped.
      Statement again = db.Query("PRAGMA user_version");
      current = again.Step() && again.Int(0) == kSchemaVersion;
    }
    if (!current) db.Exec(kCreateTables);
    db.Exec("COMMIT");
  } catch (const StoreError&) {
    db.Exec("ROLLBACK");
    throw;
  }
}

int64_t VersionId(TallyStore::Database& db, const TallyVersions& versions) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      Statement find =
          db.Query("SELECT id FROM versions WHERE rule = ? AND decoders = ?");
      find.Bind(int64_t{versions.rule}).Bind(versions.decoders);
      if (find.Step()) return find.Int(0);
    }
    Statement add =
        db.Query("INSERT OR IGNORE INTO versions(rule, decoders) VALUES(?, ?)");
    add.Bind(int64_t{versions.rule}).Bind(versions.decoders).Run();
  }
  throw StoreError{SQLITE_INTERNAL, "no row for the current versions"};
}

bool HoldsRows(TallyStore::Database& db, int64_t version) {
  Statement any =
      db.Query("SELECT EXISTS(SELECT 1 FROM pictures WHERE version = ?)");
  any.Bind(version);
  return any.Step() && any.Int(0) != 0;
}

// How much nicer than the process the writer's thread runs.
constexpr int kWriterNice = 5;

// Numbers every store of the process, for the readers its threads hold.
std::atomic<uint64_t> store_serial{0};

}  // namespace

TallyStore::TallyStore(std::unique_ptr<Database> db, Options options,
                       int64_t version_id, bool empty)
    : path_(db->path()),
      db_(std::move(db)),
      options_(std::move(options)),
      version_id_(version_id),
      empty_(empty),
      most_readers_(kMostReaders),
      serial_(++store_serial) {}

TallyStore::~TallyStore() {
  Flush();
  {
    const std::lock_guard lock(put_mutex_);
    closing_ = true;
  }
  put_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

TallyStore::Batch TallyStore::NewBatch() {
  if (!spare_.empty()) {
    Batch batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }
  Batch batch;
  batch.puts.reserve(options_.batch);
  // A picture's steps at one level take a few dozen bytes.
  batch.packed.reserve(options_.batch * 48);
  return batch;
}

void TallyStore::HandOver() {
  if (pending_.empty()) return;
  queued_.push_back(std::move(pending_));
  pending_ = Batch();
  // The writer starts with the first batch, not with the store: a store
  // opened before a run's threads would otherwise make the process one of
  // several threads while the run grows its table of descriptors, which
  // the kernel then makes wait for every thread (tens of milliseconds).
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { WriteBatches(); });
    } catch (const std::system_error&) {
      // No thread to be had: this one writes, as the writer would.
      while (!queued_.empty()) {
        const Batch batch = std::move(queued_.front());
        queued_.pop_front();
        WriteOne(batch);
      }
      return;
    }
  }
  put_changed_.notify_all();
}

void TallyStore::WriteOne(const Batch& batch) {
  if (failed_.load()) {
    write_db_.reset();
    return;
  }
  try {
    if (!write_db_) {
      write_db_ = std::make_unique<Database>(path_, options_.busy_timeout_ms);
      // The log copied into the database every half megabyte, here, while
      // the run goes on, rather than a run's worth of it as the store
      // closes at the run's end.
      write_db_->Exec("PRAGMA wal_autocheckpoint = 128");
    }
    WriteBatch(*write_db_, batch);
  } catch (const StoreError& e) {
    write_db_.reset();
    const std::lock_guard failing(mutex_);
    Fail(e.code, e.message);
  }
}

void TallyStore::WriteBatches() {
  // Behind the threads of the run that puts: the batches wait in the
  // queue while they are busy, and are written in their pauses and once
  // they are done. (A nicer thread is anyone's to make; failing, it
  // writes as it is.)
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
  std::unique_lock lock(put_mutex_);
  for (;;) {
    put_changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;
    Batch batch = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    lock.unlock();
    WriteOne(batch);
    lock.lock();
    writing_ = false;
    if (failed_.load()) queued_.clear();
    // Its room filled again by the next batch: one kept is enough, as the
    // writer takes one while the next is gathered.
    if (spare_.empty()) {
      batch.puts.clear();
      batch.packed.clear();
      spare_.push_back(std::move(batch));
    }
    put_changed_.notify_all();
  }
}

TallyStore::Opened TallyStore::Open(const fs::path& path, Options options) {
  Opened out;
  std::error_code ec;
  const fs::path folder = path.parent_path();
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    // The user's own, as the XDG rules make the folders they create.
    if (!ec) fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) {
      out.reason = ec.message();
      return out;
    }
  }
  bool busy = false;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    try {
      auto db = std::make_unique<Database>(path, options.busy_timeout_ms);
      SetUp(*db);
      const int64_t id = VersionId(*db, options.versions);
      const bool empty = !HoldsRows(*db, id);
      out.store.reset(
          new TallyStore(std::move(db), std::move(options), id, empty));
      if (out.status != OpenStatus::kSetAside) out.status = OpenStatus::kOpened;
      return out;
    } catch (const StoreError& e) {
      out.reason = e.message;
      busy = IsBusy(e.code);
      if (busy && e.timed_out) break;
      if (busy) {
        // Two connections each waited for the other, and SQLite let this
        // one go at once: the other goes on, and a new try after it works.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt));
        continue;
      }
      if (!IsDamage(e.code) || out.status == OpenStatus::kSetAside) break;
      const std::optional<fs::path> aside = SetAside(path);
      if (!aside) break;
      out.set_aside = *aside;
      out.status = OpenStatus::kSetAside;
    }
  }
  out.status = busy ? OpenStatus::kLocked : OpenStatus::kFailed;
  return out;
}

std::string TallyStore::problem() const {
  const std::lock_guard lock(mutex_);
  return problem_;
}

void TallyStore::Fail(int code, const std::string& what) {
  if (failed_.exchange(true)) return;  // said once, by the first failure
  problem_ = what;
  db_.reset();
  if (IsDamage(code)) {
    if (const std::optional<fs::path> aside = SetAside(path_)) {
      problem_ += " (set aside as " + aside->string() + ")";
    }
  }
}

}  // namespace vesk
