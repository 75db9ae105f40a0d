#include "pipeline/runtime_device_views.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pipeline/compatibility_indexes.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

namespace host_activity_sql {

std::string call_in_interval(const HostIntervalColumns& interval, std::string_view call) {
  const std::string i(interval.interval);
  const std::string c(call);
  return i + "." + std::string(interval.support_state) + " = 'supported_ordered' AND " + c + ".db_idx = " + i +
         ".db_idx AND " + c + ".provider = " + i + ".provider AND " + c + ".clock_domain = " + i + "." +
         std::string(interval.clock_domain) + " AND " + c + ".start_ns < " + i + ".host_end_ns AND " + c +
         ".end_ns > " + i + ".host_start_ns AND CASE " + i + ".scope_policy WHEN 'same_process' THEN " + c +
         ".process_id = " + i + ".process_id WHEN 'same_thread' THEN " + c + ".process_id = " + i +
         ".process_id AND " + c + ".thread_id = " + i + ".thread_id ELSE 1 END";
}

std::string overlap_columns(std::string_view interval, std::string_view call) {
  const std::string i(interval);
  const std::string c(call);
  return "ROUND((MIN(" + c + ".end_ns, " + i + ".host_end_ns) - MAX(" + c + ".start_ns, " + i +
         ".host_start_ns)) / 1000.0, 3) AS observed_overlap_us, CASE WHEN " + c + ".start_ns >= " + i +
         ".host_start_ns AND " + c + ".end_ns <= " + i +
         ".host_end_ns THEN 'contained' ELSE 'boundary_overlap' END AS interval_relation";
}

std::string observed_order(std::string_view partition, std::string_view start_ns, std::string_view end_ns,
                           std::string_view call_id) {
  return "ROW_NUMBER() OVER (PARTITION BY " + std::string(partition) + " ORDER BY " + std::string(start_ns) + ", " +
         std::string(end_ns) + ", " + std::string(call_id) + ") - 1";
}

CallDurationBound read_call_duration_bound(sqlite3* db) {
  const SqliteStatement longest(db,
                                "SELECT start_ns, end_ns, end_ns - start_ns AS dur_ns FROM quillmoth_runtime_call "
                                "ORDER BY dur_ns DESC LIMIT " + std::to_string(kLongCallLimit + 1),
                                kSidecarExecError);
  struct Call {
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::int64_t dur_ns;
  };
  std::vector<Call> calls;
  while (longest.step_row(kSidecarExecError)) {
    calls.push_back({sqlite3_column_int64(longest.handle(), 0), sqlite3_column_int64(longest.handle(), 1),
                     sqlite3_column_int64(longest.handle(), 2)});
  }
  CallDurationBound bound;
  if (calls.empty()) return bound;
  // The shortest call read bounds every call not read; the calls read that
  // last longer are the long ones, at most kLongCallLimit.
  bound.short_call_ns = calls.back().dur_ns;
  std::map<std::int64_t, std::int64_t> latest_end_by_start;
  for (const Call& call : calls) {
    if (call.dur_ns <= bound.short_call_ns) continue;
    const auto [entry, added] = latest_end_by_start.try_emplace(call.start_ns, call.end_ns);
    if (!added) entry->second = std::max(entry->second, call.end_ns);
  }
  for (const auto& [start, end] : latest_end_by_start) bound.long_calls.push_back({start, end});
  return bound;
}

void create_call_time_index(sqlite3* db) {
  for (const CompatibilityIndex& index : compatibility_indexes()) {
    if (index.name == kCallTimeIndex) exec_sidecar_sql(db, render_create_index(index));
  }
}

std::string overlapping_calls(const HostIntervalColumns& interval, std::string_view intervals,
                              std::string_view columns, const CallDurationBound& bound) {
  const std::string i(interval.interval);
  const std::string earliest_short_start = i + ".host_start_ns - " + std::to_string(bound.short_call_ns);
  const std::string head = "SELECT " + std::string(columns) + " FROM " + std::string(intervals) + " AS " + i;
  const std::string calls = " CROSS JOIN quillmoth_runtime_call AS c INDEXED BY " + std::string(kCallTimeIndex);
  std::string sql = head + calls + " ON " + call_in_interval(interval, "c") +
                    " AND c.start_ns >= " + earliest_short_start;
  if (bound.long_calls.empty()) return sql;
  sql += " UNION ALL " + head + " CROSS JOIN (VALUES ";
  bool first = true;
  for (const LongCall& call : bound.long_calls) {
    if (!first) sql += ", ";
    first = false;
    sql += "(" + std::to_string(call.start_ns) + ", " + std::to_string(call.end_ns) + ")";
  }
  sql += ") AS long_call" + calls + " WHERE long_call.column2 > " + i +
         ".host_start_ns AND long_call.column1 < " + earliest_short_start +
         " AND c.start_ns = long_call.column1 AND " + call_in_interval(interval, "c");
  return sql;
}

}  // namespace host_activity_sql

