// The store's SQLite connection: statements prepared once and kept, each
// failure of the library raised as a StoreError with its result code, so
// that the store's own code reads as the queries it makes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "cache/tally_store.h"

namespace vesk {

struct StoreError {
  int code = SQLITE_ERROR;  // the primary result code
  std::string message;
  // For a busy result: whether the whole busy timeout was waited. One that
  // was not is SQLite's way out of two connections waiting for each other
  // (two processes making the store at once), and a new try succeeds.
  bool timed_out = false;
};

// Whether the result code says the file is not a database, or a damaged one.
bool IsDamage(int code);
// Whether another connection holds a lock the statement needed.
bool IsBusy(int code);

// One statement in use: bound from the left, stepped, reset when it goes.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, const bool* timed_out)
      : db_(db), stmt_(stmt), timed_out_(timed_out) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int64_t value);
  Statement& Bind(std::span<const uint8_t> blob);  // empty binds NULL
  // The same for bytes that stay as they are until the statement is done
  // with: not copied.
  Statement& BindKept(std::span<const uint8_t> blob);
  Statement& Bind(std::string_view text);
  Statement& BindNull();
  // True for a row, false when done; raises StoreError otherwise.
  bool Step();
  void Run() {
    while (Step()) {
    }
  }

  int64_t Int(int column) const;
  bool IsNull(int column) const;
  std::span<const uint8_t> Blob(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  const bool* timed_out_;  // the connection's, set by its busy handler
  int bound_ = 0;
};

class TallyStore::Database {
 public:
  // Opens or creates the file; a failure is a StoreError.
  Database(const std::filesystem::path& path, int busy_timeout_ms);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  const std::filesystem::path& path() const { return path_; }
  // `sql` is a literal: statements are kept by its address.
  Statement Query(const char* sql);
  // Runs statements that take no values and give no rows.
  void Exec(const char* sql);
  // The rows the last statement inserted, changed or removed.
  int64_t Changes() const;
  void Close();

 private:
  // Waits for another connection's lock, a little longer each time, until
  // the statement has waited the busy timeout.
  static int OnBusy(void* self, int count);

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
  int timeout_ms_;
  int waited_ms_ = 0;
  bool timed_out_ = false;
};

}  // namespace vesk
