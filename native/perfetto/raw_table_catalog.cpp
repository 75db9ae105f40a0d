/*
 * Reads the raw table catalog and supplies helpers to the raw-provider writers. Catalog rows are
 * loaded in source, then table, order. Tables are classified as Hygon kinds or as drawn tables
 * with a start column. The file builds a table's rowid SQL fragments and turns a query's current
 * row into the JSON locator that ties a slice to its source row. raw_provider_time_origin uses the
 * same classification to take the earliest start over the drawn tables.
 */
#include "perfetto/raw_table_catalog.hpp"

#include <algorithm>
#include <array>

#include "model/sqlite_reader.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kStringTable = "STR_TABLE";

// substr clamps to the text's length, so a prefix longer than the text simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The column a drawn table's rows start at, or empty when the table takes no
// part in the time origin. HIP_ tables count only with a digit after the
// underscore (HIP_0, not HIP_API).
std::string_view time_origin_start_column(std::string_view table, bool source_has_string_table) {
  static constexpr std::array<std::string_view, 4> kAscendStartNs = {"PYTORCH_API", "CANN_API", "TASK",
                                                                     "COMMUNICATION_OP"};
  if (std::find(kAscendStartNs.begin(), kAscendStartNs.end(), table) != kAscendStartNs.end()) return "startNs";
  if (table == "AICORE_FREQ") return "timestampNs";
  // Example: "HIP_0" has size 5 and '0' at index 4, so it is numbered; "HIP_API" has 'A' there, so
  // it is not.
  const bool numbered_hip = starts_with(table, "HIP_") && table.size() > 4 && table[4] >= '0' && table[4] <= '9';
  if (numbered_hip || starts_with(table, "HIPOPS_") || starts_with(table, "HIPCOPY_")) return "BeginNs";
  // The unsuffixed names count only when their own source also holds a STR_TABLE.
  if (source_has_string_table && (table == "HIP" || table == "OPS" || table == "COPY")) return "BeginNs";
  return {};
}

}  // namespace

SqliteStatement prepare_raw_provider_statement(const SqliteConnection& db, const std::string& sql) {
  // The lambda defers construction into with_failure_context, so a prepare failure gets "\n" and
  // the SQL added.
  return with_failure_context(
      kRawProviderQueryFailed, [&] { return SqliteStatement(db.handle(), sql, kRawProviderQueryFailed); }, "\n" + sql);
}

bool raw_table_exists(const SqliteConnection& db, std::string_view name) {
  const SqliteStatement statement =
      prepare_raw_provider_statement(db, "SELECT 1 FROM sqlite_master WHERE name=? LIMIT 1");
  statement.bind_text(1, name, kRawProviderQueryFailed);
  return step_raw_provider_row(statement);
}

std::vector<RawTableSource> load_raw_table_sources(const SqliteConnection& db) {
  std::vector<RawTableSource> sources;
  // Without a catalog there are no sources, so the raw writers and the origin scan do nothing.
  if (!raw_table_exists(db, "quillmoth_raw_table")) return sources;
  // Sorting by source_id keeps each source's rows adjacent. source_has_string_table and the
  // per-source runs in write_raw_provider_tracks depend on this.
  const SqliteStatement statement = prepare_raw_provider_statement(
      db,
      "SELECT source_id,source_table,embedded_table_name,source_rowid_column FROM quillmoth_raw_table "
      "ORDER BY source_id,source_table");
  while (step_raw_provider_row(statement)) {
    sources.push_back({column_text(statement, 0), column_text(statement, 1), column_text(statement, 2),
                       column_text(statement, 3)});
  }
  return sources;
}

std::string raw_rowid_select(const RawTableSource& source) {
  // A literal NULL keeps result column 0 present in every raw query, and the locator then writes
  // null.
  return source.source_rowid_column.empty() ? "NULL" : quote_sql_identifier(source.source_rowid_column);
}

std::string raw_rowid_order_term(const RawTableSource& source) {
  // The leading comma lets this follow another ORDER BY term; with no rowid column it adds
  // nothing.
  return source.source_rowid_column.empty() ? "" : "," + quote_sql_identifier(source.source_rowid_column);
}

RawSourceLocator::RawSourceLocator(const RawTableSource& source, const std::vector<LocatorColumn>& columns) {
  prefix_ = "{\"source_id\":";
  append_json_quote(prefix_, source.source_id);
  prefix_ += ",\"source_table\":";
  append_json_quote(prefix_, source.source_table);
  prefix_ += ",\"embedded_table_name\":";
  append_json_quote(prefix_, source.embedded_table_name);
  prefix_ += ",\"source_rowid\":";
  keys_.reserve(columns.size());
  for (const LocatorColumn& extra : columns) {
    // Example: the name deviceId with column 3 gives the text ,"deviceId": and column 3.
    Key key{",", extra.column};
    append_json_quote(key.text, extra.name);
    key.text += ':';
    keys_.push_back(std::move(key));
  }
}