namespace {

// Calls are classified by their lower-cased name; an absent name is empty.
constexpr std::string_view kCallName = "lower(COALESCE(c.api_name, ''))";

// A call is public when its name starts with one of these.
constexpr std::string_view kPublicApiPrefixes[] = {"acl", "cuda", "hip"};

struct RuntimeApiFamily {
  std::string_view family;
  std::vector<std::string_view> words;
};

// The first family one of whose words occurs in the name wins, so waits and
// queries on events stay waits and queries, and graph launches are not
// counted as plain launches or graph control.
const std::vector<RuntimeApiFamily>& runtime_api_families() {
  static const std::vector<RuntimeApiFamily> families = {
      {"wait", {"wait"}},
      {"synchronize", {"synchronize"}},
      {"query", {"query"}},
      {"event_record", {"eventrecord", "recordevent"}},
      {"event_lifecycle", {"eventcreate", "createevent", "eventdestroy", "destroyevent"}},
      {"graph_launch", {"graphlaunch", "aclmdlriexecuteasync"}},
      {"launch", {"launch"}},
      {"memory", {"memcpy", "memset", "inplacecopy"}},
      {"graph_control", {"capture", "graph"}},
  };
  return families;
}

std::string api_layer_column() {
  std::string sql = "CASE WHEN ";
  bool first = true;
  for (const std::string_view prefix : kPublicApiPrefixes) {
    if (!first) sql += " OR ";
    first = false;
    sql += std::string(kCallName) + " GLOB '" + std::string(prefix) + "*'";
  }
  return sql + " THEN 'public' ELSE 'provider_internal_or_unknown' END AS api_layer";
}

std::string api_family_column() {
  std::string sql = "CASE";
  for (const RuntimeApiFamily& family : runtime_api_families()) {
    sql += " WHEN ";
    bool first = true;
    for (const std::string_view word : family.words) {
      if (!first) sql += " OR ";
      first = false;
      sql += std::string(kCallName) + " LIKE '%" + std::string(word) + "%'";
    }
    sql += " THEN '" + std::string(family.family) + "'";
  }
  return sql + " ELSE 'other' END AS api_family";
}

constexpr const char* kRuntimeDeviceView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_runtime_device AS
SELECT r.*, COALESCE(c.provider, w.provider) AS provider, c.clock_domain AS clock_domain,
       c.source_table AS runtime_source_table, c.source_key AS runtime_source_key, c.start_ns AS runtime_start_ns,
       c.end_ns AS runtime_end_ns, c.dur_us AS runtime_dur_us, c.api_name AS api_name, c.api_type AS api_type,
       c.process_id AS process_id, c.thread_id AS thread_id, c.global_tid AS global_tid,
       c.context_id AS runtime_context_id, w.device_id AS device_id, w.work_kind AS work_kind,
       w.event_id AS event_id, w.task_id AS task_id, w.graph_launch_occurrence_id AS graph_launch_occurrence_id,
       w.source_table AS device_source_table, w.source_key AS device_source_key, w.start_ns AS device_start_ns,
       w.end_ns AS device_end_ns, w.dur_us AS device_dur_us, w.symbol AS device_symbol
FROM quillmoth_runtime_device_relation AS r
LEFT JOIN quillmoth_runtime_call AS c ON c.runtime_call_id = r.runtime_call_id
LEFT JOIN quillmoth_device_work AS w ON w.device_work_id = r.device_work_id)sql";

