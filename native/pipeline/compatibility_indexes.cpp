/*
 * Lists the SQLite indexes the pipeline adds to a database and creates them with CREATE INDEX IF
 * NOT EXISTS, so running it on a database that already has them changes nothing. Each entry gives
 * an index name, its table, its columns in order and whether it is unique. render_create_index
 * turns one entry into SQL, and create_indexes runs each through exec_sqlite with
 * kSidecarExecError as the error prefix. Both lists are function-local statics, built on their
 * first call. create_compatibility_indexes creates the runtime lookup set before the rest.
 */
#include "pipeline/compatibility_indexes.hpp"

#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Unique indexes over runtime call, device work and relation ids, plus lookups of calls by
// provider and correlation id and of relations by either end and support state.
const std::vector<CompatibilityIndex>& runtime_lookup_indexes() {
  // A static local is initialised once, in a thread-safe way, on the first call; the returned
  // reference stays valid for the life of the program.
  static const std::vector<CompatibilityIndex> indexes = {
      {"idx_quillmoth_runtime_call_id", "quillmoth_runtime_call", {"runtime_call_id"}, true},
      {"idx_quillmoth_device_work_id", "quillmoth_device_work", {"device_work_id"}, true},
      {"idx_quillmoth_runtime_relation_id", "quillmoth_runtime_device_relation", {"relation_id"}, true},
      {"idx_quillmoth_runtime_call_correlation", "quillmoth_runtime_call", {"provider", "correlation_id"}},
      {"idx_quillmoth_runtime_relation_call", "quillmoth_runtime_device_relation", {"runtime_call_id", "support_state"}},
      {"idx_quillmoth_runtime_relation_work", "quillmoth_runtime_device_relation", {"device_work_id", "support_state"}},
  };
  return indexes;
}

