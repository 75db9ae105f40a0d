#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// Storage class of an output column; values are written as these numbers.
enum class ColumnType : std::uint32_t {
  integer = 0,
  real = 1,
  text = 2,
};

// "INTEGER", "REAL" or "TEXT" (every value above real reads as text).
std::string_view column_type_sql(ColumnType type);
// "integer", "real" or "text", chosen as column_type_sql chooses.
std::string_view column_type_name(ColumnType type);

struct ColumnSchema {
  std::string name;
  ColumnType type = ColumnType::text;
  bool nullable = true;  // false renders " NOT NULL"
};

// One `quillmoth_` table: its full name and its columns in order. A written
// table's schema is derived from its column list (table_schema_of) and kept
// once behind its accessor; lists of schemas hold copies. The schema is the
// one source of the table's CREATE text, its INSERT text and its column count.
struct TableSchema {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::vector<std::string> primary_key;  // column names; empty: no key
};

// Throws std::invalid_argument "invalid compatibility <kind> identifier: <name>"
// unless the name is an ASCII letter or underscore followed by ASCII letters,
// digits or underscores. `kind` is "table" or "column".
void validate_compat_identifier(std::string_view name, std::string_view kind);

// "CREATE TABLE IF NOT EXISTS name (col TYPE[ NOT NULL], ...[, PRIMARY KEY
// (col, ...)])", the key clause only for a schema with a key. Names are
// validated, then spliced unquoted; a schema without columns throws
// std::invalid_argument "compatibility table schema has no columns".
std::string render_create_table(const TableSchema& schema);

// "INSERT INTO name (col, ...) VALUES (?1, ...)", one parameter per column in
// column order; validated as render_create_table validates.
std::string render_insert(const TableSchema& schema);

std::vector<std::string> table_column_names(const TableSchema& schema);

}  // namespace quillmoth