void RawSourceLocator::append(std::string& out, const SqliteStatement& statement) const {
  // One value handle per column: its type and content reads take no lock.
  sqlite3_value* rowid = sqlite3_column_value(statement.handle(), 0);
  out += prefix_;
  if (sqlite3_value_type(rowid) == SQLITE_NULL) {
    out += "null";
  } else {
    // A non-NULL rowid is read through sqlite3_value_int64, so SQLite converts a stored text or
    // real to an integer.
    append_decimal(out, sqlite3_value_int64(rowid));
  }
  for (const Key& key : keys_) {
    out += key.text;
    sqlite3_value* value = sqlite3_column_value(statement.handle(), key.column);
    // Text and blob values both fall to the default branch and are written as quoted text.
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        out += "null";
        break;
      case SQLITE_INTEGER:
        append_decimal(out, sqlite3_value_int64(value));
        break;
      case SQLITE_FLOAT:
        append_trace_number(out, sqlite3_value_double(value));
        break;
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        // sqlite3_value_text can return null, and that case writes an empty string.
        append_json_quote(out, text == nullptr ? std::string_view() : std::string_view(text));
      }
    }
  }
  out += '}';
}

std::string raw_source_locator_args(const RawTableSource& source, const SqliteStatement& statement,
                                    const std::vector<LocatorColumn>& columns) {
  std::string out;
  // A fresh locator is built on every call. Writers that emit many rows can keep one
  // RawSourceLocator instead.
  RawSourceLocator(source, columns).append(out, statement);
  return out;
}

std::string_view hygon_table_kind_name(HygonTableKind kind) {
  switch (kind) {
    case HygonTableKind::hip:
      return "HIP";
    case HygonTableKind::hipops:
      return "HIPOPS";
    case HygonTableKind::hipcopy:
      return "HIPCOPY";
    case HygonTableKind::none:
      break;
  }
  // none, and any value outside the enum, leave the switch and read as "none".
  return "none";
}

HygonTableKind hygon_table_kind(std::string_view source_table, bool source_has_string_table) {
  if (starts_with(source_table, "HIP_")) return HygonTableKind::hip;
  if (starts_with(source_table, "HIPOPS_")) return HygonTableKind::hipops;
  if (starts_with(source_table, "HIPCOPY_")) return HygonTableKind::hipcopy;
  // Prefixed names are classified whether or not a STR_TABLE exists; the unsuffixed ones need it.
  if (!source_has_string_table) return HygonTableKind::none;
  if (source_table == "HIP") return HygonTableKind::hip;
  if (source_table == "OPS") return HygonTableKind::hipops;
  if (source_table == "COPY") return HygonTableKind::hipcopy;
  return HygonTableKind::none;
}

bool source_has_string_table(const std::vector<RawTableSource>& sources, std::size_t index) {
  const std::string& source_id = sources[index].source_id;
  // Scans forward from index, then backward, stopping at the first row of another source. Example:
  // rows A:HIP, A:STR_TABLE, B:TASK give true at index 0 and false at index 2.
  for (std::size_t i = index; i < sources.size() && sources[i].source_id == source_id; ++i) {
    if (sources[i].source_table == kStringTable) return true;
  }
  // Testing i > 0 and reading i - 1 keeps the unsigned index from wrapping below zero.
  for (std::size_t i = index; i > 0 && sources[i - 1].source_id == source_id; --i) {
    if (sources[i - 1].source_table == kStringTable) return true;
  }
  return false;
}

std::int64_t raw_provider_time_origin(const SqliteConnection& db, std::int64_t origin_ns) {
  const std::vector<RawTableSource> sources = load_raw_table_sources(db);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string_view start = time_origin_start_column(sources[i].source_table, source_has_string_table(sources, i));
    if (start.empty()) continue;
    const SqliteStatement statement = prepare_raw_provider_statement(
        db, "SELECT MIN(CAST(" + quote_sql_identifier(start) + " AS INTEGER)) FROM " +
                quote_sql_identifier(sources[i].embedded_table_name));
    if (step_raw_provider_row(statement) && sqlite3_column_type(statement.handle(), 0) != SQLITE_NULL) {
      origin_ns = std::min<std::int64_t>(origin_ns, sqlite3_column_int64(statement.handle(), 0));
    }
  }
  return origin_ns;
}

}  // namespace quillmoth
