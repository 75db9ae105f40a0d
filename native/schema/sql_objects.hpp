#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoth {

// The views and indexes the program creates, as data. Each entry names what
// it reads; creation order, drop order and prerequisite checks follow from
// that, so none of them is kept by hand. The SQL texts are the .sql files
// beside the stages (native/<stage>/sql/), embedded at build time.

enum class SqlObjectKind { view, index };

// Which stage creates an object, and when: each group is created (and
// dropped) together by one step, which asks the registry for it.
enum class SqlObjectGroup {
  runtime_device_views,          // the views phase, after the runtime calls are written
  structure_bubble_views,        // the views phase, over its two derived bubble tables
  event_reconciliation_view,     // the reconciliation writer and the views phase
  cuda_graph_views,              // the graph writer and the views phase
  graph_body_member_view,        // the graph writer and the views phase
  replay_cost_member_view,       // the replay cost writer and the views phase
  tree_node_anchor_view,         // the report tree writers and the views phase
  tree_node_occurrence_view,     // the report tree writers and the views phase
  node_cost_views,               // the report tree writers and the views phase
  tree_node_view,                // the report tree writers and the views phase
  symbol_normalization_views,    // the views phase, which drops them first
  semantic_tree_views,           // the semantic tree writer and the views phase
  position_views,                // the Position writer
  replay_body_pattern_views,     // the replay body pattern writer
  evidence_role_views,           // the evidence-role stage
  annotated_timeline_views,      // the evidence-role stage, when its tables exist
  replay_position_view,          // the evidence-role stage, when its tables exist
  position_indexes,              // the Position writer, after its rows
  replay_body_pattern_indexes,   // the replay body pattern writer, after its rows
  replay_cost_indexes,           // the replay cost writer, after its rows
  evidence_role_indexes,         // the evidence-role writer, after its rows
  structural_order_indexes,      // the structural order writer, after its rows
  event_reconciliation_indexes,  // the reconciliation writer, after its rows
  global_collective_indexes,     // the global collective tables, when made
  exact_replay_partition_views,  // the analysis catalog
  projection_continuation_view,  // the analysis catalog, beside its recipe tables
  source_locator_views,          // the analysis catalog, over the raw table catalog
  raw_table_locator_index,       // the raw table catalog, after its rows
  context_record_indexes,        // the context import, on its verbatim records
  context_task_queue_index,      // the context import, on its task-queue rows
  scheduler_step_indexes,        // the context import, after the scheduler steps
  scheduler_request_index,       // the context import, after the scheduled requests
  context_execution_indexes,     // the context import, after the executions
  context_execution_scope,       // the context linking, once the markers are read
  context_queue_pair_index,      // the context linking, after the task-queue pairs
  context_runtime_call,          // the context linking, after the linked runtime calls
  context_replay_work_indexes,   // the context replay binding, before its launches
  context_replay_views,          // the context replay binding, after its launches
  context_assignment_views,      // the context linking, after the device assignment
};

struct SqlObject {
  SqlObjectGroup group;
  SqlObjectKind kind;
  std::string_view name;
  // The tables and views that must exist before this object is created;
  // those of the same group are created before it.
  std::vector<std::string_view> required;
  // The CREATE statement. A "{{word}}" in it is a part computed when the
  // object is created (see render_sql_object).
  std::string_view sql;
};

// Every registered view and index, in declaration order.
const std::vector<SqlObject>& sql_object_registry();

// The objects of `group` in creation order: every object after the objects
// of its group it requires, otherwise in declaration order. A requirement
// cycle within a group throws std::logic_error.
std::vector<const SqlObject*> sql_object_group(SqlObjectGroup group);

// `members` in creation order: every object after the members it requires,
// otherwise in the given order. A requirement cycle throws std::logic_error.
std::vector<const SqlObject*> sql_object_creation_order(const std::vector<const SqlObject*>& members);

// The objects of several groups together in creation order (as above, over
// their union).
std::vector<const SqlObject*> sql_object_groups(std::span<const SqlObjectGroup> groups);

// "DROP VIEW IF EXISTS name" / "DROP INDEX IF EXISTS name" for every object
// of the groups, dependents first (the reverse of creation order).
std::vector<std::string> sql_object_drop_statements(SqlObjectGroup group);
std::vector<std::string> sql_object_drop_statements(std::span<const SqlObjectGroup> groups);

// The CREATE statements of `group` in creation order; for groups without
// computed parts.
std::vector<std::string> sql_object_create_statements(SqlObjectGroup group);

// The tables and views outside `group` that its objects require, each once,
// in order of first mention.
std::vector<std::string_view> sql_object_group_prerequisites(SqlObjectGroup group);

// Whether every prerequisite of `group` exists in the main schema of `db`,
// from one query. A failed query throws SqliteError `error_prefix` and
// SQLite's message.
bool sql_object_group_prerequisites_present(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix);

// The object's SQL without its final line break, each "{{word}}" replaced by
// its part. A placeholder
// without a part, a part without a placeholder and an object that has
// placeholders but is rendered without parts throw std::logic_error.
std::string render_sql_object(const SqlObject& object,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> parts = {});

// Runs the CREATE statements of `group` in creation order, or its DROP
// statements, on the caller's connection (inside the caller's transaction if
// any). A failure throws SqliteError `error_prefix` and SQLite's message.
void create_sql_object_group(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix);
void drop_sql_object_group(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix);

// The registered object named `name`; an unknown name throws std::logic_error.
const SqlObject& sql_object(std::string_view name);

}  // namespace quillmoth
