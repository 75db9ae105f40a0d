#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// The prefix of every failed query of the raw-provider tracks.
inline constexpr std::string_view kRawProviderQueryFailed = "Perfetto raw-provider export query failed: ";

// One row of the raw table catalog (quillmoth_raw_table): where a profiler
// table of one source database lives inside the timeline database. NULL
// texts read as "".
struct RawTableSource {
  std::string source_id;            // kRawSourceIdPrefix and three digits
  std::string source_table;         // the profiler's own name, "TASK"
  std::string embedded_table_name;  // "TASK", or "quillmoth_raw_001__TASK" for a split copy
  // The column that holds the source's rowid ("rowid" in a snapshot,
  // "__quillmoth_source_rowid__" in a split copy); empty when the table has
  // none.
  std::string source_rowid_column;
};

// An extra result column of a raw query, written into the locator
// arguments under `name`.
struct LocatorColumn {
  std::string_view name;
  int column = 0;
};

// Prepares a raw-provider query; a refusal throws SqliteError
// "Perfetto raw-provider export query failed: " + SQLite's message + "\n" +
// the SQL.
SqliteStatement prepare_raw_provider_statement(const SqliteConnection& db, const std::string& sql);

// Steps a raw-provider query: true for a row, false at the end; any other
// result throws SqliteError "Perfetto raw-provider export query failed: " +
// SQLite's message.
inline bool step_raw_provider_row(const SqliteStatement& statement) {
  return statement.step_row(kRawProviderQueryFailed);
}

// Whether the timeline database has a schema object of that name (table,
// view, index or trigger; case-sensitive).
bool raw_table_exists(const SqliteConnection& db, std::string_view name);

// The catalog's rows ordered by source_id, then source_table; empty when the
// database has no catalog.
std::vector<RawTableSource> load_raw_table_sources(const SqliteConnection& db);

// The first result column of a raw query over `source`: its rowid column,
// quoted, or NULL when the table keeps no rowid.
std::string raw_rowid_select(const RawTableSource& source);
// The last ORDER BY term of a raw query: "," + the quoted rowid column, or
// nothing when the table keeps no rowid.
std::string raw_rowid_order_term(const RawTableSource& source);

// The JSON object that ties a raw query's current row to its source:
// source_id, source_table, embedded_table_name, source_rowid (result column
// 0; null when NULL), then every extra column by its storage type (null,
// integer, three-decimal real, or text up to its first NUL byte). The fixed
// text of a table is built once, so a row adds only its values.
class RawSourceLocator {
 public:
  RawSourceLocator(const RawTableSource& source, const std::vector<LocatorColumn>& columns);

  void append(std::string& out, const SqliteStatement& statement) const;

 private:
  std::string prefix_;  // {"source_id":...,"source_rowid":
  struct Key {
    std::string text;  // ,"name":
    int column;
  };
  std::vector<Key> keys_;
};

std::string raw_source_locator_args(const RawTableSource& source, const SqliteStatement& statement,
                                    const std::vector<LocatorColumn>& columns);

// The Hygon table kinds the raw-provider tracks draw: "HIP_*", "HIPOPS_*",
// "HIPCOPY_*", and hipprof's unsuffixed HIP, OPS and COPY when their source
// has a STR_TABLE.
enum class HygonTableKind : std::uint8_t { none, hip, hipops, hipcopy };

std::string_view hygon_table_kind_name(HygonTableKind kind);

// The kind of a catalog row; `source_has_string_table` tells whether its
// source has a STR_TABLE.
HygonTableKind hygon_table_kind(std::string_view source_table, bool source_has_string_table);

// Whether the source `sources[index]` belongs to has a STR_TABLE (the rows
// are in catalog order, so a source's rows are adjacent).
bool source_has_string_table(const std::vector<RawTableSource>& sources, std::size_t index);

// The minimum of `origin_ns` and the earliest start over the embedded
// profiler tables the raw-provider tracks draw (Ascend API, TASK,
// COMMUNICATION_OP, AICORE_FREQ and Hygon tables), start values read as
// integers; unchanged without a catalog.
std::int64_t raw_provider_time_origin(const SqliteConnection& db, std::int64_t origin_ns);

}  // namespace quillmoth
