/*
 * Reads, through the SQLite C API on one connection, each table's columns listed in
 * kLoadedColumns, one SELECT per table in list order, stepping every row. Each value is folded
 * into a checksum handed to benchmark::DoNotOptimize at the end, so the fetches count as used and
 * cannot be optimised away.
 */
#include "support/loaded_columns_scan.hpp"

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "model/sqlite_connection.hpp"

namespace quillmoth::bench {

namespace {

// Prefix for the error messages of each statement and its steps.
constexpr const char* kScan = "loaded-column scan: ";

struct ScannedTable {
  const char* table;
  const char* columns;
};

constexpr ScannedTable kLoadedColumns[] = {
    {"STRING_IDS", "id, value"},
    {"TASK", "rowid, startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, contextId, taskType, "
             "modelId"},
    {"CANN_API", "rowid, startNs, endNs, connectionId, name, globalTid, type"},
    {"COMPUTE_TASK_INFO", "globalTaskId, name, opType, taskType, rowid"},
    {"COMMUNICATION_OP", "rowid, opName, opType, startNs, endNs, connectionId, opId"},
    {"COMMUNICATION_TASK_INFO", "globalTaskId, name, taskType"},
};

}  // namespace

void scan_loaded_ascend_columns(const std::string& path) {
  const SqliteConnection db(path, SqliteOpenFlags{}, "profile", "out of memory");
  std::int64_t checksum = 0;
  for (const ScannedTable& scanned : kLoadedColumns) {
    const SqliteStatement select(db.handle(), std::string("SELECT ") + scanned.columns + " FROM " + scanned.table,
                                 kScan);
    const int columns = sqlite3_column_count(select.handle());
    while (select.step_row(kScan)) {
      for (int c = 0; c < columns; ++c) {
        // Text adds its byte length rather than a number, so strings are fetched without
        // conversion; other types go through sqlite3_column_int64, where a NULL adds 0.
        if (sqlite3_column_type(select.handle(), c) == SQLITE_TEXT) {
          checksum += sqlite3_column_bytes(select.handle(), c);
        } else {
          checksum += sqlite3_column_int64(select.handle(), c);
        }
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
}

}  // namespace quillmoth::bench
