#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoth {

// One profiler database embedded in an augmented database.
struct RawSourceDatabase {
  std::string source_id;      // kRawSourceIdPrefix and three digits: 000, 001, ...
  std::int32_t source_ordinal = 0;
  std::string source_path;
  std::string embedded_mode;  // "sqlite_snapshot" or "namespaced_table_copy"
  std::uint64_t size_bytes = 0;
  std::string sha256;         // 64 lowercase hexadecimal digits
};

// One profiler table copied into an augmented database.
struct RawSourceTable {
  std::string source_id;
  std::string source_path;
  std::string source_table;
  std::string embedded_table_name;
  std::string source_rowid_column;  // empty: the table has no rowid
  std::int64_t row_count = 0;
};

// What the snapshot put into the augmented database: the databases in source
// order, the tables grouped by source, each source's by name.
struct RawSourceSnapshot {
  std::vector<RawSourceDatabase> databases;
  std::vector<RawSourceTable> tables;
};

}  // namespace quillmoth
