#include "context/context_linking.hpp"

#include <set>
#include <string>
#include <vector>

#include "context/context_sql.hpp"
#include "model/sqlite_reader.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {
namespace {

// One embedded PYTORCH_API table with what its source offers beside it.
struct MarkerSource {
  std::string source_id;
  std::string source_path;
  std::string table;         // quoted embedded table name
  std::string rowid_column;  // quoted
  std::string name_join;     // " LEFT JOIN <STRING_IDS copy> n ON n.id=p.name " or empty
  std::string name;          // the marker name expression
  std::string connection_table;  // quoted CONNECTION_IDS copy, empty when unusable
  bool has_queue_columns = false;
};

bool has_all(const std::set<std::string>& columns, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!columns.contains(name)) return false;
  }
  return true;
}

// The embedded copy of `source_table` of the same source when it has the
// columns; empty otherwise.
std::string companion_table(const SqliteConnection& db, const std::string& source_id, const char* source_table,
                            std::initializer_list<const char*> columns) {
  const SqliteStatement lookup = prepare_context_statement(
      db, "SELECT embedded_table_name FROM quillmoth_raw_table WHERE source_id=?1 AND source_table=?2");
  lookup.bind_borrowed_text(1, source_id, kContextImportFailed);
  lookup.bind_borrowed_text(2, source_table, kContextImportFailed);
  if (!lookup.step_row(kContextImportFailed)) return std::string();
  const std::string table = column_text_string(lookup, 0);
  return has_all(load_table_column_names(db, table), columns) ? table : std::string();
}

