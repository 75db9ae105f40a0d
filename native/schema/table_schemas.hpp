#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema/table_schema.hpp"

namespace quillmoth {

// One accessor per output table, named after the table without its prefix.
// Each returns the table's static schema, built on the first call.

// Run metadata, events, event sources and structural order.
const TableSchema& metadata_table_schema();
const TableSchema& event_table_schema();
const TableSchema& event_source_table_schema();
const TableSchema& structural_order_table_schema();

// Runtime calls, device work and their relations.
const TableSchema& runtime_call_table_schema();
const TableSchema& device_work_table_schema();
const TableSchema& runtime_device_relation_table_schema();
const TableSchema& anchor_runtime_relation_table_schema();
const TableSchema& anchor_host_interval_table_schema();
const TableSchema& anchor_host_activity_table_schema();
const TableSchema& anchor_host_api_summary_table_schema();

// Anchors, auxiliary windows and anchor cost.
const TableSchema& anchor_table_schema();
const TableSchema& anchor_aux_slot_table_schema();
const TableSchema& aux_link_table_schema();
const TableSchema& anchor_cost_breakdown_table_schema();

// Event reconciliation (written by write_event_reconciliation_tables).
const TableSchema& event_reconciliation_policy_table_schema();
const TableSchema& event_reconciliation_rule_table_schema();
const TableSchema& event_reconciliation_decision_table_schema();
const TableSchema& event_reconciliation_member_table_schema();

// Symbol normalisation.
const TableSchema& symbol_normalization_policy_table_schema();
const TableSchema& symbol_normalization_rule_table_schema();
const TableSchema& anchor_symbol_normalization_table_schema();

// Graph replays and exact graph launches.
const TableSchema& cuda_graph_replay_table_schema();
const TableSchema& cuda_graph_envelope_table_schema();
const TableSchema& aclgraph_reconstruction_region_table_schema();
const TableSchema& graph_launch_table_schema();
const TableSchema& graph_body_member_table_schema();

// Replay cost.
const TableSchema& replay_cost_unit_table_schema();
const TableSchema& replay_cost_launch_table_schema();
const TableSchema& replay_cost_stream_table_schema();
const TableSchema& replay_cost_member_table_schema();
const TableSchema& replay_cost_aggregate_table_schema();
const TableSchema& replay_cost_aggregate_member_table_schema();
const TableSchema& replay_cost_issue_table_schema();

// Replay-body patterns.
const TableSchema& replay_body_pattern_run_table_schema();
const TableSchema& replay_body_pattern_domain_table_schema();
const TableSchema& replay_body_pattern_definition_table_schema();
const TableSchema& replay_body_pattern_occurrence_table_schema();
const TableSchema& replay_body_position_table_schema();
const TableSchema& replay_body_position_refinement_table_schema();
const TableSchema& replay_body_position_member_table_schema();
const TableSchema& replay_body_pattern_issue_table_schema();

// Report trees.
const TableSchema& viz_node_table_schema();
const TableSchema& viz_edge_table_schema();
const TableSchema& viz_node_anchor_table_schema();
const TableSchema& anchor_primary_node_table_schema();
const TableSchema& loop_node_table_schema();
const TableSchema& semantic_tree_table_schema();
const TableSchema& semantic_node_table_schema();
const TableSchema& semantic_edge_table_schema();

// Positions and execution-tree edges.
const TableSchema& position_refinement_table_schema();
const TableSchema& position_occurrence_table_schema();
const TableSchema& position_member_table_schema();
const TableSchema& execution_tree_edge_table_schema();
const TableSchema& execution_tree_edge_role_table_schema();

// Collectives. The summary and member tables stand outside the main schema.
const TableSchema& collective_global_link_table_schema();
const TableSchema& global_collective_summary_table_schema();
const TableSchema& global_collective_member_table_schema();

// Summary first, then member: the two global collective tables, created
// only by ensure_global_collective_tables.
std::vector<TableSchema> global_collective_table_schemas();

// Creates the global collective summary and member tables, then their
// indexes in a transaction of its own.
void ensure_global_collective_tables(std::string_view path);

// The two indexes of the global collective tables, on the caller's
// connection and inside the caller's transaction.
void create_global_collective_indexes(sqlite3* db);

// "supported" when every domain of a replay-body pattern run is supported,
// "partial" when some are rejected, "unsupported" when none is supported
// (also when the run has no domain at all).
std::string_view replay_body_pattern_run_support_status(std::uint64_t supported_domain_count,
                                                        std::uint64_t rejected_domain_count);

// The 56 tables of the main schema in creation order, as copies.
std::vector<TableSchema> all_compat_table_schemas();

// Creates every table of the main schema in one transaction, with the
// stale-layout upgrade of ensure_compatibility_tables.
void ensure_all_compatibility_tables(std::string_view path);

}  // namespace quillmoth
