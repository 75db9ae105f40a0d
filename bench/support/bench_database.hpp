#pragma once

// Writing the synthetic databases of the benchmarks: one connection and
// prepared INSERTs bound and stepped row by row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth::bench {

class Database {
 public:
  explicit Database(const std::string& path)
      : connection_(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, "benchmark database",
                    "out of memory") {}

  void exec(const char* sql) { exec_sqlite(connection_.handle(), sql, "benchmark database SQL failed: "); }
  sqlite3* handle() const { return connection_.handle(); }

 private:
  SqliteConnection connection_;
};

// One prepared INSERT, bound and stepped per row.
class Insert {
 public:
  Insert(Database& db, const char* sql) : statement_(db.handle(), sql, "cannot prepare INSERT: ") {}

  template <std::size_t N>
  void row(const std::array<std::int64_t, N>& values) {
    for (std::size_t i = 0; i < N; ++i) bind(static_cast<int>(i + 1), values[i]);
    statement_.step_done("cannot insert benchmark row");
  }
  void row(std::initializer_list<std::int64_t> values) {
    int parameter = 0;
    for (const std::int64_t value : values) bind(++parameter, value);
    statement_.step_done("cannot insert benchmark row");
  }
  void text_row(std::int64_t id, std::string_view text) { values(id, text); }

  // Binds integers and texts in parameter order, then inserts the row.
  template <class... Values>
  void values(const Values&... values) {
    int parameter = 0;
    (bind(++parameter, values), ...);
    statement_.step_done("cannot insert benchmark row");
  }

 private:
  void bind(int parameter, std::int64_t value) {
    statement_.bind_int64(parameter, value, "cannot bind benchmark value: ");
  }
  // The text lives until the row is stepped, right after the binds.
  void bind(int parameter, std::string_view text) {
    statement_.bind_borrowed_text(parameter, text, "cannot bind benchmark text: ");
  }

  SqliteStatement statement_;
};

}  // namespace quillmoth::bench
