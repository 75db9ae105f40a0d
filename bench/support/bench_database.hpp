#pragma once

// Writing the synthetic databases of the benchmarks: one connection and
// prepared INSERTs bound and stepped row by row.

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmoth::bench {

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("cannot create benchmark database");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error != nullptr ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("benchmark database SQL failed: " + message);
    }
  }
  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared INSERT, bound and stepped per row.
class Insert {
 public:
  Insert(Database& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.fail("cannot prepare INSERT");
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  template <std::size_t N>
  void row(const std::array<std::int64_t, N>& values) {
    for (std::size_t i = 0; i < N; ++i) sqlite3_bind_int64(stmt_, static_cast<int>(i + 1), values[i]);
    step();
  }
  void text_row(std::int64_t id, std::string_view text) { values(id, text); }

  // Binds integers and texts in parameter order, then inserts the row.
  template <class... Values>
  void values(const Values&... values) {
    int parameter = 0;
    (bind(++parameter, values), ...);
    step();
  }

 private:
  void bind(int parameter, std::int64_t value) { sqlite3_bind_int64(stmt_, parameter, value); }
  void bind(int parameter, std::string_view text) {
    sqlite3_bind_text(stmt_, parameter, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void step() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) db_.fail("cannot insert benchmark row");
    sqlite3_reset(stmt_);
  }

  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quillmoth::bench
