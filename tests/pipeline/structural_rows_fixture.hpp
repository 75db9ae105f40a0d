/*
 * Builds INSERT texts for runtime calls, anchors, viz nodes, node-anchor placements and host
 * intervals. Each text ends in ";\n", so callers can concatenate several and pass the whole string
 * to write_structural_sidecar. Fixture structs carry defaults, so a test sets only the fields it
 * cares about. write_structural_sidecar creates every compatibility table first, then runs all
 * inserts in one exec call on the opened sidecar.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/graph_replay_views.hpp"
#include "pipeline/output_tables.hpp"
#include "pipeline/semantic_tree_views.hpp"
#include "pipeline/structural_views.hpp"
#include "schema/sidecar_connection.hpp"

// INSERT texts of the few columns the structural views read, for small
// sidecars written by hand. Texts given as `sql` are SQL literals ('x' or
// NULL); other texts are quoted here. Rows are on database 0, device 0, view
// 'tree' unless a RowPlace puts them elsewhere.
namespace quillmoth::testing {

// Wraps text in single quotes as it stands, so callers pass texts that hold no single quote.
inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The database, device and view a row belongs to.
struct RowPlace {
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::string view_name = "tree";
};

// "db_idx, device_id" of `place`, as INSERT values.
inline std::string place_values(const RowPlace& place) {
  // For db 1 and device 0 this gives "1, 0". The view name is left out because the anchor and
  // interval inserts have no view column; the callers that need it quote it themselves.
  return std::to_string(place.db_idx) + ", " + std::to_string(place.device_id);
}

// name_sql, process_sql and thread_sql go into the SQL verbatim; by default api_name is NULL and
// the call runs on process 'p1', thread 't1'.
struct CallFixture {
  std::string id;
  std::string name_sql = "NULL";
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::string process_sql = "'p1'";
  std::string thread_sql = "'t1'";
  std::string provider = "cuda";
  std::string clock_domain = "host";
};

// db_idx is fixed at 0 and source_key repeats the id. dur_us is (end_ns - start_ns) / 1000 printed
// by std::to_string, so 1000 to 3500 ns gives 2.500000.
inline std::string insert_call(const CallFixture& c) {
  return "INSERT INTO quillmoth_runtime_call (runtime_call_id, db_idx, provider, clock_domain, source_table, "
         "source_key, start_ns, end_ns, dur_us, api_name, process_id, thread_id, match_policy) VALUES (" +
         quoted(c.id) + ", 0, " + quoted(c.provider) + ", " + quoted(c.clock_domain) + ", 'CUPTI_API', " +
         quoted(c.id) + ", " + std::to_string(c.start_ns) + ", " + std::to_string(c.end_ns) + ", " +
         std::to_string(static_cast<double>(c.end_ns - c.start_ns) / 1000.0) + ", " + c.name_sql + ", " +
         c.process_sql + ", " + c.thread_sql + ", 'correlation');\n";
}

// Derives event_id as "ev-" plus the id and symbol as "k-" plus the id, with step_idx 0 and role
// 'compute'.
inline std::string insert_anchor(const std::string& id, std::int64_t idx, std::int64_t start_ns, std::int64_t end_ns,
                                 const RowPlace& place = {}) {
  return "INSERT INTO quillmoth_anchor (anchor_id, db_idx, device_id, anchor_idx, event_id, step_idx, symbol, role, "
         "start_ns, end_ns) VALUES (" + quoted(id) + ", " + place_values(place) + ", " + std::to_string(idx) + ", " +
         quoted("ev-" + id) + ", 0, " + quoted("k-" + id) + ", 'compute', " + std::to_string(start_ns) + ", " +
         std::to_string(end_ns) + ");\n";
}

// node_id is "node-" plus local_id, the same form insert_placement builds, and path is "/" plus
// local_id.
inline std::string insert_node(const std::string& local_id, const std::string& symbol = "k",
                               const RowPlace& place = {}) {
  return "INSERT INTO quillmoth_viz_node (node_id, db_idx, device_id, view_name, local_node_id, path, kind, symbol) "
         "VALUES (" + quoted("node-" + local_id) + ", " + place_values(place) + ", " + quoted(place.view_name) + ", " +
         quoted(local_id) + ", " + quoted("/" + local_id) + ", 'atom', " + quoted(symbol) + ");\n";
}

// Placement of one anchor on one node; node holds the local id, which insert_placement prefixes
// with "node-".
struct PlacementFixture {
  std::string node;  // local node id
  std::string anchor;
  std::int64_t occurrence = 0;
  double idle_us = 0.0;
  double total_us = 0.0;
  std::string coverage = "self";
  RowPlace place;
};

// compute_us is derived as total_us minus idle_us, so total 10 and idle 4 give 6.000000; comm,
// self and aux values are 0.0, anchor_order is 0 and repeat_context is NULL.
inline std::string insert_placement(const PlacementFixture& p) {
  return "INSERT INTO quillmoth_viz_node_anchor (node_id, anchor_id, db_idx, device_id, view_name, occurrence_idx, "
         "anchor_order, coverage_kind, repeat_context, compute_us, comm_us, idle_us, total_us, self_us, aux_events, "
         "aux_us) VALUES (" + quoted("node-" + p.node) + ", " + quoted(p.anchor) + ", " + place_values(p.place) + ", " +
         quoted(p.place.view_name) + ", " + std::to_string(p.occurrence) + ", 0, " + quoted(p.coverage) + ", NULL, " +
         std::to_string(p.total_us - p.idle_us) + ", 0.0, " + std::to_string(p.idle_us) + ", " +
         std::to_string(p.total_us) + ", 0.0, 0.0, 0.0);\n";
}

struct IntervalFixture {
  std::string id;
  std::string left_anchor;
  std::string right_anchor;
  std::int64_t host_start_ns = 0;
  std::int64_t host_end_ns = 0;
  std::string scope_policy = "same_process";
  std::string support_state = "supported_ordered";
  std::string process_sql = "'p1'";
  std::string thread_sql = "'t1'";
  RowPlace place;
};

// Endpoint counts are fixed at 1 with provider 'cuda' and clock domain 'host'; process_sql and
// thread_sql are SQL literals placed verbatim.
inline std::string insert_interval(const IntervalFixture& i) {
  return "INSERT INTO quillmoth_anchor_host_interval (interval_id, db_idx, device_id, left_anchor_id, "
         "right_anchor_id, left_endpoint_count, right_endpoint_count, provider, clock_domain, host_start_ns, "
         "host_end_ns, scope_policy, process_id, thread_id, support_state) VALUES (" + quoted(i.id) + ", " +
         place_values(i.place) + ", " + quoted(i.left_anchor) + ", " + quoted(i.right_anchor) +
         ", 1, 1, 'cuda', 'host', " + std::to_string(i.host_start_ns) + ", " + std::to_string(i.host_end_ns) + ", " +
         quoted(i.scope_policy) + ", " + i.process_sql + ", " + i.thread_sql + ", " + quoted(i.support_state) +
         ");\n";
}

// A sidecar at `path` with every table and the rows of `inserts`.
inline void write_structural_sidecar(const std::string& path, const std::string& inserts) {
  // Creates the tables before the connection runs the inserts, so every INSERT has a table to
  // target.
  ensure_all_compatibility_tables(path);
  const OutputConnection db = open_compatibility_sidecar(path);
  exec_sqlite(db.handle(), inserts, kSidecarExecError);
}

}  // namespace quillmoth::testing
