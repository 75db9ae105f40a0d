#include "pipeline/structure_bubble_tables.hpp"

#include <string>

#include "model/row_id_prefixes.hpp"
#include "pipeline/runtime_device_views.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

namespace {

// One bubble per placement of an anchor in its node's own span ("self")
// with idle time before it, when a host interval ends at that anchor. The
// scan runs over the placements once and reaches the interval and both
// anchors through the (db_idx, device_id, right_anchor_id) and
// (anchor_id, db_idx, device_id) indexes.
constexpr std::string_view kBubbleOccurrenceTableHead = R"sql(CREATE TABLE quillmoth_structure_bubble_occurrence AS
SELECT ')sql";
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

constexpr const char* kBubbleOccurrenceIndexes =
    "CREATE UNIQUE INDEX idx_quillmoth_structure_bubble_id ON quillmoth_structure_bubble_occurrence(bubble_id);"
    "CREATE INDEX idx_quillmoth_structure_bubble_transition ON quillmoth_structure_bubble_occurrence("
    "db_idx, device_id, view_name, structural_position_id, bubble_us DESC);"
    "CREATE INDEX idx_quillmoth_structure_bubble_host_interval ON "
    "quillmoth_structure_bubble_occurrence(host_interval_id)";

constexpr const char* kBubbleOccurrenceView =
    "CREATE VIEW quillmoth_v_structure_bubble_occurrence AS SELECT * FROM quillmoth_structure_bubble_occurrence";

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

constexpr const char* kBubblePositionIndexes =
    "CREATE UNIQUE INDEX idx_quillmoth_structure_bubble_position ON quillmoth_structure_bubble_position("
    "db_idx, device_id, view_name, structural_position_id);"
    "CREATE INDEX idx_quillmoth_structure_bubble_position_hotspot ON quillmoth_structure_bubble_position("
    "total_bubble_us DESC, bubble_occurrence_count DESC);"
    "CREATE INDEX idx_quillmoth_structure_bubble_position_id ON quillmoth_structure_bubble_position("
    "structural_position_id, db_idx, device_id, view_name)";

constexpr const char* kBubblePositionView =
    "CREATE VIEW quillmoth_v_structure_bubble_position AS SELECT * FROM quillmoth_structure_bubble_position";

// The host calls issued while the device sat idle, numbered per bubble. The
// pairs are found and numbered on their keys, then the bubble row is joined
// back by rowid and the call with its family by its unique id.
std::string bubble_runtime_call_view(const host_activity_sql::CallDurationBound& bound) {
  return "CREATE VIEW IF NOT EXISTS quillmoth_v_structure_bubble_runtime_call AS\n"
         "WITH observed AS (SELECT o.bubble_rowid, o.runtime_call_id, " +
         host_activity_sql::observed_order("o.bubble_id", "o.start_ns", "o.end_ns", "o.runtime_call_id") +
         " AS observed_order FROM (" +
         host_activity_sql::overlapping_calls({"bubble", "host_observation_status", "host_clock_domain"},
                                              "quillmoth_structure_bubble_occurrence",
                                              "bubble.rowid AS bubble_rowid, bubble.bubble_id, c.runtime_call_id, "
                                              "c.start_ns, c.end_ns",
                                              bound) +
         ") AS o)\n"
         "SELECT bubble.*, c.runtime_call_id, c.api_name, c.api_type, c.start_ns AS runtime_start_ns, "
         "c.end_ns AS runtime_end_ns, c.dur_us AS runtime_dur_us, " +
         host_activity_sql::overlap_columns("bubble", "c") +
         ", c.process_id, c.thread_id, c.source_table AS runtime_source_table, "
         "c.source_key AS runtime_source_key, n.observed_order AS observed_order, c.api_layer, c.api_family\n"
         "FROM observed AS n\n"
         "JOIN quillmoth_structure_bubble_occurrence AS bubble ON bubble.rowid = n.bubble_rowid\n"
         "JOIN quillmoth_v_runtime_call_family AS c ON c.runtime_call_id = n.runtime_call_id";
}

constexpr const char* kBubbleApiOccurrenceView = R"sql(CREATE VIEW quillmoth_v_structure_bubble_api_occurrence AS
SELECT bubble_id, api_family, COUNT(*) AS call_count, COUNT(DISTINCT api_name) AS distinct_api_name_count,
       ROUND(SUM(runtime_dur_us), 3) AS scheduled_call_us, ROUND(SUM(observed_overlap_us), 3) AS scheduled_overlap_us
FROM quillmoth_v_structure_bubble_runtime_call
WHERE api_layer = 'public'
GROUP BY bubble_id, api_family)sql";

