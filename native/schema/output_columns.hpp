#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "schema/sidecar_connection.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// One value of an output row as a column reads it. A `borrowed` text points
// at a string of the row (or of what the row refers to) that outlives the
// insert of the row; a `text` view is copied by SQLite when bound.
struct CellValue {
  enum class Kind : std::uint8_t { null, integer, real, text, borrowed };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string_view text;
  const std::string* borrowed = nullptr;

  std::string_view text_view() const { return kind == Kind::borrowed ? std::string_view(*borrowed) : text; }
};

// The value constructors of the column readers: texts of the row are
// borrowed, views and literals copied, unsigned 32-bit values widened without
// sign, flags stored as 0 and 1, an empty optional (or a null string pointer)
// as NULL. An unsigned 64-bit field has no constructor: SQLite integers are
// signed, so its reader converts it on purpose.
inline CellValue cell(const std::string& text) { return {CellValue::Kind::borrowed, 0, 0.0, {}, &text}; }
inline CellValue cell(const std::string* text) {
  return text == nullptr ? CellValue{} : cell(*text);
}
inline CellValue cell(std::string_view text) { return {CellValue::Kind::text, 0, 0.0, text, nullptr}; }
inline CellValue cell(const char* text) { return cell(std::string_view(text)); }
inline CellValue cell(bool flag) { return {CellValue::Kind::integer, flag ? 1 : 0, 0.0, {}, nullptr}; }
inline CellValue cell(double value) { return {CellValue::Kind::real, 0, value, {}, nullptr}; }
template <class Integer>
  requires(std::integral<Integer> && !std::same_as<Integer, bool> && sizeof(Integer) <= sizeof(std::int64_t) &&
           (std::is_signed_v<Integer> || sizeof(Integer) < sizeof(std::int64_t)))
CellValue cell(Integer value) {
  return {CellValue::Kind::integer, static_cast<std::int64_t>(value), 0.0, {}, nullptr};
}
template <class Value>
CellValue cell(const std::optional<Value>& value) {
  return value.has_value() ? cell(*value) : CellValue{};
}

// How a column turns the value its reader gives into the stored one.
enum class NullRule : std::uint8_t {
  as_held = 0,       // stored as read (NULL only where the reader gives NULL)
  empty_text = 1,    // an empty text is stored as NULL
  negative = 2,      // a negative integer is stored as NULL
  zero = 3,          // the integer 0 is stored as NULL
};

// "as_held", "empty_text", "negative" or "zero"; "as_held" for any other value.
std::string_view null_rule_name(NullRule rule);

// The value a column stores for `value` under `rule`.
CellValue apply_null_rule(NullRule rule, const CellValue& value);

// Whether an insert binds the row's texts in place or has SQLite copy them.
// Borrowing is only sound when each row is stepped before its texts change.
// `borrow` binds the row's own strings in place and copies the texts it
// views; `borrow_views` binds those in place too, for rows whose views point
// at texts that outlive the insert (the profile's names, fixed words).
enum class TextBinding : std::uint8_t { borrow, copy, borrow_views };

// One column of an output table: its schema (name, SQL type, NOT NULL), its
// NULL rule and its reader of one row.
template <class Row>
struct OutputColumn {
  ColumnSchema schema;
  NullRule null_rule = NullRule::as_held;
  CellValue (*read)(const Row&) = nullptr;

  CellValue value_of(const Row& row) const {
    return null_rule == NullRule::as_held ? read(row) : apply_null_rule(null_rule, read(row));
  }
};

// The columns of one output table in table order, declared once next to its
// row type: the table's schema, its INSERT, the binding of one row and the
// cells a dump prints all come from this list. `row_failure` names the row in
// the message of a failed insert ("failed to insert ... row").
template <class Row>
struct ColumnList {
  std::string table;
  std::string row_failure;
  std::vector<OutputColumn<Row>> columns;
  TextBinding texts = TextBinding::borrow;
  std::vector<std::string> primary_key;
};

