// The store of tallies: for each picture judged, what its decode gave the
// rule (its size and, at each grid step it was sampled at, the skin counts
// at every PermitLevel), or the error its decode ended in, kept under the
// file's identity. A picture whose identity still matches is then judged at
// any setting without being opened again. It is a cache and nothing more:
// it never holds picture data, and a store that cannot be used (damaged,
// locked, on a full disk) only costs the decodes it would have saved.
//
// One SQLite database in WAL mode, shared by every process of the user:
// readers never wait for writers, a writer waits at most the busy timeout,
// and each batch of puts is one transaction, written by a thread of the
// store's own on a connection of its own: neither a run's workers nor its
// look-ups wait for the disk.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "picture/picture.h"
#include "transfer/content_hash.h"

namespace vesk {

// Raised whenever the rule, the sampling grid or one of this program's own
// readers changes what any picture tallies to: every row made before then
// becomes unusable.
inline constexpr int kTallyRuleVersion = 1;

// What a file is, as far as the store can tell without reading it.
struct PictureIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  // The same file, unchanged since the other was taken.
  bool operator==(const PictureIdentity&) const = default;
};

// The identity of the file `st` describes.
PictureIdentity IdentityOf(const struct stat& st);

// The tallies of one grid step (AccuracyLevel).
struct StepTally {
  int accuracy_level = 0;
  int64_t samples = 0;
  LevelCounts skin_counts{};
};

// The readers of `kinds` as a number the store keeps.
constexpr uint32_t ReaderBits(const PictureKinds& kinds) {
  uint32_t bits = 0;
  for (int k = 0; k <= static_cast<int>(PictureKind::kRaw); ++k) {
    if (kinds.Has(static_cast<PictureKind>(k))) bits |= uint32_t{1} << k;
  }
  return bits;
}

// Set in TallyEntry::readers when its other bits name the one reader that
// decoded the file, not the set it was read with.
inline constexpr uint32_t kDecodedBy = uint32_t{1} << 31;

// The one reader a file starting with `head` goes to whatever the set of
// readers, when its first bytes alone decide it; nothing for a format
// whose reader the set may change (a TIFF is read as camera RAW where RAW
// is read) or that needs more of the file to tell.
std::optional<PictureKind> FixedReaderOf(std::span<const uint8_t> head);

// The TallyEntry::readers to keep for a decode with `kinds`: for a file
// that loaded, the reader its first bytes decide when they do, so that the
// entry serves every run that reads with that reader; otherwise the set.
uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       std::span<const uint8_t> head);
// The same from the reader the loader chose (LoadedPicture::reader), with
// no read of the file.
uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       std::optional<PictureKind> reader);
// The same, reading the file's first bytes (in `folder_fd` for a relative
// path); the set when they cannot be read.
uint32_t ReadersToKeep(const PictureKinds& kinds, bool loaded,
                       const std::filesystem::path& path, int folder_fd);

struct TallyEntry;
// Whether `entry` says for a run reading with `run_readers` (ReaderBits)
// what that run's decode would: an entry that names its reader serves every
// run with it; "empty file" and "not a picture format" hold for any set;
// "a format this run does not read" for a set within the one it was found
// with; any other entry only for the same set.
bool EntryServes(const TallyEntry& entry, uint32_t run_readers);

struct TallyEntry {
  // The content hash, once some run has read the whole file.
  std::optional<ContentHash> hash;
  int64_t width = 0;
  int64_t height = 0;
  bool embedded_preview = false;  // see LoadedPicture::embedded_preview
  std::vector<StepTally> steps;   // by accuracy_level, each once
  // The decode's error; when set, width, height and steps are unused. Only
  // an error the file's bytes decide belongs here, never one of the moment
  // (memory, descriptors, a failing disk).
  std::optional<Failure> error;
  // The readers the file was read with (ReaderBits), or the one that read
  // it (with kDecodedBy): a file only another reader knows fails where that
  // reader is not used (see EntryServes). By default the two formats every
  // run reads.
  uint32_t readers = ReaderBits(LoadLimits{}.kinds);
};

