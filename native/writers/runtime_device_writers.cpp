/*
 * Rewrites the runtime-device table family of a sidecar from one RuntimeDeviceRows bundle. Each
 * row writer pairs its row type with its table's column list and hands both to insert_row.
 * write_runtime_device_tables gives all seven schemas to rewrite_table_family and, inside its
 * callback, fills five tables in turn, each through fill_table with its own vector and writer.
 */
#include "writers/runtime_device_writers.hpp"

#include <vector>

#include "relations/runtime_device_rows.hpp"
#include "schema/output_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

using writers_detail::fill_table;

void insert_runtime_call_row(SidecarStatement& statement, const SidecarRuntimeCallRow& row) {
  insert_row(statement, runtime_call_columns(), row);
}

void insert_device_work_row(SidecarStatement& statement, const DeviceWorkRow& row) {
  insert_row(statement, device_work_columns(), row);
}

void insert_runtime_device_relation_row(SidecarStatement& statement, const RuntimeDeviceRelationRow& row) {
  insert_row(statement, runtime_device_relation_columns(), row);
}

void insert_anchor_runtime_relation_row(SidecarStatement& statement, const AnchorRuntimeRelationRow& row) {
  insert_row(statement, anchor_runtime_relation_columns(), row);
}

void insert_anchor_host_interval_row(SidecarStatement& statement, const AnchorHostIntervalRow& row) {
  insert_row(statement, anchor_host_interval_columns(), row);
}

void write_runtime_device_tables(std::string_view path, const RuntimeDeviceRows& rows) {
  // The two host-activity schemas are listed although no fill below touches them. Listing them
  // keeps those tables managed with the rest of the family, matching the zero counts that
  // runtime_device_metadata_entries reports.
  const std::vector<TableSchema> schemas = {
      runtime_call_table_schema(),           device_work_table_schema(),
      runtime_device_relation_table_schema(), anchor_runtime_relation_table_schema(),
      anchor_host_interval_table_schema(),   anchor_host_activity_table_schema(),
      anchor_host_api_summary_table_schema()};
  // The callback receives the open connection. Its fills run in the order written, and a throw
  // from any one of them leaves the later fills unrun.
  rewrite_table_family(path, schemas, [&](sqlite3* db) {
    fill_table(db, runtime_call_columns(), rows.runtime_calls, &insert_runtime_call_row);
    fill_table(db, device_work_columns(), rows.device_work, &insert_device_work_row);
    fill_table(db, runtime_device_relation_columns(), rows.relations, &insert_runtime_device_relation_row);
    fill_table(db, anchor_runtime_relation_columns(), rows.anchor_runtime_relations,
               &insert_anchor_runtime_relation_row);
    fill_table(db, anchor_host_interval_columns(), rows.anchor_host_intervals, &insert_anchor_host_interval_row);
  });
}

}  // namespace quillmoth