std::vector<MarkerSource> marker_sources(const SqliteConnection& db) {
  std::vector<MarkerSource> sources;
  if (load_table_column_names(db, "quillmoth_raw_table").empty()) return sources;
  const SqliteStatement rows = prepare_context_statement(
      db,
      "SELECT source_id,source_path,embedded_table_name,source_rowid_column FROM quillmoth_raw_table "
      "WHERE source_table='PYTORCH_API' ORDER BY source_id");
  while (rows.step_row(kContextImportFailed)) {
    const std::string rowid_column = column_text_string(rows, 3);
    if (rowid_column.empty()) continue;
    const std::string table = column_text_string(rows, 2);
    const std::set<std::string> columns = load_table_column_names(db, table);
    if (!has_all(columns, {"name", "startNs", "endNs", "globalTid"})) continue;
    MarkerSource source;
    source.source_id = column_text_string(rows, 0);
    source.source_path = column_text_string(rows, 1);
    source.table = quote_sql_identifier(table);
    source.rowid_column = quote_sql_identifier(rowid_column);
    const std::string strings = companion_table(db, source.source_id, "STRING_IDS", {"id", "value"});
    if (strings.empty()) {
      source.name = "p.name";
    } else {
      source.name_join = " LEFT JOIN " + quote_sql_identifier(strings) + " n ON n.id=p.name ";
      source.name = "CASE WHEN typeof(p.name)='text' THEN p.name ELSE n.value END";
    }
    source.has_queue_columns = has_all(columns, {"connectionId", "type"});
    if (source.has_queue_columns) {
      const std::string connections = companion_table(db, source.source_id, "CONNECTION_IDS", {"id", "connectionId"});
      if (!connections.empty()) source.connection_table = quote_sql_identifier(connections);
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

// Integral times, 0 <= start <= end, and an integer thread id of at least 0.
constexpr const char* kRowSpanConditions =
    "CAST(CAST(p.startNs AS INTEGER) AS TEXT)=CAST(p.startNs AS TEXT) "
    "AND CAST(CAST(p.endNs AS INTEGER) AS TEXT)=CAST(p.endNs AS TEXT) "
    "AND CAST(p.startNs AS INTEGER)>=0 AND CAST(p.endNs AS INTEGER)>=CAST(p.startNs AS INTEGER) "
    "AND typeof(p.globalTid)='integer' AND p.globalTid>=0";

void run_bound_insert(const SqliteConnection& db, const std::string& sql, const MarkerSource& source) {
  const SqliteStatement insert = prepare_context_statement(db, sql);
  insert.bind_borrowed_text(1, source.source_id, kContextImportFailed);
  insert.bind_borrowed_text(2, source.source_path, kContextImportFailed);
  insert.step_done("scheduler context import failed");
}

void insert_markers(const SqliteConnection& db, const MarkerSource& source) {
  const std::string sql =
      "INSERT INTO quillmoth_context_marker SELECT e.execution_id,?1,?2,'PYTORCH_API',CAST(p." + source.rowid_column +
      " AS TEXT)," + source.name + ",CAST(p.startNs AS INTEGER),CAST(p.endNs AS INTEGER),CAST(p.globalTid AS TEXT) "
      "FROM " + source.table + " p" + source.name_join +
      " JOIN quillmoth_context_execution e ON e.marker=" + source.name +
      " WHERE e.marker_state='emitted' AND " + kRowSpanConditions;
  run_bound_insert(db, sql, source);
}

// Enqueue and Dequeue rows (type 50002) with their connection ids, the task
// queue between the framework thread and the thread that issues the runtime
// calls. PyTorch names its enqueues plain "Enqueue" and its dequeues
// "Dequeue@aclnnMuls"; either form is taken for both kinds, and nothing
// else that merely starts with the word.
void insert_task_queue(const SqliteConnection& db, const MarkerSource& source) {
  if (source.connection_table.empty()) return;
  const std::string& name = source.name;
  const std::string prefix = "substr(" + name + ",1,8)";
  const std::string is_enqueue = "(" + name + "='Enqueue' OR " + prefix + "='Enqueue@')";
  const std::string is_dequeue = "(" + name + "='Dequeue' OR " + prefix + "='Dequeue@')";
  const std::string sql =
      "INSERT INTO quillmoth_context_task_queue SELECT DISTINCT ?1,?2,CAST(p." + source.rowid_column +
      " AS TEXT),CASE WHEN " + is_enqueue + " THEN 'enqueue' ELSE 'dequeue' END,"
      "CAST(p.startNs AS INTEGER),CAST(p.endNs AS INTEGER),CAST(p.globalTid AS TEXT),ids.connectionId "
      "FROM " + source.table + " p" + source.name_join + " JOIN " + source.connection_table +
      " ids ON ids.id=p.connectionId WHERE p.type=50002 AND (" + is_enqueue + " OR " + is_dequeue + ") AND " +
      kRowSpanConditions + " AND typeof(ids.connectionId)='integer' AND ids.connectionId>=0";
  run_bound_insert(db, sql, source);
}

// The task-queue pairs: an enqueue and a dequeue of one connection, each the
// only one of its kind, in one process, the enqueue first. The executions
// with their step and marker count and the host-scope index come before it.
constexpr const char* kQueuePairTable = R"sql(
CREATE TABLE quillmoth_context_queue_pair AS
WITH counted AS MATERIALIZED (
  SELECT t.*, COUNT(*) OVER (PARTITION BY source_id, connection_id, queue_kind) AS identity_count,
    COUNT(*) OVER (PARTITION BY source_id, source_key) AS row_id_count
  FROM quillmoth_context_task_queue t),
enqueue AS (SELECT * FROM counted WHERE queue_kind='enqueue' AND identity_count=1 AND row_id_count=1),
dequeue AS (SELECT * FROM counted WHERE queue_kind='dequeue' AND identity_count=1 AND row_id_count=1)
SELECT a.source_id, a.source_path, a.source_key AS enqueue_key, b.source_key AS dequeue_key, a.connection_id,
  a.start_ns AS enqueue_start_ns, a.end_ns AS enqueue_end_ns, a.global_tid AS enqueue_tid,
  b.start_ns AS dequeue_start_ns, b.end_ns AS dequeue_end_ns, b.global_tid AS dequeue_tid
FROM enqueue a JOIN dequeue b ON b.source_id=a.source_id AND b.connection_id=a.connection_id
WHERE a.start_ns<=b.start_ns AND (CAST(a.global_tid AS INTEGER)>>32)=(CAST(b.global_tid AS INTEGER)>>32);
)sql";

// The calls that follow the pairs and candidates: the smallest basis of an
// execution's call wins and a call of several executions is ambiguous. Its
// indexes and the view leading the supported calls to the device work of
// their exact or deterministic relations follow it. Grouping by call first lets the window reuse the group order.
constexpr const char* kRuntimeCallScript = R"sql(
INSERT INTO quillmoth_context_runtime_candidate
SELECT DISTINCT execution_id, runtime_call_id, 'task_queue_connection' FROM quillmoth_context_queue_runtime;
CREATE TABLE quillmoth_context_runtime_call AS
SELECT execution_id, runtime_call_id, association_basis,
  CASE WHEN COUNT(*) OVER (PARTITION BY runtime_call_id)=1 THEN 'supported_host_scope'
       ELSE 'ambiguous_execution_scope' END AS support_state
FROM (SELECT execution_id, runtime_call_id, MIN(association_basis) AS association_basis
      FROM quillmoth_context_runtime_candidate GROUP BY runtime_call_id, execution_id);
)sql";

}  // namespace

namespace context_linking_detail {

// Runtime calls on a supported marker's thread within its span.
const char* const kSameThreadCandidates = R"sql(
SELECT v.execution_id, c.runtime_call_id, 'same_thread_host_scope' AS association_basis
FROM quillmoth_v_execution_context v
JOIN quillmoth_context_marker m ON m.execution_id=v.execution_id
JOIN quillmoth_runtime_call c ON c.provider='ascend' AND c.clock_domain='profiler_host'
  AND c.global_tid=m.global_tid AND c.start_ns>=m.start_ns AND c.start_ns<=m.end_ns AND c.end_ns<=m.end_ns
  AND json_extract(c.raw_json,'$.source_path')=m.source_path
WHERE v.support_state='supported_marker')sql";