// CUDA's synchronisation activities, and Ascend's event record and wait
// tasks.
constexpr const char* kSyncRuntimeCallView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_sync_runtime_call AS
SELECT d.device_work_id AS sync_action_id, d.device_symbol AS sync_kind, d.*
FROM quillmoth_v_runtime_device AS d
WHERE (d.provider = 'cuda' AND d.device_source_table = 'CUPTI_ACTIVITY_KIND_SYNCHRONIZATION')
   OR (d.provider = 'ascend' AND d.device_source_table IN ('TASK', 'AscendTask')
       AND d.device_symbol IN ('EVENT_RECORD', 'EVENT_WAIT')))sql";

std::string runtime_call_family_view() {
  return "CREATE VIEW IF NOT EXISTS quillmoth_v_runtime_call_family AS\nSELECT c.*, " + api_layer_column() + ", " +
         api_family_column() + "\nFROM quillmoth_runtime_call AS c";
}

constexpr const char* kAnchorRuntimeCallView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_anchor_runtime_call AS
SELECT a.anchor_id, a.db_idx, a.device_id, a.anchor_idx, a.symbol AS anchor_symbol, a.role AS anchor_role,
       a.start_ns AS anchor_start_ns, a.end_ns AS anchor_end_ns, l.endpoint_kind, d.*
FROM quillmoth_anchor AS a
JOIN quillmoth_anchor_runtime_relation AS l ON l.anchor_id = a.anchor_id
JOIN quillmoth_v_runtime_device AS d ON d.relation_id = l.relation_id)sql";

// A node's placement of an anchor with the node and the anchor it names.
#define QUILLMOTH_NODE_PLACEMENT_JOINS                                                                     \
  "FROM quillmoth_viz_node_anchor AS na\n"                                                                \
  "JOIN quillmoth_viz_node AS n\n"                                                                         \
  "  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id "                  \
  "AND n.view_name = na.view_name\n"                                                                       \
  "JOIN quillmoth_anchor AS a ON a.anchor_id = na.anchor_id AND a.db_idx = na.db_idx AND a.device_id = " \
  "na.device_id\n"

#define QUILLMOTH_NODE_PLACEMENT_COLUMNS                                                                   \
  "na.node_id, n.local_node_id, na.view_name, na.occurrence_idx, na.anchor_order, na.coverage_kind, "     \
  "na.repeat_context, a.anchor_idx"

constexpr const char* kNodeRuntimeCallView =
    "CREATE VIEW IF NOT EXISTS quillmoth_v_node_runtime_call AS\nSELECT " QUILLMOTH_NODE_PLACEMENT_COLUMNS
    ", d.*\n" QUILLMOTH_NODE_PLACEMENT_JOINS
    "JOIN quillmoth_anchor_runtime_relation AS l ON l.anchor_id = na.anchor_id\n"
    "JOIN quillmoth_v_runtime_device AS d ON d.relation_id = l.relation_id";

constexpr const char* kAuxRuntimeCallView = R"sql(CREATE VIEW IF NOT EXISTS quillmoth_v_aux_runtime_call AS
SELECT l.anchor_id, l.aux_event_id, l.aux_order, l.aux_kind, l.aux_dur_us, d.*
FROM quillmoth_aux_link AS l
JOIN quillmoth_device_work AS w ON w.event_id = l.aux_event_id
JOIN quillmoth_v_runtime_device AS d ON d.device_work_id = w.device_work_id)sql";

constexpr const char* kAnchorHostIntervalView =
    "CREATE VIEW IF NOT EXISTS quillmoth_v_anchor_host_interval AS SELECT * FROM quillmoth_anchor_host_interval";

// The twelve columns of a call `c` observed in the interval `i`; the
// thirteenth, its order, is numbered over all of an interval's calls.
std::string observation_columns() {
  return "c.runtime_call_id AS observed_runtime_call_id, c.api_name AS api_name, c.api_type AS api_type, "
         "c.start_ns AS observed_start_ns, c.end_ns AS observed_end_ns, c.dur_us AS observed_dur_us, " +
         host_activity_sql::overlap_columns("i", "c") +
         ", c.process_id AS observed_process_id, c.thread_id AS observed_thread_id, "
         "c.source_table AS observed_source_table, c.source_key AS observed_source_key";
}