// Per position and public family: how many of its bubbles saw the family
// and how much host time its calls were scheduled for.
constexpr const char* kBubbleApiStatsView = R"sql(CREATE VIEW quillmoth_v_structure_bubble_api_stats AS
WITH bubble_population AS (
  SELECT db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id, right_node_symbol,
         COUNT(*) AS bubble_occurrence_count,
         SUM(CASE WHEN host_observation_status = 'supported_ordered' THEN 1 ELSE 0 END)
           AS host_observable_occurrence_count,
         ROUND(SUM(bubble_us), 3) AS total_bubble_us, ROUND(AVG(bubble_us), 3) AS avg_bubble_us,
         ROUND(MIN(bubble_us), 3) AS min_bubble_us, ROUND(MAX(bubble_us), 3) AS max_bubble_us
  FROM quillmoth_structure_bubble_occurrence
  GROUP BY db_idx, device_id, view_name, structural_position_id, right_node_id, right_local_node_id,
           right_node_symbol),
api_population AS (
  SELECT b.db_idx AS db_idx, b.device_id AS device_id, b.view_name AS view_name,
         b.structural_position_id AS structural_position_id, o.api_family AS api_family,
         COUNT(*) AS presence_count, SUM(o.call_count) AS total_call_count,
         SUM(o.distinct_api_name_count) AS summed_distinct_api_names,
         ROUND(SUM(o.scheduled_call_us), 3) AS total_scheduled_call_us,
         ROUND(SUM(o.scheduled_overlap_us), 3) AS total_scheduled_overlap_us
  FROM quillmoth_v_structure_bubble_api_occurrence AS o
  JOIN quillmoth_structure_bubble_occurrence AS b ON b.bubble_id = o.bubble_id
  GROUP BY b.db_idx, b.device_id, b.view_name, b.structural_position_id, o.api_family)
SELECT bp.*, ap.api_family, ap.presence_count,
       ROUND(ap.presence_count * 1.0 / bp.bubble_occurrence_count, 6) AS presence_fraction_of_all_bubbles,
       ROUND(ap.presence_count * 1.0 / bp.host_observable_occurrence_count, 6)
         AS presence_fraction_of_observable_bubbles,
       ROUND(bp.host_observable_occurrence_count * 1.0 / bp.bubble_occurrence_count, 6) AS host_observation_coverage,
       ap.total_call_count,
       ROUND(ap.total_call_count * 1.0 / bp.bubble_occurrence_count, 3) AS avg_calls_per_bubble,
       ap.summed_distinct_api_names,
       ROUND(ap.total_call_count * 1.0 / bp.host_observable_occurrence_count, 3) AS avg_calls_per_observable_bubble,
       ap.total_scheduled_call_us,
       ROUND(ap.total_scheduled_call_us * 1.0 / bp.bubble_occurrence_count, 3) AS avg_scheduled_call_us_per_bubble,
       ap.total_scheduled_overlap_us,
       ROUND(ap.total_scheduled_overlap_us * 1.0 / bp.bubble_occurrence_count, 3)
         AS avg_scheduled_overlap_us_per_bubble,
       'call durations may overlap; counts and scheduled durations are observations, not device-cause attribution'
         AS interpretation_note
FROM bubble_population AS bp
JOIN api_population AS ap
  ON ap.db_idx = bp.db_idx AND ap.device_id = bp.device_id AND ap.view_name = bp.view_name
 AND ap.structural_position_id = bp.structural_position_id)sql";

// Every position, once per family seen in its bubbles, or once with a note
// when none was.
constexpr const char* kBubbleHostContextView = R"sql(CREATE VIEW quillmoth_v_structure_bubble_host_context AS
SELECT p.*, s.api_family, s.presence_count, s.presence_fraction_of_all_bubbles,
       s.presence_fraction_of_observable_bubbles, s.total_call_count, s.avg_calls_per_bubble,
       s.summed_distinct_api_names, s.avg_calls_per_observable_bubble, s.total_scheduled_call_us,
       s.avg_scheduled_call_us_per_bubble, s.total_scheduled_overlap_us, s.avg_scheduled_overlap_us_per_bubble,
       COALESCE(s.interpretation_note,
                'no compatible host API-family observation; inspect typed host support counts') AS interpretation_note
FROM quillmoth_structure_bubble_position AS p
LEFT JOIN quillmoth_v_structure_bubble_api_stats AS s
  ON s.db_idx = p.db_idx AND s.device_id = p.device_id AND s.view_name = p.view_name
 AND s.structural_position_id = p.structural_position_id)sql";

}  // namespace

void create_structure_bubble_tables(sqlite3* db) {
  exec_sidecar_sql(db,
                   std::string(kBubbleOccurrenceTableHead) + std::string(kBubbleIdPrefix) + kBubbleOccurrenceTableTail);
  exec_sidecar_sql(db, kBubbleOccurrenceIndexes);
  exec_sidecar_sql(db, kBubbleOccurrenceView);
  exec_sidecar_sql(db, kBubblePositionTable);
  exec_sidecar_sql(db, kBubblePositionIndexes);
  exec_sidecar_sql(db, kBubblePositionView);
  host_activity_sql::create_call_time_index(db);
  exec_sidecar_sql(db, bubble_runtime_call_view(host_activity_sql::read_call_duration_bound(db)));
  exec_sidecar_sql(db, kBubbleApiOccurrenceView);
  exec_sidecar_sql(db, kBubbleApiStatsView);
  exec_sidecar_sql(db, kBubbleHostContextView);
}

}  // namespace quillmoth
