/*
 * Renders CREATE TABLE and INSERT statements from a TableSchema and checks the identifiers spliced
 * into them. Both renderers first check the table name and that columns exist, then validate each
 * column name as they append it. CREATE splices names bare, while INSERT passes them through
 * quote_sql_identifier.
 */
#include "schema/table_schema.hpp"

#include <stdexcept>

#include "model/sqlite_reader.hpp"

namespace quillmoth {

namespace {

// Only ASCII ranges count. Any other byte, including every byte of a multi-byte character, fails
// validation.
bool is_identifier_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_identifier_part(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// The table name is checked before the column count, so a schema that has both a bad name and no
// columns reports the name.
void check_has_columns(const TableSchema& schema) {
  validate_compat_identifier(schema.name, "table");
  if (schema.columns.empty()) throw std::invalid_argument("compatibility table schema has no columns");
}

}  // namespace

// The default branch covers text and any out-of-range value; for example, a ColumnType cast from 7
// renders as TEXT.
std::string_view column_type_sql(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "INTEGER";
    case ColumnType::real:
      return "REAL";
    default:
      return "TEXT";
  }
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "integer";
    case ColumnType::real:
      return "real";
    default:
      return "text";
  }
}

void validate_compat_identifier(std::string_view name, std::string_view kind) {
  // An empty name fails here. The loop then rejects any later non-identifier byte, so "9col" fails
  // at its first character and "col-1" fails at '-'.
  bool valid = !name.empty() && is_identifier_start(name.front());
  for (const char c : name) valid = valid && is_identifier_part(c);
  if (!valid) {
    throw std::invalid_argument("invalid compatibility " + std::string(kind) + " identifier: " + std::string(name));
  }
}

std::string render_create_table(const TableSchema& schema) {
  check_has_columns(schema);
  std::string sql = "CREATE TABLE IF NOT EXISTS " + schema.name + " (";
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const ColumnSchema& column = schema.columns[i];
    validate_compat_identifier(column.name, "column");
    if (i > 0) sql += ", ";
    sql += column.name;
    sql += ' ';
    sql += column_type_sql(column.type);
    if (!column.nullable) sql += " NOT NULL";
  }
  // Key names are validated but not compared against the column list. For example, a key {a, b}
  // appends ", PRIMARY KEY (a, b", and the check below closes it.
  for (std::size_t i = 0; i < schema.primary_key.size(); ++i) {
    validate_compat_identifier(schema.primary_key[i], "column");
    sql += i == 0 ? ", PRIMARY KEY (" : ", ";
    sql += schema.primary_key[i];
  }
  if (!schema.primary_key.empty()) sql += ')';
  // This parenthesis closes the column list opened after the table name.
  sql += ')';
  return sql;
}

std::string render_insert(const TableSchema& schema) {
  check_has_columns(schema);
  std::string names;
  std::string parameters;
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    validate_compat_identifier(schema.columns[i].name, "column");
    if (i > 0) {
      names += ", ";
      parameters += ", ";
    }
    names += quote_sql_identifier(schema.columns[i].name);
    // Parameters are numbered from 1 in column order, so three columns give "?1, ?2, ?3". A caller
    // binds values in the order table_column_names lists the columns.
    parameters += '?' + std::to_string(i + 1);
  }
  return "INSERT INTO " + quote_sql_identifier(schema.name) + " (" + names + ") VALUES (" + parameters + ")";
}

std::vector<std::string> table_column_names(const TableSchema& schema) {
  std::vector<std::string> names;
  names.reserve(schema.columns.size());
  for (const ColumnSchema& column : schema.columns) names.push_back(column.name);
  return names;
}

}  // namespace quillmoth