namespace output_column_detail {

template <class Member>
struct MemberOwner;
template <class Owner, class Field>
struct MemberOwner<Field Owner::*> {
  using type = Owner;
};

template <auto Member>
CellValue read_member(const typename MemberOwner<decltype(Member)>::type& row) {
  return cell(row.*Member);
}

// Binds one value at its parameter index; inline, as it runs once per stored
// value.
inline void bind_cell(SidecarStatement& statement, int index, const CellValue& value, TextBinding texts) {
  switch (value.kind) {
    case CellValue::Kind::null:
      statement.bind_null(index);
      return;
    case CellValue::Kind::integer:
      statement.bind_int64(index, value.integer);
      return;
    case CellValue::Kind::real:
      statement.bind_real(index, value.real);
      return;
    case CellValue::Kind::text:
      if (texts == TextBinding::borrow_views) {
        statement.bind_borrowed_view(index, value.text);
      } else {
        statement.bind_text(index, value.text);
      }
      return;
    case CellValue::Kind::borrowed:
      if (texts != TextBinding::copy) {
        statement.bind_borrowed_text(index, *value.borrowed);
      } else {
        statement.bind_text(index, *value.borrowed);
      }
      return;
  }
}

}  // namespace output_column_detail

// A column that stores the row's field `Member` as the cell of its type.
template <auto Member>
OutputColumn<typename output_column_detail::MemberOwner<decltype(Member)>::type> field(
    ColumnSchema schema, NullRule rule = NullRule::as_held) {
  return {std::move(schema), rule, &output_column_detail::read_member<Member>};
}

// A column whose value a reader function derives from the row.
template <class Row>
OutputColumn<Row> derived(ColumnSchema schema, CellValue (*read)(const Row&), NullRule rule = NullRule::as_held) {
  return {std::move(schema), rule, read};
}

template <class Row>
TableSchema table_schema_of(const ColumnList<Row>& list) {
  TableSchema schema{list.table, {}, list.primary_key};
  schema.columns.reserve(list.columns.size());
  for (const OutputColumn<Row>& column : list.columns) schema.columns.push_back(column.schema);
  return schema;
}

template <class Row>
std::string render_insert(const ColumnList<Row>& list) {
  return render_insert(table_schema_of(list));
}

// Binds every column of the row, in column order, to the statement prepared
// from render_insert(list); a failed bind throws the statement's bind message
// and leaves the columns before it bound.
template <class Row>
void bind_row(SidecarStatement& statement, const ColumnList<Row>& list, const Row& row) {
  int index = 0;
  for (const OutputColumn<Row>& column : list.columns) {
    output_column_detail::bind_cell(statement, ++index, column.value_of(row), list.texts);
  }
}

// Binds the row (bind_row) and steps it. A row that does not complete throws
// "<row_failure>: <SQLite message>". On any failure the statement is reset
// and its bindings cleared before the exception goes on, so no borrowed text
// of the row stays bound after the call.
// `failure` replaces the list's row_failure where one table holds rows of
// several kinds.
template <class Row>
void insert_row(SidecarStatement& statement, const ColumnList<Row>& list, const Row& row, std::string_view failure) {
  try {
    bind_row(statement, list, row);
    statement.step_done(failure);
  } catch (...) {
    sqlite3_reset(statement.handle());
    sqlite3_clear_bindings(statement.handle());
    throw;
  }
}

template <class Row>
void insert_row(SidecarStatement& statement, const ColumnList<Row>& list, const Row& row) {
  insert_row(statement, list, row, list.row_failure);
}

// The text a dump prints for a stored value: "NULL", the integer in decimal,
// the real in its shortest exact form, or the text with line feeds, tabs and
// backslashes written as \n, \t and \\ so that each row stays on one line.
void append_cell_text(std::string& out, const CellValue& value);

// The dump line of one row: its stored values in column order, tab-separated.
template <class Row>
std::string row_cells_text(const ColumnList<Row>& list, const Row& row) {
  std::string line;
  for (std::size_t i = 0; i < list.columns.size(); ++i) {
    if (i > 0) line += '\t';
    append_cell_text(line, list.columns[i].value_of(row));
  }
  return line;
}

// The dump header of the table: "# <table>" and the column names, tab-separated.
template <class Row>
std::string column_header_text(const ColumnList<Row>& list) {
  std::string line = "# " + list.table;
  for (const OutputColumn<Row>& column : list.columns) {
    line += '\t';
    line += column.schema.name;
  }
  return line;
}

}  // namespace quillmoth