// Indexes over the event, anchor, host-activity, symbol-normalisation, graph, replay-cost,
// visualisation-node, semantic-tree and collective tables. Only entries ending in true are unique,
// for example the host interval id and the symbol rule identity.
const std::vector<CompatibilityIndex>& compatibility_indexes() {
  // Column order matters: SQLite can serve a lookup on any leading prefix of an index's columns,
  // so an entry led by db_idx and device_id also serves filters on those two alone. A unique entry
  // cannot be created while its table already holds duplicate keys, and that CREATE then fails
  // inside exec_sqlite.
  static const std::vector<CompatibilityIndex> indexes = {
      {"idx_quillmoth_event_device_step", "quillmoth_event", {"db_idx", "device_id", "step_idx"}},
      {"idx_quillmoth_event_id", "quillmoth_event", {"event_id"}},
      {"idx_quillmoth_event_identity", "quillmoth_event", {"event_id", "db_idx", "device_id"}},
      {"idx_quillmoth_event_source_lookup", "quillmoth_event_source", {"source_table", "source_key"}},
      // Host calls by time within one provider's clock, for the host-activity
      // views' overlap joins.
      {"idx_quillmoth_runtime_call_time", "quillmoth_runtime_call",
       {"db_idx", "provider", "clock_domain", "start_ns", "end_ns"}},
      {"idx_quillmoth_device_work_event", "quillmoth_device_work", {"event_id"}},
      {"idx_quillmoth_device_work_graph", "quillmoth_device_work", {"graph_launch_occurrence_id"}},
      {"idx_quillmoth_anchor_runtime_anchor", "quillmoth_anchor_runtime_relation", {"anchor_id", "relation_id"}},
      {"idx_quillmoth_anchor_runtime_call", "quillmoth_anchor_runtime_relation", {"runtime_call_id", "anchor_id"}},
      {"idx_quillmoth_anchor_host_interval_id", "quillmoth_anchor_host_interval", {"interval_id"}, true},
      {"idx_quillmoth_anchor_host_interval_left", "quillmoth_anchor_host_interval",
       {"db_idx", "device_id", "left_anchor_id"}},
      {"idx_quillmoth_anchor_host_activity_interval", "quillmoth_anchor_host_activity",
       {"interval_id", "observed_order"}, true},
      {"idx_quillmoth_anchor_host_activity_call", "quillmoth_anchor_host_activity", {"runtime_call_id", "interval_id"}},
      {"idx_quillmoth_anchor_host_api_summary", "quillmoth_anchor_host_api_summary", {"interval_id", "api_family"},
       true},
      {"idx_quillmoth_anchor_host_interval_right", "quillmoth_anchor_host_interval",
       {"db_idx", "device_id", "right_anchor_id"}},
      {"idx_quillmoth_anchor_device_idx", "quillmoth_anchor", {"db_idx", "device_id", "anchor_idx"}},
      {"idx_quillmoth_anchor_key", "quillmoth_anchor", {"anchor_id", "db_idx", "device_id"}},
      // A manifest may name one of its rules like a built-in rule
      // ("fallback.identity-preserve") and both rows are kept: built-in rows
      // have the origin "analysis" and line 0, manifest rules their file and a
      // line from 1, and rule ids are unique within one manifest, so origin
      // and line complete the identity.
      {"idx_quillmoth_symbol_rule_identity", "quillmoth_symbol_normalization_rule",
       {"policy_id", "policy_version", "rule_id", "rule_origin", "source_line"}, true},
      {"idx_quillmoth_anchor_symbol_normalization_anchor", "quillmoth_anchor_symbol_normalization",
       {"anchor_id", "db_idx", "device_id"}, true},
      {"idx_quillmoth_symbol_normalization_symbol", "quillmoth_anchor_symbol_normalization",
       {"db_idx", "device_id", "structural_symbol", "observed_symbol"}},
      {"idx_quillmoth_symbol_normalization_rule", "quillmoth_anchor_symbol_normalization", {"rule_id", "outcome"}},
      {"idx_quillmoth_symbol_normalization_source", "quillmoth_anchor_symbol_normalization",
       {"source_path", "source_table", "source_key"}},
      {"idx_quillmoth_aux_anchor", "quillmoth_aux_link", {"anchor_id"}},
      {"idx_quillmoth_cuda_graph_replay_exec", "quillmoth_cuda_graph_replay", {"db_idx", "device_id", "graph_exec_id"}},
      {"idx_quillmoth_cuda_graph_envelope_graph", "quillmoth_cuda_graph_envelope", {"graph_event_id"}},
      {"idx_quillmoth_cuda_graph_envelope_child", "quillmoth_cuda_graph_envelope", {"child_event_id"}},
      {"idx_quillmoth_aclgraph_region_status", "quillmoth_aclgraph_reconstruction_region",
       {"db_idx", "device_id", "status"}},
      {"idx_quillmoth_graph_launch_node", "quillmoth_graph_launch", {"db_idx", "device_id", "graph_event_id"}},
      {"idx_quillmoth_graph_launch_anchor", "quillmoth_graph_launch", {"anchor_id"}},
      {"idx_quillmoth_graph_launch_identity", "quillmoth_graph_launch", {"launch_id", "db_idx", "device_id"}},
      {"idx_quillmoth_graph_launch_anchor_identity", "quillmoth_graph_launch", {"anchor_id", "db_idx", "device_id"}},
      {"idx_quillmoth_graph_body_member_launch", "quillmoth_graph_body_member", {"launch_id"}},
      {"idx_quillmoth_graph_body_member_launch_identity", "quillmoth_graph_body_member",
       {"launch_id", "db_idx", "device_id"}},
      {"idx_quillmoth_graph_body_member_event", "quillmoth_graph_body_member", {"event_id"}},
      {"idx_quillmoth_graph_body_member_event_identity", "quillmoth_graph_body_member",
       {"event_id", "db_idx", "device_id"}},
      {"idx_quillmoth_graph_body_member_node", "quillmoth_graph_body_member", {"graph_node_id"}},
      // The evidence-role views join body members by member id.
      {"idx_quillmoth_graph_body_member_member", "quillmoth_graph_body_member", {"member_id", "db_idx", "device_id"}},
      {"idx_quillmoth_replay_cost_member_event", "quillmoth_replay_cost_member", {"event_id", "db_idx", "device_id"}},
      {"idx_quillmoth_replay_cost_member_launch", "quillmoth_replay_cost_member",
       {"launch_id", "db_idx", "device_id", "lane_ordinal", "task_ordinal"}},
      {"idx_quillmoth_replay_cost_member_observed", "quillmoth_replay_cost_member",
       {"launch_id", "db_idx", "device_id", "start_ns", "end_ns", "lane_ordinal", "task_ordinal", "member_id"}},
      {"idx_quillmoth_replay_cost_aggregate_hotspot", "quillmoth_replay_cost_aggregate",
       {"db_idx", "device_id", "duration_median_ns DESC"}},
      {"idx_quillmoth_replay_cost_contributor", "quillmoth_replay_cost_aggregate_member",
       {"aggregate_id", "contributor_order"}},
      {"idx_quillmoth_node_anchor_node", "quillmoth_viz_node_anchor", {"node_id"}},
      {"idx_quillmoth_viz_node_id", "quillmoth_viz_node", {"node_id"}},
      {"idx_quillmoth_node_anchor_occurrence", "quillmoth_viz_node_anchor",
       {"node_id", "db_idx", "device_id", "view_name", "occurrence_idx"}},
      {"idx_quillmoth_node_anchor_anchor", "quillmoth_viz_node_anchor", {"anchor_id"}},
      {"idx_quillmoth_semantic_node_tree_order", "quillmoth_semantic_node", {"tree_id", "preorder_idx"}},
      {"idx_quillmoth_semantic_node_parent", "quillmoth_semantic_node", {"parent_node_id"}},
      {"idx_quillmoth_semantic_edge_tree", "quillmoth_semantic_edge", {"tree_id", "edge_order"}},
      {"idx_quillmoth_collective_key", "quillmoth_collective_global_link", {"candidate_collective_key"}},
      {"idx_quillmoth_collective_pair", "quillmoth_collective_global_link",
       {"pair_id", "occurrence_idx", "op_type", "idx_in_occurrence"}},
  };
  return indexes;
}

std::string render_create_index(const CompatibilityIndex& index) {
  // Only the opening words depend on unique. For example, {"idx_a", "t", {"x", "y"}, true} renders
  // as CREATE UNIQUE INDEX IF NOT EXISTS idx_a ON t(x, y).
  std::string sql = index.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  sql += index.name;
  sql += " ON ";
  sql += index.table;
  sql += '(';
  // Column texts are pasted in as they stand, so an entry can carry a sort order such as
  // "duration_median_ns DESC". Columns are separated by a comma and a space.
  for (std::size_t i = 0; i < index.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += index.columns[i];
  }
  return sql + ')';
}

namespace {

void create_indexes(sqlite3* db, const std::vector<CompatibilityIndex>& indexes) {
  // Indexes are created in list order, one statement per entry, each with the same error prefix.
  for (const CompatibilityIndex& index : indexes) exec_sqlite(db, render_create_index(index), kSidecarExecError);
}

}  // namespace

void create_runtime_lookup_indexes(sqlite3* db) { create_indexes(db, runtime_lookup_indexes()); }

void create_compatibility_indexes(sqlite3* db) {
  // The runtime lookup indexes are created first, and this function then adds the compatibility
  // list; create_runtime_lookup_indexes can also be called on its own.
  create_runtime_lookup_indexes(db);
  create_indexes(db, compatibility_indexes());
}

}  // namespace quillmoth