// What one decode at grid step `accuracy_level` gave, as the store keeps
// it: the picture's size and its tallies there, or, for a decode that
// failed, the error the file's bytes decide (FileDecidesError); nothing for
// any other error. `readers` as TallyEntry::readers (ReadersToKeep).
struct DecodeResult {
  bool loaded = false;
  int64_t width = 0;
  int64_t height = 0;
  bool embedded_preview = false;
  StepTally step;
  std::optional<Failure> error;
};
std::optional<TallyEntry> EntryOfDecode(const DecodeResult& decode,
                                        uint32_t readers);

// The entry's tally at grid step `accuracy_level`, or null.
const StepTally* StepAt(const TallyEntry& entry, int accuracy_level);

// What makes rows usable: the rule's version and the decoding libraries'
// own version texts, as the loaded libraries report them.
struct TallyVersions {
  int rule = kTallyRuleVersion;
  std::string decoders;
};
TallyVersions CurrentTallyVersions();

// The verdict at `settings` from an entry, as ClassifyPicture gives it on
// the picture itself: a classification, or the error of the decode or of
// the rule. Nothing when the entry cannot say (no tally at the settings'
// AccuracyLevel that the rule needs): then the picture is decoded.
struct EntryVerdict {
  std::optional<Classification> classification;
  std::optional<Failure> error;
};
std::optional<EntryVerdict> VerdictFromEntry(const TallyEntry& entry,
                                             const ClassifySettings& settings);

// $XDG_CACHE_HOME/vesk/tallies.sqlite, with ~/.cache for an unset, empty
// or relative XDG_CACHE_HOME.
std::filesystem::path TallyStorePath();

struct TallyStoreStats {
  int64_t pictures = 0;
  int64_t usable = 0;  // of the current versions
  int64_t with_hash = 0;
  int64_t errors = 0;
  int64_t steps = 0;  // tallies at one AccuracyLevel, over all pictures
  int64_t file_bytes = 0;
};

// Every call may come from any thread; they take turns.
class TallyStore {
 public:
  class Database;  // the connection (store_database.h)

  enum class OpenStatus {
    kOpened,
    kSetAside,  // the file was damaged: renamed, and a new store made
    kLocked,    // another process holds it: run without the store
    kFailed,    // cannot be made or read: run without the store
  };
  struct Opened {
    std::unique_ptr<TallyStore> store;  // null for kLocked and kFailed
    OpenStatus status = OpenStatus::kFailed;
    // SQLite's or the system's text of what went wrong, unless kOpened;
    // the front ends say it in their own words around it.
    std::string reason;
    std::filesystem::path set_aside;  // where the damaged file went
  };
  struct Options {
    TallyVersions versions = CurrentTallyVersions();
    // How long one statement waits for another process's transaction;
    // a store still busy after it is given up on for the rest of the run.
    int busy_timeout_ms = 2000;
    // Puts held before they are written in one transaction: a small one
    // writes the same pages again and again, and costs more than the
    // decode of a small picture.
    size_t batch = 4096;
  };

  static Opened Open(const std::filesystem::path& path, Options options);
  static Opened Open(const std::filesystem::path& path) {
    return Open(path, Options());
  }

  TallyStore(const TallyStore&) = delete;
  TallyStore& operator=(const TallyStore&) = delete;
  ~TallyStore();  // writes what is held

  // The entry of exactly this identity, of the current versions. The
  // look-ups from the first to the next Flush read one snapshot of the
  // database, taken at the first: puts, this store's and other processes',
  // are seen once Flush has returned. A store that
  // held no row of the current versions when it was opened answers nothing
  // without asking the database until then: a first run pays nothing for
  // its look-ups.
  std::optional<TallyEntry> Lookup(const PictureIdentity& identity);
  // The same for many files in one read of the store (a folder's pictures,
  // a batch of a run): several times quicker than one at a time.
  std::vector<std::optional<TallyEntry>> Lookup(
      std::span<const PictureIdentity> identities);
  // An entry of the current versions with this content hash and size,
  // whatever file it was made for: the same bytes tally the same.
  std::optional<TallyEntry> FindByHash(const ContentHash& hash, int64_t size);
  // Records `entry` for `identity`, in place of whatever the file had, or,
  // for the same file unchanged, added to its tallies at other steps.
  // Held until a batch is full, then written by the store's writer; the
  // caller never waits for the disk.
  void Put(const PictureIdentity& identity, TallyEntry entry);
  // Adds the content hash of the file `identity` names, as a run that read
  // it whole (to copy it) found it, to its entry, if it has one; written
  // with the puts.
  void AddHash(const PictureIdentity& identity, const ContentHash& hash);
  // Whether some entry with a content hash is of a file of `size` bytes:
  // only then is a file the store does not know by its identity worth
  // hashing, to find it by FindByHash (renamed, moved or copied).
  bool MayKnowBytesOfSize(int64_t size);
  // The descriptors the store may yet open during a run that has `spare`
  // to share between its threads: three for each connection (the file,
  // its log and the log's index), the writer's and one for each thread
  // that looks up, of which the store then opens no more than leave the
  // run most of `spare` (threads past them share). A store never planned
  // opens up to 64.
  long PlanDescriptors(long spare);
  // Writes what is held and waits until every put is written.
  void Flush();

