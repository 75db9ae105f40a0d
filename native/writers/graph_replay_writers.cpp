/*
 * Binds graph replay and exact-graph rows into their sidecar tables. Each row writer pairs one row
 * type with its table's column list and passes both to insert_row. The two bundle inserters hand
 * each row vector and its writer to fill_table, one table at a time on the caller's connection.
 * The schema lists name the same tables, so a caller can create or rewrite them before filling.
 */
#include "writers/graph_replay_writers.hpp"

#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/output_columns.hpp"
#include "writers/table_fill.hpp"

namespace quillmoth {

using writers_detail::fill_table;

// Every row writer has this shape: the column list supplies the table, the columns and the binding
// of each field.
void insert_graph_replay_row(SidecarStatement& statement, const GraphReplayRow& row) {
  insert_row(statement, graph_replay_columns(), row);
}

void insert_graph_envelope_row(SidecarStatement& statement, const GraphEnvelopeRow& row) {
  insert_row(statement, graph_envelope_columns(), row);
}

void insert_aclgraph_reconstruction_region_row(SidecarStatement& statement, const AclGraphReconstructionRegionRow& row) {
  insert_row(statement, aclgraph_reconstruction_region_columns(), row);
}

void insert_exact_graph_launch_row(SidecarStatement& statement, const ExactGraphLaunchRow& row) {
  insert_row(statement, exact_graph_launch_columns(), row);
}

void insert_exact_graph_body_member_row(SidecarStatement& statement, const ExactGraphBodyMemberRow& row) {
  insert_row(statement, exact_graph_body_member_columns(), row);
}

// The order of this list matches the order in which insert_graph_replay_rows fills the tables.
std::vector<TableSchema> graph_replay_family_schemas() {
  return {cuda_graph_replay_table_schema(), cuda_graph_envelope_table_schema(),
          aclgraph_reconstruction_region_table_schema()};
}

std::vector<TableSchema> exact_graph_family_schemas() {
  return {graph_launch_table_schema(), graph_body_member_table_schema()};
}

void insert_graph_replay_rows(sqlite3* db, const GraphReplayRows& rows) {
  // The fills run one after another on the same connection. A throw from one propagates out at
  // once, so the later tables of the bundle are left unfilled.
  fill_table(db, graph_replay_columns(), rows.replays, &insert_graph_replay_row);
  fill_table(db, graph_envelope_columns(), rows.envelopes, &insert_graph_envelope_row);
  fill_table(db, aclgraph_reconstruction_region_columns(), rows.regions, &insert_aclgraph_reconstruction_region_row);
}

void insert_exact_graph_rows(sqlite3* db, const ExactGraphRows& rows) {
  fill_table(db, exact_graph_launch_columns(), rows.launches, &insert_exact_graph_launch_row);
  fill_table(db, exact_graph_body_member_columns(), rows.body_members, &insert_exact_graph_body_member_row);
}

}  // namespace quillmoth