// Runtime calls on the dequeue thread within the dequeue span of a queue item
// enqueued on the marker's thread within its span.
const char* const kQueueRuntime = R"sql(
SELECT v.execution_id, c.runtime_call_id, q.source_id, q.enqueue_key, q.dequeue_key, q.connection_id
FROM quillmoth_v_execution_context v
JOIN quillmoth_context_marker m ON m.execution_id=v.execution_id
JOIN quillmoth_context_queue_pair q ON q.enqueue_tid=m.global_tid AND q.enqueue_start_ns>=m.start_ns
  AND q.enqueue_start_ns<=m.end_ns AND q.enqueue_end_ns<=m.end_ns AND q.source_path=m.source_path
JOIN quillmoth_runtime_call c ON c.provider='ascend' AND c.clock_domain='profiler_host'
  AND c.global_tid=q.dequeue_tid AND c.start_ns>=q.dequeue_start_ns AND c.start_ns<=q.dequeue_end_ns
  AND c.end_ns<=q.dequeue_end_ns AND json_extract(c.raw_json,'$.source_path')=q.source_path
WHERE v.support_state='supported_marker')sql";

}  // namespace context_linking_detail

namespace {

// Graph launches among the direct candidates, the members of their exact
// replay bodies, and the anchors of uniquely assigned device work. The
// launch and member views read the assignment table and the anchor views
// the device work view, both made afterwards: SQLite resolves a view's
// relations when it is read. The launch candidates are searched from the
// graph launches out, through the device work, its relations and their
// calls, so their cost follows the few launches rather than every direct
// candidate; the order is the one the direct candidates give. The member
// view joins in its written order, from the few launches out.
constexpr const char* kReplayLaunchTable = R"sql(
CREATE TABLE quillmoth_context_replay_launch_candidate AS
SELECT e.run_id, e.step_id, e.execution_id, e.worker_rank, e.phase, rc.runtime_call_id, d.device_work_id,
  d.device_id, d.event_id, d.start_ns, d.end_ns, d.dur_us, d.symbol, r.support_state AS provider_support_state,
  rc.association_basis || '_then_provider_relation' AS association_basis, g.launch_id, g.db_idx, g.replay_unit_id,
  g.anchor_id, g.graph_launch_occurrence_id
FROM quillmoth_graph_launch g
CROSS JOIN quillmoth_device_work d ON d.graph_launch_occurrence_id=g.graph_launch_occurrence_id
  AND d.device_id=g.device_id AND d.db_idx=g.db_idx AND d.work_kind='graph_launch'
CROSS JOIN quillmoth_runtime_device_relation r ON r.device_work_id=d.device_work_id
  AND r.support_state IN ('supported_exact','supported_deterministic')
CROSS JOIN quillmoth_context_runtime_call rc ON rc.runtime_call_id=r.runtime_call_id
  AND rc.support_state='supported_host_scope'
CROSS JOIN quillmoth_context_execution e ON e.execution_id=rc.execution_id
ORDER BY rc.rowid, r.support_state, r.rowid, g.graph_event_id, g.rowid;
)sql";

// How many steps claim each device work item, and the views over it: the
// uniquely assigned device work, every device work item's state, and the
// steps and executions with their capture states and linked counts.
constexpr const char* kAssignmentTable = R"sql(
CREATE TABLE quillmoth_context_device_assignment AS
SELECT device_work_id, COUNT(*) AS step_count
FROM (SELECT device_work_id FROM (
        SELECT run_id, step_id, device_work_id FROM quillmoth_v_context_direct_device_candidate
        UNION ALL
        SELECT run_id, step_id, device_work_id FROM quillmoth_v_context_replay_member_candidate)
      GROUP BY device_work_id, run_id, step_id)
GROUP BY device_work_id;
)sql";

}  // namespace

void bind_scheduler_replay_context(const SqliteConnection& db) {
  constexpr std::string_view kBindingFailed = "scheduler replay context binding failed: ";
  create_sql_object_group(db.handle(), SqlObjectGroup::context_replay_work_indexes, kBindingFailed);
  exec_augmented_sql(db, kReplayLaunchTable, "scheduler replay context binding failed");
  create_sql_object_group(db.handle(), SqlObjectGroup::context_replay_views, kBindingFailed);
}

void link_context_to_profile(const SqliteConnection& db) {
  for (const MarkerSource& source : marker_sources(db)) {
    insert_markers(db, source);
    insert_task_queue(db, source);
  }
  create_sql_object_group(db.handle(), SqlObjectGroup::context_execution_scope, kContextImportFailed);
  exec_context_sql(db, kQueuePairTable);
  create_sql_object_group(db.handle(), SqlObjectGroup::context_queue_pair_index, kContextImportFailed);
  exec_context_sql(db, std::string("CREATE TABLE quillmoth_context_runtime_candidate AS ") +
                           context_linking_detail::kSameThreadCandidates);
  exec_context_sql(db, std::string("CREATE TABLE quillmoth_context_queue_runtime AS ") +
                           context_linking_detail::kQueueRuntime);
  exec_context_sql(db, kRuntimeCallScript);
  create_sql_object_group(db.handle(), SqlObjectGroup::context_runtime_call, kContextImportFailed);
  bind_scheduler_replay_context(db);
  exec_context_sql(db, kAssignmentTable);
  create_sql_object_group(db.handle(), SqlObjectGroup::context_assignment_views, kContextImportFailed);
}

}  // namespace quillmoth
