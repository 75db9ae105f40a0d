/*
 * Holds three compile-time tables of named SQL read recipes over the augmented database and hands
 * them out read-only. A recipe row carries its query text, descriptive labels and a one-line
 * purpose; parameter rows list the named placeholders each query binds, and coordinate rows list
 * result columns that carry typed identifiers. Both of those tables refer back to a recipe only by
 * its name string, and a coordinate kind one recipe emits equals a parameter kind another takes,
 * so a result row can seed the next query. Host queries clip each call to its window: a 900–1500
 * ns call in a 1000–2000 ns window counts (1500 − 1000) / 1000.0 = 0.5 µs.
 */
#include "augmented/projection_recipes.hpp"

#include <array>

namespace quillmoth {
namespace {

// Orders step by 10 within a recipe; a nullable parameter is tested for NULL
// in the example query before it is compared, so NULL selects all.

constexpr std::array<ProjectionRecipeRow, 15> kRecipes{{
    {"scope_catalog", 105, "structural_node", "candidate_scopes", "folded", "device", "node_cost", "(none)",
     "compatibility: rank legacy structural-node scopes while consumers migrate to hpo_positions",
     "SELECT node_id, parent_node_id, local_node_id, db_idx, device_id, view_name, display_order, path, symbol, "
     "label, node_type, repeat_count, occurrence_count, anchor_count, first_anchor_idx, last_anchor_idx, total_us, "
     "avg_total_us FROM quillmoth_v_tree_node ORDER BY total_us DESC, db_idx, device_id, view_name, display_order;"},
    {"scope_occurrences", 110, "structural_node", "one_or_all_occurrences", "folded", "device", "occurrence_cost",
     ":node_id, :occurrence_idx (NULL selects all)",
     "compatibility: inspect legacy node occurrences while consumers migrate to hpo_occurrences",
     "SELECT node_id, local_node_id, occurrence_idx, repeat_context, start_ns, end_ns, anchor_count, compute_us, "
     "comm_us, idle_us, total_us, self_us, aux_us FROM quillmoth_tree_node_occurrence WHERE node_id = :node_id AND "
     "(:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx) ORDER BY occurrence_idx;"},
    {"scope_hierarchy", 120, "structural_node", "definition", "immediate_children", "device", "node_cost", ":node_id",
     "compatibility: read legacy ordered children while consumers migrate to tree_edge_roles and tree_edges",
     "SELECT parent_node_id, child_node_id, edge_order, local_node_id, label, node_type, repeat_count, "
     "occurrence_count, total_us, avg_total_us FROM quillmoth_v_node_children WHERE parent_node_id = :node_id ORDER "
     "BY edge_order;"},
    {"scope_members", 130, "structural_node", "one_or_all_occurrences", "anchors_and_events", "device", "member_cost",
     ":node_id, :occurrence_idx (NULL selects all)",
     "compatibility: expand legacy node coverage while consumers migrate to hpo_members and exact evidence lenses",
     "SELECT na.node_id, na.occurrence_idx, na.anchor_order, na.coverage_kind, a.anchor_id, a.anchor_idx, a.symbol, "
     "e.event_id, e.stream_id, e.start_ns, e.end_ns, e.dur_us, e.role, e.semantic_role FROM "
     "quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON a.anchor_id = na.anchor_id LEFT JOIN quillmoth_event "
     "e ON e.event_id = a.event_id WHERE na.node_id = :node_id AND (:occurrence_idx IS NULL OR na.occurrence_idx = "
     ":occurrence_idx) ORDER BY na.occurrence_idx, na.anchor_order;"},
    {"position_population", 150, "structural_node", "all_occurrences", "aligned_positions", "device",
     "position_cost_distribution", ":node_id",
     "compatibility: compare anchor-order populations while consumers migrate to contextual equivalent_tree_edges",
     "SELECT na.node_id, na.anchor_order, na.coverage_kind, a.symbol, count(DISTINCT na.occurrence_idx) AS "
     "occurrence_count, avg(na.total_us) AS avg_total_us, min(na.total_us) AS min_total_us, max(na.total_us) AS "
     "max_total_us, avg(na.compute_us) AS avg_compute_us, avg(na.comm_us) AS avg_comm_us, avg(na.idle_us) AS "
     "avg_idle_us, avg(na.aux_us) AS avg_aux_us FROM quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON "
     "a.anchor_id = na.anchor_id WHERE na.node_id = :node_id GROUP BY na.node_id, na.anchor_order, na.coverage_kind, "
     "a.symbol ORDER BY na.anchor_order, a.symbol;"},
    {"position_occurrences", 155, "structural_position", "one_or_all_occurrences", "aligned_position_members", "device",
     "position_occurrence_cost", ":node_id, :anchor_order, :occurrence_idx (NULL selects all)",
     "compatibility: inspect anchor-order occurrences while consumers select child Occurrences from "
     "equivalent_tree_edges",
     "SELECT na.node_id, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.anchor_id, a.symbol, e.event_id, "
     "e.stream_id, e.start_ns, e.end_ns, e.dur_us, na.compute_us, na.comm_us, na.idle_us, na.total_us, na.aux_us "
     "FROM quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON a.anchor_id = na.anchor_id LEFT JOIN "
     "quillmoth_event e ON e.event_id = a.event_id WHERE na.node_id = :node_id AND na.anchor_order = :anchor_order "
     "AND (:occurrence_idx IS NULL OR na.occurrence_idx = :occurrence_idx) ORDER BY na.occurrence_idx;"},
    {"scope_host_windows", 158, "structural_node", "one_or_all_occurrences", "anchor_pair_windows", "device_and_host",
     "typed_host_interval_support", ":node_id, :occurrence_idx (NULL selects all)",
     "compatibility: project legacy node selectors to typed host windows while consumers migrate to "
     "occurrence_host_windows",
     "SELECT node_id, occurrence_idx, anchor_order, coverage_kind, interval_id, left_anchor_id, right_anchor_id, "
     "right_anchor_symbol, support_state, provider, clock_domain, host_start_ns, host_end_ns, host_interval_us, "
     "left_endpoint_count, right_endpoint_count FROM quillmoth_v_node_host_interval WHERE node_id = :node_id AND "
     "(:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx) ORDER BY occurrence_idx, anchor_order;"},
    {"scope_host_context", 160, "structural_node", "one_or_all_occurrences", "anchor_pair_windows", "host",
     "runtime_api_distribution", ":node_id, :occurrence_idx (NULL selects all)",
     "compatibility: compare host API distributions from legacy node selectors while consumers migrate to "
     "occurrence_host_context",
     "WITH selected_interval AS MATERIALIZED (SELECT * FROM quillmoth_v_node_host_interval WHERE node_id = :node_id "
     "AND (:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx)), " QUILLMOTH_RECIPE_CALL_BOUND_CTES
     " SELECT i.node_id, i.occurrence_idx, "
     "i.anchor_order, i.right_anchor_symbol, i.coverage_kind, i.interval_id, i.support_state, i.host_interval_us, "
     "c.api_name, count(c.runtime_call_id) AS observed_calls, COALESCE(ROUND(sum((MIN(c.end_ns, i.host_end_ns) - "
     "MAX(c.start_ns, i.host_start_ns)) / 1000.0), 3), 0.0) AS scheduled_overlap_us FROM selected_interval i LEFT "
     "JOIN quillmoth_runtime_call c ON i.support_state = 'supported_ordered' AND c.db_idx = i.db_idx AND c.provider "
     "= i.provider AND c.clock_domain = i.clock_domain AND c.start_ns < i.host_end_ns AND c.end_ns > i.host_start_ns "
     "AND (i.scope_policy <> 'same_process' OR c.process_id = i.process_id) AND (i.scope_policy <> 'same_thread' OR "
     "(c.process_id = i.process_id AND c.thread_id = i.thread_id))" QUILLMOTH_RECIPE_CALL_NEAR_WINDOW(
         "i", "clock_domain", "c") " GROUP BY i.node_id, i.occurrence_idx, "
     "i.anchor_order, i.right_anchor_symbol, i.coverage_kind, i.interval_id, i.support_state, i.host_interval_us, "
     "c.api_name ORDER BY i.occurrence_idx, i.anchor_order, scheduled_overlap_us DESC;"},
    {"bubble_hotspots", 65, "structural_position", "all_occurrences", "position_summary", "device_and_host",
     "bubble_cost_and_host_support", "(none)",
     "rank recurrent uncovered-device positions while retaining typed host-observation coverage",
     "SELECT structural_position_id, right_local_node_id, right_node_path, right_node_symbol, "
     "bubble_occurrence_count, supported_host_occurrence_count, missing_endpoint_occurrence_count, "
     "nonmonotonic_occurrence_count, other_unsupported_occurrence_count, host_observation_coverage, total_bubble_us, "
     "avg_bubble_us, min_bubble_us, max_bubble_us FROM quillmoth_v_structure_bubble_position ORDER BY "
     "total_bubble_us DESC, bubble_occurrence_count DESC;"},
    {"bubble_host_context", 70, "structural_position", "all_occurrences", "bubble_population", "device_and_host",
     "bubble_and_runtime_api_distribution", ":structural_position_id",
     "compare recurrent uncovered-device cost with supported upstream host API-family observations without assigning "
     "a cause or hiding unsupported-only positions",
     "WITH selected_position AS MATERIALIZED (SELECT * FROM quillmoth_v_structure_bubble_position WHERE "
     "structural_position_id = :structural_position_id), selected_bubble AS MATERIALIZED (SELECT b.* FROM "
     "selected_position p CROSS JOIN quillmoth_v_structure_bubble_occurrence b WHERE p.db_idx = b.db_idx AND "
     "p.device_id = b.device_id AND p.view_name = b.view_name AND p.structural_position_id = "
     "b.structural_position_id), " QUILLMOTH_RECIPE_CALL_BOUND_CTES ", selected_call AS MATERIALIZED (SELECT b.db_idx, b.device_id, b.view_name, "
     "b.structural_position_id, b.bubble_id, c.api_family, (MIN(c.end_ns, b.host_end_ns) - MAX(c.start_ns, "
     "b.host_start_ns)) / 1000.0 AS overlap_us FROM selected_bubble b CROSS JOIN quillmoth_v_runtime_call_family c "
     "WHERE b.host_observation_status = 'supported_ordered' AND c.db_idx = b.db_idx AND c.provider = b.provider AND "
     "c.clock_domain = b.host_clock_domain AND c.start_ns < b.host_end_ns AND c.end_ns > b.host_start_ns AND "
     "(b.scope_policy <> 'same_process' OR c.process_id = b.process_id) AND (b.scope_policy <> 'same_thread' OR "
     "(c.process_id = b.process_id AND c.thread_id = b.thread_id))" QUILLMOTH_RECIPE_CALL_NEAR_WINDOW(
         "b", "host_clock_domain", "c") " AND c.api_layer = 'public'), api_occurrence AS "
     "(SELECT db_idx, device_id, view_name, structural_position_id, bubble_id, api_family, COUNT(*) AS call_count, "
     "SUM(overlap_us) AS overlap_us FROM selected_call GROUP BY db_idx, device_id, view_name, "
     "structural_position_id, bubble_id, api_family), api_stats AS (SELECT db_idx, device_id, view_name, "
     "structural_position_id, api_family, COUNT(*) AS presence_count, SUM(call_count) AS total_call_count, "
     "SUM(overlap_us) AS total_overlap_us FROM api_occurrence GROUP BY db_idx, device_id, view_name, "
     "structural_position_id, api_family) SELECT p.structural_position_id, p.bubble_occurrence_count, "
     "p.supported_host_occurrence_count, p.missing_endpoint_occurrence_count, p.nonmonotonic_occurrence_count, "
     "p.host_observation_coverage, p.total_bubble_us, p.avg_bubble_us, s.api_family, s.presence_count, "
     "ROUND(s.total_call_count * 1.0 / NULLIF(p.supported_host_occurrence_count, 0), 3) AS "
     "avg_calls_per_observable_bubble, ROUND(s.total_overlap_us / p.bubble_occurrence_count, 3) AS "
     "avg_scheduled_overlap_us_per_bubble FROM selected_position p LEFT JOIN api_stats s ON s.db_idx = p.db_idx AND "
     "s.device_id = p.device_id AND s.view_name = p.view_name AND s.structural_position_id = "
     "p.structural_position_id ORDER BY p.total_bubble_us DESC, s.api_family;"},
    {"host_window_calls", 75, "host_interval", "one_interval", "literal_runtime_calls", "host",
     "runtime_call_observations", ":interval_id",
     "expand one typed host interval to literal observed runtime calls with an indexed query-time join; no global "
     "interval/call relation is materialized, and an unsupported or empty interval remains a row",
     "WITH selected_interval AS MATERIALIZED (SELECT * FROM quillmoth_v_anchor_host_interval WHERE interval_id = "
     ":interval_id) SELECT i.interval_id, i.support_state, i.provider, i.clock_domain, i.host_start_ns, "
     "i.host_end_ns, c.runtime_call_id, c.api_name, c.api_type, c.start_ns AS observed_start_ns, c.end_ns AS "
     "observed_end_ns, c.dur_us AS observed_dur_us, ROUND((MIN(c.end_ns, i.host_end_ns) - MAX(c.start_ns, "
     "i.host_start_ns)) / 1000.0, 3) AS observed_overlap_us, CASE WHEN c.runtime_call_id IS NULL THEN NULL WHEN "
     "c.start_ns >= i.host_start_ns AND c.end_ns <= i.host_end_ns THEN 'contained' ELSE 'boundary_overlap' END AS "
     "interval_relation, CASE WHEN c.runtime_call_id IS NULL THEN NULL ELSE ROW_NUMBER() OVER (ORDER BY c.start_ns, "
     "c.end_ns, c.runtime_call_id) - 1 END AS observed_order FROM selected_interval i LEFT JOIN "
     "quillmoth_runtime_call c ON i.support_state = 'supported_ordered' AND c.db_idx = i.db_idx AND c.provider = "
     "i.provider AND c.clock_domain = i.clock_domain AND c.start_ns < i.host_end_ns AND c.end_ns > i.host_start_ns "
     "AND (i.scope_policy <> 'same_process' OR c.process_id = i.process_id) AND (i.scope_policy <> 'same_thread' OR "
     "(c.process_id = i.process_id AND c.thread_id = i.thread_id)) ORDER BY observed_order;"},
    {"runtime_call_audit", 78, "runtime_call", "one_call", "source_rows", "profiler_evidence", "raw_observation",
     ":runtime_call_id", "audit a projected host runtime call through its embedded profiler source locator",
     "SELECT * FROM quillmoth_v_runtime_call_source_locator WHERE runtime_call_id = :runtime_call_id;"},
    {"device_window_events", 80, "bounded_device_window", "one_window", "events", "device", "event_duration",
     ":db_idx, :device_id, :start_ns, :end_ns",
     "inspect normalized events overlapping a user-selected device window without promoting that window to a "
     "recovered pattern",
     "SELECT event_id, db_idx, device_id, step_idx, symbol, role, semantic_role, stream_id, start_ns, end_ns, "
     "dur_us, source_table, source_key FROM quillmoth_event WHERE db_idx = :db_idx AND device_id = :device_id AND "
     "start_ns < :end_ns AND end_ns > :start_ns ORDER BY start_ns, end_ns, stream_id, event_id;"},
    {"event_reconciliation_audit", 85, "normalized_event", "one_event", "reconciliation_members", "device",
     "identity_contribution", ":event_id",
     "inspect whether an event stayed independent or contributed timing, symbol, or cost to one canonical structural "
     "anchor",
     "SELECT * FROM quillmoth_v_event_reconciliation WHERE event_id = :event_id OR canonical_event_id = :event_id OR "
     "envelope_event_id = :event_id ORDER BY decision_id, member_order;"},
    {"event_audit", 90, "normalized_event", "one_event", "source_rows", "profiler_evidence", "raw_observation",
     ":event_id", "audit any projected event through its embedded profiler source locator",
     "SELECT * FROM quillmoth_v_event_source_locator WHERE event_id = :event_id ORDER BY source_ordinal;"},
}};

// One row per named placeholder: recipe name, order within the recipe, the placeholder name as its
// SQL writes it after the colon, SQL type, a 0/1 flag set only on occurrence_idx rows, the
// coordinate kind, and the table or view and column the value is drawn from. The 22 rows cover 13
// recipes; scope_catalog and bubble_hotspots, whose parameter text is "(none)", have none. The
// flag lines up with the "IS NULL OR" guards, while a NULL bound to a 0-flagged node_id matches no
// row, since = NULL is never true. Fewer initializers than the declared size still compile and
// leave value-initialized rows at the end.
constexpr std::array<ProjectionParameterRow, 22> kParameters{{
    {"scope_occurrences", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"scope_occurrences", 20, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_occurrence", "occurrence_idx", "NULL selects all occurrences; a value selects one execution"},
    {"scope_hierarchy", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"scope_members", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"scope_members", 20, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_occurrence", "occurrence_idx", "NULL selects all occurrences; a value selects one execution"},
    {"position_population", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope whose ordered positions are aligned"},
    {"position_occurrences", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"position_occurrences", 20, "anchor_order", "INTEGER", 0, "structural_anchor_order", "quillmoth_tree_node_anchor",
     "anchor_order", "selected aligned position inside the scope"},
    {"position_occurrences", 30, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_anchor", "occurrence_idx",
     "NULL selects the position population; a value selects one member"},
    {"scope_host_windows", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"scope_host_windows", 20, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_occurrence", "occurrence_idx", "NULL selects all occurrences; a value selects one execution"},
    {"scope_host_context", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope"},
    {"scope_host_context", 20, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_occurrence", "occurrence_idx", "NULL selects all occurrences; a value selects one execution"},
    {"bubble_host_context", 10, "structural_position_id", "TEXT", 0, "structural_position_id",
     "quillmoth_v_structure_bubble_position", "structural_position_id", "selected recurrent bubble position"},
    {"host_window_calls", 10, "interval_id", "TEXT", 0, "host_interval_id", "quillmoth_v_anchor_host_interval",
     "interval_id", "selected typed host interval"},
    {"runtime_call_audit", 10, "runtime_call_id", "TEXT", 0, "runtime_call_id", "quillmoth_runtime_call",
     "runtime_call_id", "selected observed host runtime call"},
    {"device_window_events", 10, "db_idx", "INTEGER", 0, "database_index", "quillmoth_event", "db_idx",
     "source database coordinate"},
    {"device_window_events", 20, "device_id", "INTEGER", 0, "device_id", "quillmoth_event", "device_id",
     "device coordinate"},
    {"device_window_events", 30, "start_ns", "INTEGER", 0, "time_start_ns", "quillmoth_event", "start_ns",
     "inclusive window start"},
    {"device_window_events", 40, "end_ns", "INTEGER", 0, "time_end_ns", "quillmoth_event", "end_ns",
     "exclusive window end"},
    {"event_reconciliation_audit", 10, "event_id", "TEXT", 0, "normalized_event_id", "quillmoth_event", "event_id",
     "selected normalized event"},
    {"event_audit", 10, "event_id", "TEXT", 0, "normalized_event_id", "quillmoth_event", "event_id",
     "selected normalized event"},
}};

// One row per identifier-bearing result column: recipe name, order, column name as the query
// outputs it, coordinate kind and description; each of the 15 recipes has at least one row.
// Matching kinds chain recipes: scope_host_windows emits interval_id as host_interval_id, which
// host_window_calls takes as :interval_id, and its runtime_call_id output feeds
// runtime_call_audit. In scope_members and position_occurrences event_id comes through a LEFT
// JOIN, so it is NULL for an anchor without an event. As window bounds, [100, 200) keeps an event
// at 150–250 but drops 200–300 and 50–100.
constexpr std::array<ProjectionCoordinateRow, 45> kCoordinates{{
    {"scope_catalog", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_catalog", 20, "db_idx", "database_index", "source database coordinate"},
    {"scope_catalog", 30, "device_id", "device_id", "device coordinate"},
    {"scope_catalog", 40, "view_name", "structural_view_name", "structural projection identity"},
    {"scope_catalog", 50, "parent_node_id", "structural_node_id",
     "immediate parent reusable as another structural scope"},
    {"scope_occurrences", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_occurrences", 20, "occurrence_idx", "structural_occurrence_index", "selected realized occurrence"},
    {"scope_hierarchy", 10, "parent_node_id", "structural_node_id", "current folded scope"},
    {"scope_hierarchy", 20, "child_node_id", "structural_node_id", "ordered child usable as a new scope"},
    {"scope_members", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_members", 20, "occurrence_idx", "structural_occurrence_index", "selected realized occurrence"},
    {"scope_members", 30, "anchor_order", "structural_anchor_order", "ordered position inside the selected scope"},
    {"scope_members", 40, "anchor_id", "anchor_id", "selected structural anchor"},
    {"scope_members", 50, "event_id", "normalized_event_id", "normalized event available for source audit"},
    {"position_population", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"position_population", 20, "anchor_order", "structural_anchor_order", "aligned position inside the scope"},
    {"position_occurrences", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"position_occurrences", 20, "occurrence_idx", "structural_occurrence_index", "selected position occurrence"},
    {"position_occurrences", 30, "anchor_order", "structural_anchor_order", "aligned position inside the scope"},
    {"position_occurrences", 40, "anchor_id", "anchor_id", "selected structural anchor"},
    {"position_occurrences", 50, "event_id", "normalized_event_id", "normalized event available for source audit"},
    {"scope_host_windows", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_host_windows", 20, "occurrence_idx", "structural_occurrence_index", "selected realized occurrence"},
    {"scope_host_windows", 30, "anchor_order", "structural_anchor_order", "device position delimiting the window"},
    {"scope_host_windows", 40, "interval_id", "host_interval_id", "typed host interval available for call drill-down"},
    {"scope_host_windows", 50, "left_anchor_id", "anchor_id", "left device endpoint"},
    {"scope_host_windows", 60, "right_anchor_id", "anchor_id", "right device endpoint"},
    {"scope_host_context", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_host_context", 20, "occurrence_idx", "structural_occurrence_index", "selected realized occurrence"},
    {"scope_host_context", 30, "anchor_order", "structural_anchor_order", "device position delimiting the window"},
    {"scope_host_context", 40, "interval_id", "host_interval_id",
     "typed host interval available for literal-call drill-down"},
    {"bubble_hotspots", 10, "structural_position_id", "structural_position_id", "recurrent bubble position"},
    {"bubble_host_context", 10, "structural_position_id", "structural_position_id",
     "selected recurrent bubble position"},
    {"host_window_calls", 10, "interval_id", "host_interval_id", "selected typed host interval"},
    {"host_window_calls", 20, "runtime_call_id", "runtime_call_id", "observed runtime call available for source audit"},
    {"runtime_call_audit", 10, "runtime_call_id", "runtime_call_id", "selected observed host runtime call"},
    {"device_window_events", 10, "event_id", "normalized_event_id", "normalized event available for source audit"},
    {"device_window_events", 20, "db_idx", "database_index", "source database coordinate"},
    {"device_window_events", 30, "device_id", "device_id", "device coordinate"},
    {"device_window_events", 40, "start_ns", "time_start_ns", "event start usable as a bounded window start"},
    {"device_window_events", 50, "end_ns", "time_end_ns", "event end usable as a bounded window end"},
    {"event_reconciliation_audit", 10, "event_id", "normalized_event_id", "observed reconciliation member"},
    {"event_reconciliation_audit", 20, "canonical_event_id", "normalized_event_id",
     "canonical event when reconciliation is supported"},
    {"event_reconciliation_audit", 30, "envelope_event_id", "normalized_event_id",
     "timing-envelope event when present"},
    {"event_audit", 10, "event_id", "normalized_event_id", "selected normalized event"},
}};

}  // namespace

// Each accessor converts its std::array to a span without copying; the span views static storage
// and stays valid for the whole program. Rows come back in array order, which in kRecipes is not
// the order of each row's second value (105 to 160 first, then 65 to 90), so a caller wanting that
// order has to sort.
std::span<const ProjectionRecipeRow> base_projection_recipes() { return kRecipes; }
// Parameter rows are grouped by recipe in the same sequence as kRecipes, stepping 10, 20, 30
// inside each group; a caller collecting one recipe's parameters filters on the name string, since
// that is the only link the rows hold.
std::span<const ProjectionParameterRow> base_projection_parameters() { return kParameters; }
// Coordinate rows use the same grouping and the same name-string link, so renaming a recipe means
// changing its name in all three tables; a mismatch leaves parameter or coordinate rows that
// belong to no recipe, and nothing here detects it.
std::span<const ProjectionCoordinateRow> base_projection_coordinates() { return kCoordinates; }

}  // namespace quillmoth
