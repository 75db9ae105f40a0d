/*
 * Builds the structure-bubble tables and the views over them, in a fixed order, on the caller's
 * connection. The occurrence table is made first from the node-anchor, anchor, host-interval and
 * node tables. The position summary is then aggregated from that table, so the two CREATE TABLE
 * statements must run in this order. A time index over runtime calls is created next, and a
 * call-duration bound is read from the data. Together they shape the SQL that finds the calls
 * overlapping each bubble's host interval; that SQL is spliced into one registered view, and the
 * other views of the group are rendered as they stand.
 */
#include "pipeline/structure_bubble_tables.hpp"

#include <string>

#include "model/row_id_prefixes.hpp"
#include "pipeline/runtime_device_views.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

namespace {

// One bubble per placement of an anchor in its node's own span ("self")
// with idle time before it, when a host interval ends at that anchor. The
// scan runs over the placements once and reaches the interval and both
// anchors through the (db_idx, device_id, right_anchor_id) and
// (anchor_id, db_idx, device_id) indexes.
constexpr std::string_view kBubbleOccurrenceTableHead = R"sql(CREATE TABLE quillmoth_structure_bubble_occurrence AS
SELECT ')sql";
// The head ends inside an open string literal, so the id prefix spliced between head and tail
// becomes the start of bubble_id, followed by the right anchor id. adjacent_anchor_gap_us clamps a
// negative gap to zero: a left end of 5000 ns with a right start of 4200 ns gives 0.0, and a right
// start of 7500 ns gives 2.5. bubble_fraction_of_transition is 0 whenever total_us is not
// positive; idle 3.0 of total 12.0 gives 0.25. host_interval_us stays NULL unless the interval is
// supported_ordered. An idle_us of 0.0004 rounds to 0.000 and yields no bubble.
constexpr const char* kBubbleOccurrenceTableTail = R"sql(' || right_anchor.anchor_id AS bubble_id,
       right_na.db_idx AS db_idx, right_na.device_id AS device_id, right_na.view_name AS view_name,
       right_node.node_id AS right_node_id, right_node.local_node_id AS right_local_node_id,
       right_node.path AS right_node_path, right_node.kind AS right_node_kind, right_node.symbol AS right_node_symbol,
       right_na.occurrence_idx AS right_occurrence_idx, right_na.repeat_context AS repeat_context,
       right_node.node_id AS structural_position_id,
       left_anchor.anchor_id AS left_anchor_id, left_anchor.anchor_idx AS left_anchor_idx,
       left_anchor.symbol AS left_anchor_symbol, left_anchor.role AS left_anchor_role,
       left_anchor.start_ns AS left_anchor_start_ns, left_anchor.end_ns AS left_anchor_end_ns,
       right_anchor.anchor_id AS right_anchor_id, right_anchor.anchor_idx AS right_anchor_idx,
       right_anchor.symbol AS right_anchor_symbol, right_anchor.role AS right_anchor_role,
       right_anchor.start_ns AS right_anchor_start_ns, right_anchor.end_ns AS right_anchor_end_ns,
       ROUND(MAX(right_anchor.start_ns - left_anchor.end_ns, 0) / 1000.0, 3) AS adjacent_anchor_gap_us,
       ROUND(right_na.idle_us, 3) AS bubble_us,
       ROUND(right_na.compute_us, 3) AS transition_compute_us, ROUND(right_na.comm_us, 3) AS transition_comm_us,
       ROUND(right_na.total_us, 3) AS transition_total_us, right_na.aux_events AS transition_aux_events,
       ROUND(right_na.aux_us, 3) AS transition_aux_us,
       ROUND(CASE WHEN right_na.total_us <= 0.0 THEN 0.0 ELSE right_na.idle_us / right_na.total_us END, 6)
         AS bubble_fraction_of_transition,
       host.interval_id AS host_interval_id, host.provider AS provider, host.clock_domain AS host_clock_domain,
       host.scope_policy AS scope_policy, host.process_id AS process_id, host.thread_id AS thread_id,
       host.support_state AS host_observation_status, host.host_start_ns AS host_start_ns,
       host.host_end_ns AS host_end_ns,
       CASE WHEN host.support_state = 'supported_ordered'
            THEN ROUND((host.host_end_ns - host.host_start_ns) / 1000.0, 3) END AS host_interval_us,
       'upstream_between_correlated_anchor_endpoints' AS api_association_semantics
FROM quillmoth_viz_node_anchor AS right_na
CROSS JOIN quillmoth_anchor AS right_anchor
CROSS JOIN quillmoth_anchor_host_interval AS host
CROSS JOIN quillmoth_anchor AS left_anchor
JOIN quillmoth_viz_node AS right_node
  ON right_node.node_id = right_na.node_id AND right_node.db_idx = right_na.db_idx
 AND right_node.device_id = right_na.device_id AND right_node.view_name = right_na.view_name
WHERE right_na.coverage_kind = 'self' AND ROUND(right_na.idle_us, 3) > 0.0
  AND right_anchor.anchor_id = right_na.anchor_id AND right_anchor.db_idx = right_na.db_idx
  AND right_anchor.device_id = right_na.device_id
  AND host.db_idx = right_na.db_idx AND host.device_id = right_na.device_id
  AND host.right_anchor_id = right_anchor.anchor_id
  AND left_anchor.anchor_id = host.left_anchor_id AND left_anchor.db_idx = host.db_idx
  AND left_anchor.device_id = host.device_id)sql";

