#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quillmoth {

// A read-write connection to a database the program writes (a compatibility
// sidecar or an augmented database), closed when the holder goes.
class OutputConnection {
 public:
  OutputConnection() = default;
  explicit OutputConnection(sqlite3* db) : db_(db) {}
  ~OutputConnection();
  OutputConnection(OutputConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  OutputConnection& operator=(OutputConnection&& other) noexcept;
  OutputConnection(const OutputConnection&) = delete;
  OutputConnection& operator=(const OutputConnection&) = delete;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Opens (creating when missing) the file at `path` for writing. The path is
// made absolute first, so it begins with "/" and SQLite always reads it as a
// file name: a relative "file:x.db?mode=memory" names a file in the working
// folder, never an in-memory database, whatever URI default SQLite was built
// with. `flags` are added to SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE.
// Failures throw std::runtime_error `error_prefix` + SQLite's message, or
// `error_prefix` + `no_handle_message` when SQLite returned no handle.
OutputConnection open_output_database(std::string_view path, int flags, std::string_view error_prefix,
                                      std::string_view no_handle_message);

// Runs one or more statements with sqlite3_exec; failure throws
// std::runtime_error `error_prefix` + SQLite's error text.
void exec_output_sql(sqlite3* db, const std::string& sql, std::string_view error_prefix);

}  // namespace quillmoth
