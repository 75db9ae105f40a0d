/*
 * Defines quillmoth_metadata as two text columns and rewrites it from a list of key/value entries.
 * The column list is built once; the table schema is derived from it, and write_metadata_table
 * runs the fill inside rewrite_table_family, which receives that schema.
 */
#include "writers/metadata_writer.hpp"

#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

using namespace schema_columns;

const ColumnList<MetadataEntry>& metadata_columns() {
  using Row = MetadataEntry;
  // The second text is the failure prefix of the list's rows.
  static const ColumnList<Row> list{"quillmoth_metadata", "failed to insert compatibility metadata row",
      {field<&Row::key>(text("key")), field<&Row::value>(text("value"))}};
  return list;
}

void insert_metadata_row(SidecarStatement& statement, const MetadataEntry& entry) {
  insert_row(statement, metadata_columns(), entry);
}

void write_metadata_table(std::string_view path, const std::vector<MetadataEntry>& entries) {
  rewrite_table_family(path, {metadata_table_schema()}, [&](sqlite3* db) {
    writers_detail::fill_table(db, metadata_columns(), entries, &insert_metadata_row);
  });
}

const TableSchema& metadata_table_schema() {
  // The schema is built on the first call from the column list, so the two cannot disagree.
  static const TableSchema schema = table_schema_of(metadata_columns());
  return schema;
}

}  // namespace quillmoth
