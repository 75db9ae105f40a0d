#include "writers/structural_order_writer.hpp"

#include <sqlite3.h>

#include "anchors/row_text_ids.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

using namespace schema_columns;

namespace {

StructuralOrderRow structural_order_row(const NativeIr& profile, const TokenRow& token, bool host_launch_order) {
  StructuralOrderRow row;
  row.structural_idx = token.sequence_index + 1u;  // wraps in 32 bits like the index itself
  row.anchor_id = format_anchor_id(token.anchor_id);
  if (!token.host_runtime_call_id.valid()) {
    row.order_basis = host_launch_order ? "device_fallback" : "device";
    return row;
  }
  const RuntimeCallRow& call = profile.runtime_calls.at(token.host_runtime_call_id);
  const SourceRefRow& source = profile.source_refs.at(call.source_ref_id);
  row.order_basis = "host_launch_single_thread";
  row.runtime_source_path = &source.source_path;
  row.runtime_source_table = &source.source_table;
  row.runtime_source_row = call.source_row_id;
  row.host_launch_start_ns = call.start_ns;
  return row;
}

// Binds and steps one row. A refused row (a unique index) is reported with
// SQLite's message alone; the statement is reset and cleared either way.
void insert_structural_order_row(SidecarStatement& statement, const StructuralOrderRow& row) {
  sqlite3_stmt* handle = statement.handle();
  try {
    bind_row(statement, structural_order_columns(), row);
    const int rc = sqlite3_step(handle);
    if (rc != SQLITE_DONE) {
      sqlite3* db = sqlite3_db_handle(handle);
      throw SqliteError("", sqlite3_extended_errcode(db), sqlite3_errmsg(db));
    }
  } catch (...) {
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    throw;
  }
  sqlite3_reset(handle);
  sqlite3_clear_bindings(handle);
}

}  // namespace

const ColumnList<StructuralOrderRow>& structural_order_columns() {
  using Row = StructuralOrderRow;
  // The writer steps its rows itself (insert_structural_order_row), so the
  // row failure text below names the row only for other readers of the list.
  static const ColumnList<Row> list{"quillmoth_structural_order", "failed to insert structural order row",
      {field<&Row::structural_idx>(integer("structural_idx")), field<&Row::anchor_id>(text("anchor_id")),
       field<&Row::order_basis>(text("order_basis")),
       field<&Row::runtime_source_path>(text_or_null("runtime_source_path")),
       field<&Row::runtime_source_table>(text_or_null("runtime_source_table")),
       field<&Row::runtime_source_row>(integer_or_null("runtime_source_row")),
       field<&Row::host_launch_start_ns>(integer_or_null("host_launch_start_ns"))}};
  return list;
}

void write_structural_order(std::string_view path, const NativeIr& profile, bool host_launch_order) {
  ensure_compatibility_tables(path, {structural_order_table_schema()});
  OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  // The indexes are made once the rows are in: each sorts them once instead
  // of taking them one by one (a stored table keeps the indexes it has).
  run_sidecar_transaction(db, [&] {
    exec_sqlite(db, "DELETE FROM quillmoth_structural_order", kSidecarExecError);
    {
      SidecarStatement statement(db, render_insert(structural_order_columns()));
      for (const TokenRow& token : profile.tokens) {
        insert_structural_order_row(statement, structural_order_row(profile, token, host_launch_order));
      }
    }
    create_sql_object_group(db, SqlObjectGroup::structural_order_indexes, kSidecarExecError);
  });
  connection.close();
}

const TableSchema& structural_order_table_schema() {
  static const TableSchema schema = table_schema_of(structural_order_columns());
  return schema;
}

}  // namespace quillmoth
