#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// One prepared INSERT of the analysis catalog, its values bound in column
// order: texts as text, counts and orders as integers. Every failure
// (prepare, bind, step) throws SqliteError `context` + ": " + SQLite's
// message, so a catalog failure names the rows it was writing.
class CatalogInsert {
 public:
  CatalogInsert(const SqliteConnection& db, const std::string& sql, std::string_view context);

  // The texts must live until insert() returns.
  CatalogInsert& text(std::string_view value);
  CatalogInsert& integer(std::int64_t value);
  // Steps the row, then resets the statement for the next one.
  void insert();

 private:
  std::string context_;
  std::string error_prefix_;
  SqliteStatement statement_;
  int next_ = 1;
};

}  // namespace quillmoth
