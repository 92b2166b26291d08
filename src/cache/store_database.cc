#include "cache/store_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace vesk {

bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool IsBusy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {

[[noreturn]] void Raise(sqlite3* db, int code, bool timed_out) {
  throw StoreError{code & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(code),
                   timed_out};
}

// The busy handler's waits in milliseconds, the last one repeated.
constexpr std::array<int, 8> kBusyWaits = {1, 2, 5, 10, 20, 25, 50, 100};

}  // namespace

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::Bind(int64_t value) {
  sqlite3_bind_int64(stmt_, ++bound_, value);
  return *this;
}

Statement& Statement::Bind(std::span<const uint8_t> blob) {
  if (blob.empty()) return BindNull();
  sqlite3_bind_blob(stmt_, ++bound_, blob.data(), static_cast<int>(blob.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindKept(std::span<const uint8_t> blob) {
  if (blob.empty()) return BindNull();
  sqlite3_bind_blob(stmt_, ++bound_, blob.data(), static_cast<int>(blob.size()),
                    SQLITE_STATIC);
  return *this;
}

Statement& Statement::Bind(std::string_view text) {
  sqlite3_bind_text(stmt_, ++bound_, text.data(),
                    static_cast<int>(std::min<size_t>(text.size(), INT_MAX)),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull() {
  sqlite3_bind_null(stmt_, ++bound_);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Raise(db_, rc, *timed_out_);
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::span<const uint8_t> Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(size)};
}

TallyStore::Database::Database(const std::filesystem::path& path,
                               int busy_timeout_ms)
    : path_(path), timeout_ms_(busy_timeout_ms) {
  // SQLite counts every allocation under a lock of the whole process,
  // for statistics the store never reads. Said before the library's first
  // use, or not at all (the library then answers a misuse, and counts).
  static const int kNoMemoryStatus [[maybe_unused]] =
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // Each connection is used by one thread at a time, as the store's own
  // locks see to: SQLite's mutex would only be taken once more.
  const int rc = sqlite3_open_v2(
      path.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (rc != SQLITE_OK) {
    StoreError error{rc & 0xff, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
    Close();
    throw error;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &Database::OnBusy, this);
  // A megabyte of pages kept: a run's look-ups go through the store
  // in about the order of its rows, so each page is read once. (Every
  // thread that looks up has a connection, so no more: and no mapping of
  // the file, which each connection would make and count again.) Does not
  // touch the file: no lock is taken.
  sqlite3_exec(db_, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
}

int TallyStore::Database::OnBusy(void* self, int count) {
  auto& db = *static_cast<Database*>(self);
  if (count == 0) db.waited_ms_ = 0;
  const int left = db.timeout_ms_ - db.waited_ms_;
  if (left <= 0) {
    db.timed_out_ = true;
    return 0;
  }
  const int wait = std::min(
      left, kBusyWaits.at(std::min<size_t>(count, kBusyWaits.size() - 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  db.waited_ms_ += wait;
  return 1;
}

TallyStore::Database::~Database() { Close(); }

void TallyStore::Database::Close() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Statement TallyStore::Database::Query(const char* sql) {
  timed_out_ = false;
  sqlite3_stmt*& stmt = statements_[sql];
  if (stmt == nullptr) {
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
      statements_.erase(sql);
      Raise(db_, rc, timed_out_);
    }
  }
  return Statement(db_, stmt, &timed_out_);
}

void TallyStore::Database::Exec(const char* sql) {
  timed_out_ = false;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Raise(db_, rc, timed_out_);
}

int64_t TallyStore::Database::Changes() const { return sqlite3_changes64(db_); }

}  // namespace vesk
