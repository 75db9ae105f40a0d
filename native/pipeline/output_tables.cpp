/*
 * Lists the table schemas of the main schema in one fixed creation order and hands them all to
 * ensure_compatibility_tables.
 */
#include "pipeline/output_tables.hpp"

#include "schema/sidecar_transaction.hpp"

namespace quillmoth {

// Creation order of the main schema. It is not the order of the families:
// quillmoth_anchor precedes quillmoth_structural_order, and the collective
// link and anchor cost tables close the list.
std::vector<TableSchema> all_compat_table_schemas() {
  // A fresh vector is built on every call, so callers may move from or change its entries. The
  // list is the only place that ensure_all_compatibility_tables learns of a table. A table whose
  // schema is not added here is never created by it, and the table count stated where this
  // function is declared has to follow any addition or removal. ensure_compatibility_tables
  // receives the schemas in exactly this order.
  return {
      metadata_table_schema(),
      event_table_schema(),
      event_source_table_schema(),
      runtime_call_table_schema(),
      device_work_table_schema(),
      runtime_device_relation_table_schema(),
      anchor_runtime_relation_table_schema(),
      anchor_host_interval_table_schema(),
      anchor_host_activity_table_schema(),
      anchor_host_api_summary_table_schema(),
      anchor_table_schema(),
      structural_order_table_schema(),
      event_reconciliation_policy_table_schema(),
      event_reconciliation_rule_table_schema(),
      event_reconciliation_decision_table_schema(),
      event_reconciliation_member_table_schema(),
      symbol_normalization_policy_table_schema(),
      symbol_normalization_rule_table_schema(),
      anchor_symbol_normalization_table_schema(),
      anchor_aux_slot_table_schema(),
      aux_link_table_schema(),
      cuda_graph_replay_table_schema(),
      cuda_graph_envelope_table_schema(),
      aclgraph_reconstruction_region_table_schema(),
      graph_launch_table_schema(),
      graph_body_member_table_schema(),
      replay_cost_unit_table_schema(),
      replay_cost_launch_table_schema(),
      replay_cost_stream_table_schema(),
      replay_cost_member_table_schema(),
      replay_cost_aggregate_table_schema(),
      replay_cost_aggregate_member_table_schema(),
      replay_cost_issue_table_schema(),
      replay_body_pattern_run_table_schema(),
      replay_body_pattern_domain_table_schema(),
      replay_body_pattern_definition_table_schema(),
      replay_body_pattern_occurrence_table_schema(),
      replay_body_position_table_schema(),
      replay_body_position_refinement_table_schema(),
      replay_body_position_member_table_schema(),
      replay_body_pattern_issue_table_schema(),
      viz_node_table_schema(),
      viz_edge_table_schema(),
      viz_node_anchor_table_schema(),
      anchor_primary_node_table_schema(),
      loop_node_table_schema(),
      semantic_tree_table_schema(),
      semantic_node_table_schema(),
      semantic_edge_table_schema(),
      position_refinement_table_schema(),
      position_occurrence_table_schema(),
      position_member_table_schema(),
      execution_tree_edge_table_schema(),
      execution_tree_edge_role_table_schema(),
      collective_global_link_table_schema(),
      anchor_cost_breakdown_table_schema()
  };
}

// One call creates or upgrades the whole main schema at `path`, using the list built above.
void ensure_all_compatibility_tables(std::string_view path) {
  ensure_compatibility_tables(path, all_compat_table_schemas());
}

}  // namespace quillmoth