  TallyStoreStats Stats();
  // Removes the rows of other versions and gives their room back; returns
  // the number of pictures removed.
  int64_t Prune();
  void Clear();

  // Why the store stopped being used during the run, or "" while it works.
  // A store that failed (locked for longer than the busy timeout, found
  // damaged and then set aside, a full disk) answers nothing and writes
  // nothing after it.
  std::string problem() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  // A put as the writer takes it: the entry without its steps, which are
  // packed, as the row keeps them, into the batch's bytes. A batch's
  // vectors are handed back once written and filled again, so that a put
  // costs no allocation of its own.
  struct Pending {
    PictureIdentity identity;
    std::optional<ContentHash> hash;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t readers = 0;
    bool embedded_preview = false;
    bool hash_only = false;  // AddHash's: only hash is set
    uint32_t packed_at = 0;  // the steps: Batch::packed from here on
    uint32_t packed_size = 0;
    uint32_t step_count = 0;
    std::optional<Failure> error;
  };
  struct Batch {
    std::vector<Pending> puts;
    std::vector<uint8_t> packed;
    bool empty() const { return puts.empty(); }
  };
  // The batch to gather puts into: one written before, or a new one
  // (put_mutex_ held).
  Batch NewBatch();
  TallyStore(std::unique_ptr<Database> db, Options options, int64_t version_id,
             bool empty);
  // A connection for look-ups. Each thread that looks up has one of its
  // own, up to a limit, so that a run's workers never wait for each other.
  struct Reader {
    std::mutex mutex;
    std::unique_ptr<Database> db;  // opened at its first look-up
    bool reading = false;          // its read transaction is open
  };
  Reader& ReaderOfThisThread();
  // Calls `look` with this thread's reader, inside its read transaction;
  // false when the store fails or answers nothing.
  template <class Look>
  bool WithReader(const Look& look);
  // Ends every reader's read transaction.
  void EndReads();
  // Whether look-ups may skip the database (see Lookup).
  bool Unanswered() const { return failed_.load() || empty_.load(); }
  // Stops using the store after the SQLite result `code` of `what`; a
  // damaged file is also set aside, so that the next run starts anew.
  // With mutex_ held.
  void Fail(int code, const std::string& what);
  // The writer's thread: each batch handed over, in one transaction.
  void WriteBatches();
  // Writes `batch` on the writer's connection; a failure stops the store.
  void WriteOne(const Batch& batch);
  // Writes `batch` on `db`; raises StoreError.
  void WriteBatch(Database& db, const Batch& batch) const;
  // Lets the writer have the batch being gathered (put_mutex_ held).
  void HandOver();

  mutable std::mutex mutex_;  // db_, problem_
  std::filesystem::path path_;
  std::unique_ptr<Database> db_;
  Options options_;
  int64_t version_id_;
  std::string problem_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> empty_;
  // The readers; told apart from those of another store by serial_.
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Reader>> readers_;
  // The most connections for look-ups it opens; threads past them share.
  static constexpr size_t kMostReaders = 64;
  size_t most_readers_;
  const uint64_t serial_;

  // The writing side.
  std::mutex put_mutex_;
  std::condition_variable put_changed_;
  Batch pending_;             // the batch being gathered
  std::deque<Batch> queued_;  // handed over, not yet written
  std::vector<Batch> spare_;  // written, to be filled again
  bool writing_ = false;      // the writer holds a batch
  bool closing_ = false;
  std::unique_ptr<Database> write_db_;  // the writer's own connection
  std::thread writer_;                  // started with the first batch
};

}  // namespace vesk
