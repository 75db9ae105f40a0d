/*
 * Builds and runs the SQL for the runtime-device views. host_activity_sql joins host intervals
 * with runtime calls. read_call_duration_bound reads the longest calls, and overlapping_calls uses
 * that bound to limit an indexed scan to calls starting close enough to overlap, adding a UNION
 * ALL branch for the long calls that start earlier. The API layer and family columns are CASE
 * expressions generated from a prefix list and an ordered word table. create_runtime_device_views
 * creates the call-time index, reads the bound, then renders each view of its group, filling
 * substitutions for two of them.
 */
#include "pipeline/runtime_device_views.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pipeline/compatibility_indexes.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace host_activity_sql {

// The interval must be supported_ordered and share db_idx, provider and clock domain with the
// call. The call must overlap strictly, with start < host_end and end > host_start. For example, a
// call from 100 to 200 ns does not match an interval starting at 200. Any scope policy other than
// the two named adds no scope condition.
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
  // The overlap is in microseconds, rounded to three places. For example, a call from 100 to 2600
  // ns against an interval from 1000 to 5000 ns gives (2600−1000)/1000 = 1.6 and boundary_overlap,
  // since it starts before the interval.
  return "ROUND((MIN(" + c + ".end_ns, " + i + ".host_end_ns) - MAX(" + c + ".start_ns, " + i +
         ".host_start_ns)) / 1000.0, 3) AS observed_overlap_us, CASE WHEN " + c + ".start_ns >= " + i +
         ".host_start_ns AND " + c + ".end_ns <= " + i +
         ".host_end_ns THEN 'contained' ELSE 'boundary_overlap' END AS interval_relation";
}

CallDurationBound read_call_duration_bound(sqlite3* db) {
  // One more row than kLongCallLimit is read, in descending duration, so the last row read bounds
  // every unread call.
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
  // With no calls, the bound is returned as default-constructed.
  if (calls.empty()) return bound;
  // The shortest call read bounds every call not read; the calls read that
  // last longer are the long ones, at most kLongCallLimit.
  bound.short_call_ns = calls.back().dur_ns;
  std::map<std::int64_t, std::int64_t> latest_end_by_start;
  for (const Call& call : calls) {
    if (call.dur_ns <= bound.short_call_ns) continue;
    // Long calls sharing a start keep only the latest end, so each start appears once, in
    // ascending order.
    const auto [entry, added] = latest_end_by_start.try_emplace(call.start_ns, call.end_ns);
    if (!added) entry->second = std::max(entry->second, call.end_ns);
  }
  for (const auto& [start, end] : latest_end_by_start) bound.long_calls.push_back({start, end});
  return bound;
}

void create_call_time_index(sqlite3* db) {
  for (const CompatibilityIndex& index : compatibility_indexes()) {
    // Only the index named kCallTimeIndex is created from the compatibility list.
    if (index.name == kCallTimeIndex) exec_sqlite(db, render_create_index(index), kSidecarExecError);
  }
}

std::string overlapping_calls(const HostIntervalColumns& interval, std::string_view intervals,
                              std::string_view columns, const CallDurationBound& bound) {
  const std::string i(interval.interval);
  // A call outside long_calls lasts at most short_call_ns, so to end after host_start it must
  // start after host_start − short_call_ns. For example, with host_start 1000 and a bound of 300,
  // only starts from 700 onward need scanning.
  const std::string earliest_short_start = i + ".host_start_ns - " + std::to_string(bound.short_call_ns);
  const std::string head = "SELECT " + std::string(columns) + " FROM " + std::string(intervals) + " AS " + i;
  // INDEXED BY makes preparation fail if the index is missing, which is why create_call_time_index
  // runs before these views are made.
  const std::string calls = " CROSS JOIN quillmoth_runtime_call AS c INDEXED BY " + std::string(kCallTimeIndex);
  std::string sql = head + calls + " ON " + call_in_interval(interval, "c") +
                    " AND c.start_ns >= " + earliest_short_start;
  // Without long calls, the time-bounded branch alone covers every call.
  if (bound.long_calls.empty()) return sql;
  sql += " UNION ALL " + head + " CROSS JOIN (VALUES ";
  bool first = true;
  for (const LongCall& call : bound.long_calls) {
    if (!first) sql += ", ";
    first = false;
    sql += "(" + std::to_string(call.start_ns) + ", " + std::to_string(call.end_ns) + ")";
  }
  // VALUES rows name their columns column1 (start) and column2 (end). This branch takes only
  // starts before earliest_short_start, which the first branch excludes, so the two branches never
  // return the same call for one interval.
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
  // The order decides ties. For example, "cudastreamwaitevent" is a wait even though it mentions
  // an event, and "cudagraphlaunch" matches graph_launch before launch or graph.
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
  // GLOB is case-sensitive, but the name is already lower-cased, so "cudaMalloc" becomes public.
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
  // Each word is a LIKE substring test. CASE takes the first WHEN that matches in table order and
  // falls back to 'other'.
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

// The twelve columns of a call `c` observed in the interval `i`; the
// thirteenth, its order, is numbered over all of an interval's calls.
std::string observation_columns() {
  return "c.runtime_call_id AS observed_runtime_call_id, c.api_name AS api_name, c.api_type AS api_type, "
         "c.start_ns AS observed_start_ns, c.end_ns AS observed_end_ns, c.dur_us AS observed_dur_us, " +
         host_activity_sql::overlap_columns("i", "c") +
         ", c.process_id AS observed_process_id, c.thread_id AS observed_thread_id, "
         "c.source_table AS observed_source_table, c.source_key AS observed_source_key";
}

// The calls observed in each row of `intervals`, with the interval's columns
// and the call's observation columns.
std::string observed_calls(std::string_view intervals, const host_activity_sql::CallDurationBound& bound) {
  // The interval is aliased i with its support_state and clock_domain columns, and i.* puts every
  // interval column ahead of the observation columns.
  return host_activity_sql::overlapping_calls({"i", "support_state", "clock_domain"}, intervals,
                                              "i.*, " + observation_columns(), bound);
}

}  // namespace

void create_runtime_device_views(sqlite3* db) {
  // The index must exist before any view names it. The bound is read once, and its long-call
  // values are written literally into the view text, so they reflect the calls present when the
  // view is created.
  host_activity_sql::create_call_time_index(db);
  const host_activity_sql::CallDurationBound bound = host_activity_sql::read_call_duration_bound(db);
  const std::string api_layer = api_layer_column();
  const std::string api_family = api_family_column();
  for (const SqlObject* view : sql_object_group(SqlObjectGroup::runtime_device_views)) {
    // Only the call-family view and the anchor host-activity view take substitutions; every other
    // view of the group is rendered as it is.
    if (view->name == "quillmoth_v_runtime_call_family") {
      exec_sqlite(db, render_sql_object(*view, {{"api_layer", api_layer}, {"api_family", api_family}}), kSidecarExecError);
    } else if (view->name == "quillmoth_v_anchor_host_activity") {
      const std::string calls = observed_calls("quillmoth_v_anchor_host_interval", bound);
      exec_sqlite(db, render_sql_object(*view, {{"observed_calls", calls}}), kSidecarExecError);
    } else {
      exec_sqlite(db, render_sql_object(*view), kSidecarExecError);
    }
  }
}

}  // namespace quillmoth