// Every interval row with each call observed in it, the calls numbered
// within `partition` (columns of the interval row).
std::string host_activity_view(std::string_view view, std::string_view intervals, std::string_view partition,
                               const host_activity_sql::CallDurationBound& bound) {
  return "CREATE VIEW IF NOT EXISTS " + std::string(view) + " AS\nSELECT o.*, " +
         host_activity_sql::observed_order(partition, "o.observed_start_ns", "o.observed_end_ns",
                                           "o.observed_runtime_call_id") +
         " AS observed_order\nFROM (" +
         host_activity_sql::overlapping_calls({"i", "support_state", "clock_domain"}, intervals,
                                              "i.*, " + observation_columns(), bound) +
         ") AS o";
}

// The host interval that starts at a placement's anchor, with the anchor
// that ends it.
constexpr const char* kNodeHostIntervalView =
    "CREATE VIEW IF NOT EXISTS quillmoth_v_node_host_interval AS\nSELECT " QUILLMOTH_NODE_PLACEMENT_COLUMNS
    ", right_anchor.anchor_idx AS right_anchor_idx, right_anchor.symbol AS right_anchor_symbol, "
    "right_anchor.role AS right_anchor_role, ROUND((h.host_end_ns - h.host_start_ns) / 1000.0, 3) AS "
    "host_interval_us, 'after_anchor_interval' AS placement_semantics, h.*\n" QUILLMOTH_NODE_PLACEMENT_JOINS
    "JOIN quillmoth_v_anchor_host_interval AS h\n"
    "  ON h.left_anchor_id = na.anchor_id AND h.db_idx = na.db_idx AND h.device_id = na.device_id\n"
    "JOIN quillmoth_anchor AS right_anchor\n"
    "  ON right_anchor.anchor_id = h.right_anchor_id AND right_anchor.db_idx = h.db_idx "
    "AND right_anchor.device_id = h.device_id";

// A node's placement sees the calls observed in the anchor's interval, in
// the order numbered there (a node occurrence places an anchor once). The
// interval's activity is computed once and joined by interval id, so a
// filter on the node reaches the placements through their index.
constexpr const char* kNodeHostActivityView =
    "CREATE VIEW IF NOT EXISTS quillmoth_v_node_host_activity AS\nSELECT i.*, a.observed_runtime_call_id, "
    "a.api_name, a.api_type, a.observed_start_ns, a.observed_end_ns, a.observed_dur_us, a.observed_overlap_us, "
    "a.interval_relation, a.observed_process_id, a.observed_thread_id, a.observed_source_table, "
    "a.observed_source_key, a.observed_order\nFROM quillmoth_v_node_host_interval AS i\n"
    "CROSS JOIN quillmoth_v_anchor_host_activity AS a ON a.interval_id = i.interval_id";

#undef QUILLMOTH_NODE_PLACEMENT_JOINS
#undef QUILLMOTH_NODE_PLACEMENT_COLUMNS

}  // namespace

void create_runtime_device_views(sqlite3* db) {
  exec_sidecar_sql(db, kRuntimeDeviceView);
  exec_sidecar_sql(db, kSyncRuntimeCallView);
  exec_sidecar_sql(db, runtime_call_family_view());
  exec_sidecar_sql(db, kAnchorRuntimeCallView);
  exec_sidecar_sql(db, kNodeRuntimeCallView);
  exec_sidecar_sql(db, kAuxRuntimeCallView);
  exec_sidecar_sql(db, kAnchorHostIntervalView);
  host_activity_sql::create_call_time_index(db);
  const host_activity_sql::CallDurationBound bound = host_activity_sql::read_call_duration_bound(db);
  exec_sidecar_sql(db, host_activity_view("quillmoth_v_anchor_host_activity", "quillmoth_v_anchor_host_interval",
                                          "o.interval_id", bound));
  exec_sidecar_sql(db, kNodeHostIntervalView);
  exec_sidecar_sql(db, kNodeHostActivityView);
}

}  // namespace quillmoth