// The counts by host support state tell why a position's bubbles could or
// could not be set beside host calls. The bubbles are read in table order
// and sorted once: walking them through the transition index would fetch
// every row at random.
constexpr const char* kBubblePositionTable = R"sql(CREATE TABLE quillmoth_structure_bubble_position AS
SELECT db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id, right_node_path,
       right_node_kind, right_node_symbol,
       COUNT(*) AS bubble_occurrence_count,
       SUM(CASE WHEN host_observation_status = 'supported_ordered' THEN 1 ELSE 0 END)
         AS supported_host_occurrence_count,
       SUM(CASE WHEN host_observation_status = 'missing_endpoint' THEN 1 ELSE 0 END)
         AS missing_endpoint_occurrence_count,
       SUM(CASE WHEN host_observation_status = 'nonmonotonic_host_order' THEN 1 ELSE 0 END)
         AS nonmonotonic_occurrence_count,
       SUM(CASE WHEN host_observation_status IN ('supported_ordered', 'missing_endpoint', 'nonmonotonic_host_order')
                THEN 0 ELSE 1 END) AS other_unsupported_occurrence_count,
       ROUND(SUM(bubble_us), 3) AS total_bubble_us, ROUND(AVG(bubble_us), 3) AS avg_bubble_us,
       ROUND(MIN(bubble_us), 3) AS min_bubble_us, ROUND(MAX(bubble_us), 3) AS max_bubble_us,
       ROUND(SUM(CASE WHEN host_observation_status = 'supported_ordered' THEN 1 ELSE 0 END) * 1.0 / COUNT(*), 6)
         AS host_observation_coverage
FROM quillmoth_structure_bubble_occurrence NOT INDEXED
GROUP BY db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id, right_node_path,
         right_node_kind, right_node_symbol)sql";

// The calls of quillmoth_runtime_call observed in each bubble's host
// interval, by their keys.
std::string bubble_observed_calls(const host_activity_sql::CallDurationBound& bound) {
  // The bubble table is read under the alias "bubble", and its host status and clock-domain column
  // names are passed to the shared overlap builder. Each result row pairs the bubble's rowid and
  // id with the id and time span of a call aliased "c".
  return host_activity_sql::overlapping_calls({"bubble", "host_observation_status", "host_clock_domain"},
                                              "quillmoth_structure_bubble_occurrence",
                                              "bubble.rowid AS bubble_rowid, bubble.bubble_id, c.runtime_call_id, "
                                              "c.start_ns, c.end_ns",
                                              bound);
}

}  // namespace

// Builds both tables with plain statements and then renders the registered bubble views in group
// order. Any statement failure throws with kSidecarExecError, and the caller's transaction
// discards the partial work.
void create_structure_bubble_tables(sqlite3* db) {
  // The prefix must go between the head and the tail so that it lands inside the quoted literal
  // and not as bare SQL.
  exec_sqlite(db,
                   std::string(kBubbleOccurrenceTableHead) + std::string(kBubbleIdPrefix) + kBubbleOccurrenceTableTail, kSidecarExecError);
  // Reads the occurrence table just created, so it cannot run before the statement above.
  exec_sqlite(db, kBubblePositionTable, kSidecarExecError);
  // Made before the call-runtime view is rendered, because that view's overlap join runs against
  // quillmoth_runtime_call by time.
  host_activity_sql::create_call_time_index(db);
  // The bound is read from the rows present now, so the rendered view text reflects the calls that
  // exist when the view is made.
  const std::string observed_calls = bubble_observed_calls(host_activity_sql::read_call_duration_bound(db));
  // Both fragments are built once and used only by the one view that takes parameters.
  const std::string overlap_columns = host_activity_sql::overlap_columns("bubble", "c");
  // Objects are created in the group's registered order, so a view that reads another of the group
  // must come after it.
  for (const SqlObject* object : sql_object_group(SqlObjectGroup::structure_bubble_views)) {
    // Only this view has placeholders; it gets the overlapping-call query and the overlap columns
    // of the bubble and call aliases.
    if (object->name == "quillmoth_v_structure_bubble_runtime_call") {
      exec_sqlite(db, render_sql_object(*object, {{"observed_calls", observed_calls},
                                                        {"overlap_columns", overlap_columns}}), kSidecarExecError);
    } else {
      // Every other view of the group is rendered without substitutions.
      exec_sqlite(db, render_sql_object(*object), kSidecarExecError);
    }
  }
}

}  // namespace quillmoth
