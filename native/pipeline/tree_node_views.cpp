#include "pipeline/tree_node_views.hpp"

#include <string>

#include "schema/sidecar_connection.hpp"

namespace quillmoth {

namespace {

constexpr const char* kTreeNodeAnchorView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_tree_node_anchor AS
SELECT na.node_id, n.local_node_id, na.anchor_id, na.db_idx, na.device_id, na.view_name, na.occurrence_idx,
       na.anchor_order, na.coverage_kind, na.repeat_context, na.compute_us, na.comm_us, na.idle_us, na.total_us,
       na.self_us, na.aux_events, na.aux_us
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id AND n.view_name = na.view_name)sql";

constexpr const char* kTreeNodeOccurrenceView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_tree_node_occurrence AS
WITH anchor_span AS (
  SELECT na.node_id AS node_id, na.db_idx AS db_idx, na.device_id AS device_id, na.view_name AS view_name,
         na.occurrence_idx AS occurrence_idx,
         MIN(a.anchor_idx) AS anchor_start_idx, MAX(a.anchor_idx) AS anchor_end_idx, COUNT(*) AS anchor_count,
         MIN(a.start_ns) AS start_ns, MAX(a.end_ns) AS end_ns,
         SUM(na.compute_us) AS compute_us, SUM(na.comm_us) AS comm_us, SUM(na.idle_us) AS idle_us,
         SUM(na.total_us) AS total_us, SUM(na.self_us) AS self_us, SUM(na.aux_events) AS aux_events,
         SUM(na.aux_us) AS aux_us, MIN(na.repeat_context) AS repeat_context
  FROM quillmoth_viz_node_anchor AS na
  JOIN quillmoth_anchor AS a
    ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = na.device_id
  GROUP BY na.node_id, na.db_idx, na.device_id, na.view_name, na.occurrence_idx)
SELECT s.node_id, n.local_node_id, s.db_idx, s.device_id, s.view_name, s.occurrence_idx, s.repeat_context,
       s.anchor_start_idx, s.anchor_end_idx, s.anchor_count, s.start_ns, s.end_ns,
       ROUND(COALESCE(s.compute_us, 0.0), 3) AS compute_us, ROUND(COALESCE(s.comm_us, 0.0), 3) AS comm_us,
       ROUND(COALESCE(s.idle_us, 0.0), 3) AS idle_us, ROUND(COALESCE(s.total_us, 0.0), 3) AS total_us,
       ROUND(COALESCE(s.self_us, 0.0), 3) AS self_us, COALESCE(s.aux_events, 0) AS aux_events,
       ROUND(COALESCE(s.aux_us, 0.0), 3) AS aux_us
FROM anchor_span AS s
JOIN quillmoth_viz_node AS n
  ON n.node_id = s.node_id AND n.db_idx = s.db_idx AND n.device_id = s.device_id AND n.view_name = s.view_name)sql";

constexpr const char* kNodeCostViews = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_node_anchor_cost AS
SELECT na.node_id, na.anchor_id, na.occurrence_idx, na.anchor_order, e.dur_us AS anchor_dur_us,
       e.role AS anchor_role, e.symbol AS anchor_symbol, e.label AS anchor_label
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_anchor AS a ON a.anchor_id = na.anchor_id
JOIN quillmoth_event AS e ON e.event_id = a.event_id;
CREATE VIEW IF NOT EXISTS quillmoth_v_node_aux_cost AS
SELECT na.node_id, al.anchor_id, al.aux_event_id, al.aux_order, e.dur_us AS aux_dur_us, e.role AS aux_role,
       e.symbol AS aux_symbol, e.label AS aux_label
FROM quillmoth_viz_node_anchor AS na
JOIN quillmoth_aux_link AS al ON al.anchor_id = na.anchor_id
JOIN quillmoth_event AS e ON e.event_id = al.aux_event_id;
CREATE VIEW IF NOT EXISTS quillmoth_v_node_cost AS
SELECT n.*, COALESCE(ac.anchor_us, 0.0) AS sql_anchor_us, COALESCE(xc.aux_us, 0.0) AS sql_aux_us
FROM quillmoth_viz_node AS n
LEFT JOIN (SELECT node_id, SUM(anchor_dur_us) AS anchor_us FROM quillmoth_v_node_anchor_cost GROUP BY node_id) AS ac
  ON ac.node_id = n.node_id
LEFT JOIN (SELECT node_id, SUM(aux_dur_us) AS aux_us FROM quillmoth_v_node_aux_cost GROUP BY node_id) AS xc
  ON xc.node_id = n.node_id;
CREATE VIEW IF NOT EXISTS quillmoth_v_node_children AS
SELECT e.parent_node_id, e.child_node_id, e.edge_order, child.*
FROM quillmoth_viz_edge AS e
JOIN quillmoth_viz_node AS child ON child.node_id = e.child_node_id)sql";

// The divisor of a node's averages: its occurrences, times its iterations
// for a repeat; 1 for a node without occurrences.
#define QUILLMOTH_AVERAGE_DIVISOR(x)                                                                  \
  "(CASE WHEN COALESCE(" x ".occurrence_count, 0) = 0 THEN 1 ELSE " x ".occurrence_count * "          \
  "(CASE WHEN " x ".kind = 'repeat' AND COALESCE(" x ".repeat_count, 0) > 0 THEN " x ".repeat_count " \
  "ELSE 1 END) END)"

