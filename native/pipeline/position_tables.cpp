#include "pipeline/position_tables.hpp"

#include "pipeline/output_tables.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"

namespace quillmoth {

using namespace schema_columns;

const ColumnList<PositionRefinementRow>& position_refinement_columns() {
  using Row = PositionRefinementRow;
  static const ColumnList<Row> list{"quillmoth_position_refinement", "failed to insert Position refinement",
      {field<&Row::parent_position_id>(text("parent_position_id")), field<&Row::slot_ordinal>(integer("slot_ordinal")),
       field<&Row::child_position_id>(text("child_position_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

const ColumnList<PositionOccurrenceRow>& position_occurrence_columns() {
  using Row = PositionOccurrenceRow;
  static const ColumnList<Row> list{"quillmoth_position_occurrence", "failed to insert Position occurrence",
      {field<&Row::occurrence_id>(text("occurrence_id")), field<&Row::position_id>(text("position_id")),
       field<&Row::parent_occurrence_id>(text_or_null("parent_occurrence_id"), NullRule::empty_text),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::tree_id>(text("tree_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::occurrence_idx>(integer("occurrence_idx")),
       field<&Row::repeat_iteration>(integer("repeat_iteration")),
       field<&Row::token_start_ordinal>(integer("token_start_ordinal")),
       field<&Row::token_end_exclusive>(integer("token_end_exclusive")),
       field<&Row::rooted_position_path>(text("rooted_position_path")),
       field<&Row::occurrence_path>(text("occurrence_path"))},
      TextBinding::copy};
  return list;
}

const ColumnList<PositionMemberRow>& position_member_columns() {
  using Row = PositionMemberRow;
  static const ColumnList<Row> list{"quillmoth_position_member", "failed to insert Position member",
      {field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_occurrence_id>(text("parent_occurrence_id")),
       field<&Row::slot_ordinal>(integer("slot_ordinal")), field<&Row::member_order>(integer("member_order")),
       field<&Row::member_kind>(text("member_kind")),
       field<&Row::child_position_id>(text_or_null("child_position_id"), NullRule::empty_text),
       field<&Row::child_occurrence_id>(text_or_null("child_occurrence_id"), NullRule::empty_text),
       field<&Row::terminal_token_ordinal>(integer_or_null("terminal_token_ordinal"), NullRule::negative),
       field<&Row::terminal_anchor_id>(text_or_null("terminal_anchor_id"), NullRule::empty_text),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::device_id>(integer("device_id")),
       field<&Row::tree_id>(text("tree_id")), field<&Row::view_name>(text("view_name")),
       field<&Row::member_path>(text("member_path"))},
      TextBinding::copy};
  return list;
}

const ColumnList<ExecutionTreeEdgeRow>& execution_tree_edge_columns() {
  using Row = ExecutionTreeEdgeRow;
  static const ColumnList<Row> list{"quillmoth_execution_tree_edge", "failed to insert execution tree edge",
      {field<&Row::edge_id>(text("edge_id")), field<&Row::edge_role_id>(text("edge_role_id")),
       field<&Row::edge_order>(integer("edge_order")),
       field<&Row::edge_ordinal_in_role>(integer("edge_ordinal_in_role")),
       field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_tree_path>(text("parent_tree_path")),
       field<&Row::parent_occurrence_id>(text("parent_occurrence_id")),
       field<&Row::parent_occurrence_idx>(integer("parent_occurrence_idx")),
       field<&Row::parent_repeat_iteration>(integer("parent_repeat_iteration")),
       field<&Row::parent_occurrence_path>(text("parent_occurrence_path")),
       field<&Row::child_position_id>(text("child_position_id")),
       field<&Row::child_occurrence_id>(text("child_occurrence_id")),
       field<&Row::child_occurrence_idx>(integer("child_occurrence_idx")),
       field<&Row::child_repeat_iteration>(integer("child_repeat_iteration")),
       field<&Row::child_token_start_ordinal>(integer("child_token_start_ordinal")),
       field<&Row::child_token_end_exclusive>(integer("child_token_end_exclusive")),
       field<&Row::child_occurrence_path>(text("child_occurrence_path")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

const ColumnList<ExecutionTreeEdgeRoleRow>& execution_tree_edge_role_columns() {
  using Row = ExecutionTreeEdgeRoleRow;
  static const ColumnList<Row> list{"quillmoth_execution_tree_edge_role", "failed to insert execution tree edge role",
      {field<&Row::edge_role_id>(text("edge_role_id")), field<&Row::parent_position_id>(text("parent_position_id")),
       field<&Row::parent_tree_path>(text("parent_tree_path")),
       field<&Row::child_position_id>(text("child_position_id")),
       field<&Row::parent_occurrence_count>(integer("parent_occurrence_count")),
       field<&Row::concrete_edge_count>(integer("concrete_edge_count")),
       field<&Row::edges_per_parent_min>(integer("edges_per_parent_min")),
       field<&Row::edges_per_parent_max>(integer("edges_per_parent_max")),
       field<&Row::population_support>(text("population_support")),
       field<&Row::first_edge_order>(integer("first_edge_order")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::tree_id>(text("tree_id")),
       field<&Row::view_name>(text("view_name"))},
      TextBinding::copy};
  return list;
}

namespace {

constexpr const char* kPositionIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_refinement_coordinate
  ON quillmoth_position_refinement (db_idx, tree_id, parent_position_id, slot_ordinal);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_occurrence_identity
  ON quillmoth_position_occurrence (db_idx, tree_id, occurrence_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_position_occurrence_population
  ON quillmoth_position_occurrence (db_idx, tree_id, position_id, occurrence_idx);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_position_member_coordinate
  ON quillmoth_position_member (db_idx, tree_id, parent_occurrence_id, slot_ordinal, member_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_position_member_child
  ON quillmoth_position_member (db_idx, tree_id, child_occurrence_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_identity
  ON quillmoth_execution_tree_edge (db_idx, tree_id, edge_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_order
  ON quillmoth_execution_tree_edge (db_idx, tree_id, parent_occurrence_id, edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role
  ON quillmoth_execution_tree_edge (db_idx, tree_id, edge_role_id, parent_occurrence_idx, edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_lookup
  ON quillmoth_execution_tree_edge (edge_role_id, parent_occurrence_id, parent_occurrence_idx, edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_parent_lookup
  ON quillmoth_execution_tree_edge (parent_occurrence_id, edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_parent_position
  ON quillmoth_execution_tree_edge (db_idx, tree_id, parent_position_id, parent_tree_path, edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_child
  ON quillmoth_execution_tree_edge (db_idx, tree_id, child_occurrence_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_id
  ON quillmoth_execution_tree_edge_role (db_idx, tree_id, edge_role_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_lookup_id
  ON quillmoth_execution_tree_edge_role (edge_role_id);
CREATE INDEX IF NOT EXISTS idx_quillmoth_execution_tree_edge_role_parent
  ON quillmoth_execution_tree_edge_role (db_idx, tree_id, parent_position_id, parent_tree_path, first_edge_order);
CREATE INDEX IF NOT EXISTS idx_quillmoth_semantic_node_coordinate
  ON quillmoth_semantic_node (node_id, db_idx, device_id, tree_id, view_name);
)sql";

// A Position is presented by the semantic node whose id it shares.
constexpr const char* kPositionViews = R"sql(
DROP VIEW IF EXISTS quillmoth_v_position;
CREATE VIEW quillmoth_v_position AS
SELECT node_id AS position_id, tree_id, db_idx, device_id, view_name, local_node_id,
       parent_node_id AS display_parent_position_id, preorder_idx, sibling_order, path AS display_path, depth,
       display_depth, loop_depth, node_type, semantic_kind, symbol, label, category, repeat_count, occurrence_count,
       anchor_count, start_ns, end_ns, compute_us, comm_us, idle_us, total_us, self_us, aux_us
FROM quillmoth_semantic_node;
DROP VIEW IF EXISTS quillmoth_v_position_occurrence;
CREATE VIEW quillmoth_v_position_occurrence AS
SELECT o.*, p.node_type, p.semantic_kind, p.symbol, p.label, p.category
FROM quillmoth_position_occurrence AS o
JOIN quillmoth_v_position AS p ON p.position_id = o.position_id AND p.db_idx = o.db_idx AND p.tree_id = o.tree_id;
DROP VIEW IF EXISTS quillmoth_v_position_member;
CREATE VIEW quillmoth_v_position_member AS
SELECT m.*, a.event_id, e.symbol AS terminal_symbol, e.role AS terminal_role,
       e.semantic_role AS terminal_semantic_role, e.stream_id, e.start_ns, e.end_ns, e.dur_us
FROM quillmoth_position_member AS m
LEFT JOIN quillmoth_anchor AS a
  ON a.anchor_id = m.terminal_anchor_id AND a.db_idx = m.db_idx AND a.device_id = m.device_id
LEFT JOIN quillmoth_event AS e ON e.event_id = a.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id;
DROP VIEW IF EXISTS quillmoth_v_tree_edge_cost;
DROP VIEW IF EXISTS quillmoth_v_tree_edge_role;
DROP VIEW IF EXISTS quillmoth_v_tree_edge;
CREATE VIEW quillmoth_v_tree_edge AS
SELECT edge.edge_id, edge.edge_role_id, edge.edge_order, edge.edge_ordinal_in_role, edge.db_idx, edge.device_id,
       edge.tree_id, edge.view_name, tree.semantic_projection AS cost_view_name, edge.parent_position_id,
       edge.parent_tree_path, edge.parent_occurrence_id, edge.parent_occurrence_idx, edge.parent_repeat_iteration,
       edge.parent_occurrence_path, parent.label AS parent_label, edge.child_position_id, edge.child_occurrence_id,
       edge.child_occurrence_idx, edge.child_repeat_iteration, edge.child_token_start_ordinal,
       edge.child_token_end_exclusive, edge.child_occurrence_path, child.node_type AS edge_node_type,
       child.semantic_kind AS edge_semantic_kind, child.symbol AS edge_symbol, child.label AS edge_label,
       child.category AS edge_category
FROM quillmoth_execution_tree_edge AS edge
JOIN quillmoth_semantic_tree AS tree
  ON tree.tree_id = edge.tree_id AND tree.db_idx = edge.db_idx AND tree.device_id = edge.device_id
 AND tree.view_name = edge.view_name
JOIN quillmoth_semantic_node AS parent
  ON parent.node_id = edge.parent_position_id AND parent.db_idx = edge.db_idx AND parent.device_id = edge.device_id
 AND parent.tree_id = edge.tree_id AND parent.view_name = edge.view_name
JOIN quillmoth_semantic_node AS child
  ON child.node_id = edge.child_position_id AND child.db_idx = edge.db_idx AND child.device_id = edge.device_id
 AND child.tree_id = edge.tree_id AND child.view_name = edge.view_name;
CREATE VIEW quillmoth_v_tree_edge_cost AS
SELECT edge.*, CASE WHEN member.node_id IS NULL THEN 'missing' ELSE 'supported' END AS child_cost_support,
       member.child_compute_us, member.child_comm_us, member.child_uncovered_us, member.child_total_us,
       member.child_self_us, member.child_aux_us
FROM quillmoth_v_tree_edge AS edge
LEFT JOIN (
  SELECT node_id, db_idx, device_id, view_name, occurrence_idx, round(sum(compute_us), 3) AS child_compute_us,
         round(sum(comm_us), 3) AS child_comm_us, round(sum(idle_us), 3) AS child_uncovered_us,
         round(sum(total_us), 3) AS child_total_us, round(sum(self_us), 3) AS child_self_us,
         round(sum(aux_us), 3) AS child_aux_us
  FROM quillmoth_viz_node_anchor
  GROUP BY node_id, db_idx, device_id, view_name, occurrence_idx) AS member
  ON member.node_id = edge.child_position_id AND member.db_idx = edge.db_idx AND member.device_id = edge.device_id
 AND member.view_name = edge.cost_view_name AND member.occurrence_idx = edge.child_occurrence_idx;
CREATE VIEW quillmoth_v_tree_edge_role AS
SELECT role.edge_role_id, role.db_idx, role.device_id, role.tree_id, role.view_name, role.parent_position_id,
       role.parent_tree_path, parent.label AS parent_label, role.child_position_id,
       child.node_type AS edge_node_type, child.semantic_kind AS edge_semantic_kind, child.symbol AS edge_symbol,
       child.label AS edge_label, child.category AS edge_category, role.parent_occurrence_count,
       role.concrete_edge_count, role.edges_per_parent_min, role.edges_per_parent_max, role.population_support,
       role.first_edge_order
FROM quillmoth_execution_tree_edge_role AS role
JOIN quillmoth_semantic_node AS parent
  ON parent.node_id = role.parent_position_id AND parent.db_idx = role.db_idx AND parent.device_id = role.device_id
 AND parent.tree_id = role.tree_id AND parent.view_name = role.view_name
JOIN quillmoth_semantic_node AS child
  ON child.node_id = role.child_position_id AND child.db_idx = role.db_idx AND child.device_id = role.device_id
 AND child.tree_id = role.tree_id AND child.view_name = role.view_name;
)sql";

// Inserts one list of the model through its table's INSERT, reading every
// row into the same record so that its texts' storage is reused.
template <class Row>
void fill_position_table(sqlite3* db, const ColumnList<Row>& list, const PositionModel& model, std::size_t count,
                         void (PositionModel::*read)(std::size_t, Row&) const) {
  SidecarStatement statement(db, render_insert(list));
  Row row;
  for (std::size_t i = 0; i < count; ++i) {
    (model.*read)(i, row);
    insert_row(statement, list, row);
  }
}

}  // namespace

std::vector<TableSchema> position_table_family_schemas() {
  return {position_refinement_table_schema(), position_occurrence_table_schema(), position_member_table_schema(),
          execution_tree_edge_table_schema(), execution_tree_edge_role_table_schema(), semantic_tree_table_schema(),
          semantic_node_table_schema(), anchor_table_schema(), event_table_schema(), viz_node_anchor_table_schema()};
}

void create_position_indexes(sqlite3* db) { exec_sidecar_sql(db, kPositionIndexes); }

void create_position_views(sqlite3* db) { exec_sidecar_sql(db, kPositionViews); }

void write_position_sidecar_tables(std::string_view path, const PositionModel& model) {
  rewrite_table_family(path, position_table_family_schemas(),
                       {"quillmoth_position_member", "quillmoth_execution_tree_edge",
                        "quillmoth_execution_tree_edge_role", "quillmoth_position_occurrence",
                        "quillmoth_position_refinement"},
                       [&](sqlite3* db) {
                         fill_position_table(db, position_refinement_columns(), model, model.refinement_count(),
                                             &PositionModel::read_refinement);
                         fill_position_table(db, position_occurrence_columns(), model, model.occurrence_count(),
                                             &PositionModel::read_occurrence);
                         fill_position_table(db, position_member_columns(), model, model.member_count(),
                                             &PositionModel::read_member);
                         fill_position_table(db, execution_tree_edge_columns(), model, model.edge_count(),
                                             &PositionModel::read_edge);
                         const std::vector<ExecutionTreeEdgeRoleRow> roles = model.edge_role_rows();
                         SidecarStatement role_insert(db, render_insert(execution_tree_edge_role_columns()));
                         for (const ExecutionTreeEdgeRoleRow& role : roles) {
                           insert_row(role_insert, execution_tree_edge_role_columns(), role);
                         }
                         create_position_indexes(db);
                         create_position_views(db);
                       });
}

const TableSchema& position_refinement_table_schema() {
  static const TableSchema schema = table_schema_of(position_refinement_columns());
  return schema;
}

const TableSchema& position_occurrence_table_schema() {
  static const TableSchema schema = table_schema_of(position_occurrence_columns());
  return schema;
}

const TableSchema& position_member_table_schema() {
  static const TableSchema schema = table_schema_of(position_member_columns());
  return schema;
}

const TableSchema& execution_tree_edge_table_schema() {
  static const TableSchema schema = table_schema_of(execution_tree_edge_columns());
  return schema;
}

const TableSchema& execution_tree_edge_role_table_schema() {
  static const TableSchema schema{"quillmoth_execution_tree_edge_role",
      {text("edge_role_id"), text("parent_position_id"), text("parent_tree_path"), text("child_position_id"),
       integer("parent_occurrence_count"), integer("concrete_edge_count"), integer("edges_per_parent_min"),
       integer("edges_per_parent_max"), text("population_support"), integer("first_edge_order"), integer("db_idx"),
       integer("device_id"), text("tree_id"), text("view_name")}};
  return schema;
}

}  // namespace quillmoth