// The columns one node row `x` adds to the walk, after its parent id.
#define QUILLMOTH_TREE_NODE_COLUMNS(x)                                                                          \
  x ".db_idx, " x ".device_id, " x ".view_name, " x ".local_node_id, "                                        \
  "CAST(SUBSTR(" x ".local_node_id, 2) AS INTEGER), " x ".path, " x ".depth, " x ".level, "                   \
  x ".node_type, " x ".kind, " x ".symbol, " x ".label, " x ".category, " x ".repeat_label, "                 \
  x ".repeat_count, " x ".occurrence_count, " x ".anchor_count, " x ".anchors_per_occurrence, "               \
  x ".anchors_per_occurrence, " x ".first_anchor_idx, " x ".last_anchor_idx, " x ".compute_us, "              \
  x ".comm_us, " x ".idle_us, " x ".total_us, " x ".avg_compute_us, " x ".avg_comm_us, " x ".avg_idle_us, "   \
  x ".avg_total_us, COALESCE(" x ".compute_us, 0.0) + COALESCE(" x ".comm_us, 0.0), "                         \
  "ROUND((COALESCE(" x ".compute_us, 0.0) + COALESCE(" x ".comm_us, 0.0)) / " QUILLMOTH_AVERAGE_DIVISOR(x)    \
  ", 3), " x ".self_us, " x ".aux_events, " x ".aux_us, "                                                     \
  "ROUND(COALESCE(" x ".aux_us, 0.0) / " QUILLMOTH_AVERAGE_DIVISOR(x) ", 3), "                                \
  "ROUND(CASE WHEN COALESCE(" x ".total_us, 0.0) = 0.0 THEN 0.0 ELSE COALESCE(" x ".comm_us, 0.0) / "         \
  x ".total_us END, 6), "                                                                                      \
  "ROUND(CASE WHEN COALESCE(" x ".total_us, 0.0) = 0.0 THEN 0.0 ELSE COALESCE(" x ".idle_us, 0.0) / "         \
  x ".total_us END, 6)"

// walk_length counts the edges from the root; a forest path never reaches
// the number of nodes, so only a cycle meets the bound.
constexpr const char* kTreeNodeView =
    "CREATE VIEW IF NOT EXISTS quillmoth_v_tree_node AS\n"
    "WITH RECURSIVE tree(node_id, parent_node_id, db_idx, device_id, view_name, local_node_id, display_order, "
    "path, tree_depth, depth, node_type, kind, symbol, label, category, repeat_label, repeat_count, "
    "occurrence_count, anchor_count, anchors_per_occurrence, avg_anchor, first_anchor_idx, last_anchor_idx, "
    "compute_us, comm_us, idle_us, total_us, avg_compute_us, avg_comm_us, avg_idle_us, avg_total_us, active_us, "
    "avg_active_us, self_us, aux_events, aux_us, avg_aux_us, comm_pct, idle_pct, loop_depth, walk_length) AS (\n"
    "  SELECT n.node_id, CAST(NULL AS TEXT), " QUILLMOTH_TREE_NODE_COLUMNS("n") ",\n"
    "         CASE WHEN n.kind = 'repeat' THEN 1 ELSE 0 END, 0\n"
    "  FROM quillmoth_viz_node AS n\n"
    "  WHERE NOT EXISTS (SELECT 1 FROM quillmoth_viz_edge AS root_edge WHERE root_edge.child_node_id = n.node_id)\n"
    "  UNION ALL\n"
    "  SELECT child.node_id, e.parent_node_id, " QUILLMOTH_TREE_NODE_COLUMNS("child") ",\n"
    "         tree.loop_depth + CASE WHEN child.kind = 'repeat' THEN 1 ELSE 0 END, tree.walk_length + 1\n"
    "  FROM tree\n"
    "  JOIN quillmoth_viz_edge AS e ON e.parent_node_id = tree.node_id\n"
    "  JOIN quillmoth_viz_node AS child ON child.node_id = e.child_node_id\n"
    "  WHERE tree.walk_length < (SELECT COUNT(*) FROM quillmoth_viz_node))\n"
    "SELECT node_id, parent_node_id, db_idx, device_id, view_name, local_node_id, display_order, path, tree_depth, "
    "depth, loop_depth, node_type, kind, symbol, label, category, repeat_label, repeat_count, occurrence_count, "
    "anchor_count, anchors_per_occurrence, avg_anchor, first_anchor_idx, last_anchor_idx, compute_us, comm_us, "
    "idle_us, total_us, avg_compute_us, avg_comm_us, avg_idle_us, avg_total_us, active_us, avg_active_us, "
    "self_us, aux_events, aux_us, avg_aux_us, comm_pct, idle_pct FROM tree";

#undef QUILLMOTH_TREE_NODE_COLUMNS
#undef QUILLMOTH_AVERAGE_DIVISOR

}  // namespace

void create_tree_node_anchor_view(sqlite3* db) { exec_sidecar_sql(db, kTreeNodeAnchorView); }

void create_tree_node_occurrence_view(sqlite3* db) { exec_sidecar_sql(db, kTreeNodeOccurrenceView); }

void create_node_cost_views(sqlite3* db) { exec_sidecar_sql(db, kNodeCostViews); }

void create_tree_node_view(sqlite3* db) { exec_sidecar_sql(db, kTreeNodeView); }

void drop_tree_node_anchor_views(sqlite3* db) {
  exec_sidecar_sql(db, "DROP VIEW IF EXISTS quillmoth_tree_node_occurrence");
  exec_sidecar_sql(db, "DROP VIEW IF EXISTS quillmoth_tree_node_anchor");
}

}  // namespace quillmoth
