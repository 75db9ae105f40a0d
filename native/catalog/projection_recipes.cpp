/*
 * Holds three constant tables that describe ready-made catalog queries, and hands each out as a
 * read-only span. A recipe row names a query, says what scope, population, resolution and cost
 * lens it covers, and carries example SQL over the quillmoth_ tables and views. Parameter rows
 * list each :name placeholder a recipe's SQL binds, with its SQLite type, whether NULL is allowed,
 * and the relation and column that supply valid values. Coordinate rows list the result columns
 * whose values can be passed on. The tables share no state beyond the projection_name text that
 * links a parameter or coordinate row to its recipe, so the accessors may be called in any order.
 */
#include "catalog/projection_recipes.hpp"

#include <array>

namespace quillmoth {
namespace {

// Orders step by 10 within a recipe; a nullable parameter is tested for NULL
// in the example query before it is compared, so NULL selects all.

constexpr std::array<ProjectionRecipeRow, 15> kRecipes{{
    {.projection_name = "scope_catalog", .display_order = 105, .scope_kind = "structural_node",
     .population_mode = "candidate_scopes", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "node_cost", .selector_parameters = "(none)",
     .purpose = "compatibility: rank legacy structural-node scopes while consumers migrate to hpo_positions",
     .example_sql =
     "SELECT node_id, parent_node_id, local_node_id, db_idx, device_id, view_name, display_order, path, symbol, "
     "label, node_type, repeat_count, occurrence_count, anchor_count, first_anchor_idx, last_anchor_idx, total_us, "
     "avg_total_us FROM quillmoth_v_tree_node ORDER BY total_us DESC, db_idx, device_id, view_name, display_order;"},
    {.projection_name = "scope_occurrences", .display_order = 110, .scope_kind = "structural_node",
     .population_mode = "one_or_all_occurrences", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "occurrence_cost", .selector_parameters = ":node_id, :occurrence_idx (NULL selects all)",
     .purpose = "compatibility: inspect legacy node occurrences while consumers migrate to hpo_occurrences",
     .example_sql =
     "SELECT node_id, local_node_id, occurrence_idx, repeat_context, start_ns, end_ns, anchor_count, compute_us, "
     "comm_us, idle_us, total_us, self_us, aux_us FROM quillmoth_tree_node_occurrence WHERE node_id = :node_id AND "
     "(:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx) ORDER BY occurrence_idx;"},
    {.projection_name = "scope_hierarchy", .display_order = 120, .scope_kind = "structural_node",
     .population_mode = "definition", .resolution = "immediate_children", .observation_domain = "device",
     .measure_lens = "node_cost", .selector_parameters = ":node_id",
     .purpose = "compatibility: read legacy ordered children while consumers migrate to tree_edge_roles and tree_edges",
     .example_sql = "SELECT parent_node_id, child_node_id, edge_order, local_node_id, label, node_type, repeat_count, "
     "occurrence_count, total_us, avg_total_us FROM quillmoth_v_node_children WHERE parent_node_id = :node_id ORDER "
     "BY edge_order;"},
    {.projection_name = "scope_members", .display_order = 130, .scope_kind = "structural_node",
     .population_mode = "one_or_all_occurrences", .resolution = "anchors_and_events", .observation_domain = "device",
     .measure_lens = "member_cost", .selector_parameters = ":node_id, :occurrence_idx (NULL selects all)", .purpose =
     "compatibility: expand legacy node coverage while consumers migrate to hpo_members and exact evidence lenses",
     .example_sql =
     "SELECT na.node_id, na.occurrence_idx, na.anchor_order, na.coverage_kind, a.anchor_id, a.anchor_idx, a.symbol, "
     "e.event_id, e.stream_id, e.start_ns, e.end_ns, e.dur_us, e.role, e.semantic_role FROM "
     "quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON a.anchor_id = na.anchor_id LEFT JOIN quillmoth_event "
     "e ON e.event_id = a.event_id WHERE na.node_id = :node_id AND (:occurrence_idx IS NULL OR na.occurrence_idx = "
     ":occurrence_idx) ORDER BY na.occurrence_idx, na.anchor_order;"},
    {.projection_name = "position_population", .display_order = 150, .scope_kind = "structural_node",
     .population_mode = "all_occurrences", .resolution = "aligned_positions", .observation_domain = "device",
     .measure_lens = "position_cost_distribution", .selector_parameters = ":node_id", .purpose =
     "compatibility: compare anchor-order populations while consumers migrate to contextual equivalent_tree_edges",
     .example_sql =
     "SELECT na.node_id, na.anchor_order, na.coverage_kind, a.symbol, count(DISTINCT na.occurrence_idx) AS "
     "occurrence_count, avg(na.total_us) AS avg_total_us, min(na.total_us) AS min_total_us, max(na.total_us) AS "
     "max_total_us, avg(na.compute_us) AS avg_compute_us, avg(na.comm_us) AS avg_comm_us, avg(na.idle_us) AS "
     "avg_idle_us, avg(na.aux_us) AS avg_aux_us FROM quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON "
     "a.anchor_id = na.anchor_id WHERE na.node_id = :node_id GROUP BY na.node_id, na.anchor_order, na.coverage_kind, "
     "a.symbol ORDER BY na.anchor_order, a.symbol;"},
    {.projection_name = "position_occurrences", .display_order = 155, .scope_kind = "structural_position",
     .population_mode = "one_or_all_occurrences", .resolution = "aligned_position_members",
     .observation_domain = "device", .measure_lens = "position_occurrence_cost",
     .selector_parameters = ":node_id, :anchor_order, :occurrence_idx (NULL selects all)",
     .purpose = "compatibility: inspect anchor-order occurrences while consumers select child Occurrences from "
     "equivalent_tree_edges", .example_sql =
     "SELECT na.node_id, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.anchor_id, a.symbol, e.event_id, "
     "e.stream_id, e.start_ns, e.end_ns, e.dur_us, na.compute_us, na.comm_us, na.idle_us, na.total_us, na.aux_us "
     "FROM quillmoth_tree_node_anchor na JOIN quillmoth_anchor a ON a.anchor_id = na.anchor_id LEFT JOIN "
     "quillmoth_event e ON e.event_id = a.event_id WHERE na.node_id = :node_id AND na.anchor_order = :anchor_order "
     "AND (:occurrence_idx IS NULL OR na.occurrence_idx = :occurrence_idx) ORDER BY na.occurrence_idx;"},
    {.projection_name = "scope_host_windows", .display_order = 158, .scope_kind = "structural_node",
     .population_mode = "one_or_all_occurrences", .resolution = "anchor_pair_windows",
     .observation_domain = "device_and_host", .measure_lens = "typed_host_interval_support",
     .selector_parameters = ":node_id, :occurrence_idx (NULL selects all)",
     .purpose = "compatibility: project legacy node selectors to typed host windows while consumers migrate to "
     "occurrence_host_windows", .example_sql =
     "SELECT node_id, occurrence_idx, anchor_order, coverage_kind, interval_id, left_anchor_id, right_anchor_id, "
     "right_anchor_symbol, support_state, provider, clock_domain, host_start_ns, host_end_ns, host_interval_us, "
     "left_endpoint_count, right_endpoint_count FROM quillmoth_v_node_host_interval WHERE node_id = :node_id AND "
     "(:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx) ORDER BY occurrence_idx, anchor_order;"},
    {.projection_name = "scope_host_context", .display_order = 160, .scope_kind = "structural_node",
     .population_mode = "one_or_all_occurrences", .resolution = "anchor_pair_windows", .observation_domain = "host",
     .measure_lens = "runtime_api_distribution", .selector_parameters = ":node_id, :occurrence_idx (NULL selects all)",
     .purpose = "compatibility: compare host API distributions from legacy node selectors while consumers migrate to "
     "occurrence_host_context", .example_sql =
     "WITH selected_interval AS MATERIALIZED (SELECT * FROM quillmoth_v_node_host_interval WHERE node_id = :node_id "
     "AND (:occurrence_idx IS NULL OR occurrence_idx = :occurrence_idx)) SELECT i.node_id, i.occurrence_idx, "
     "i.anchor_order, i.right_anchor_symbol, i.coverage_kind, i.interval_id, i.support_state, i.host_interval_us, "
     "c.api_name, count(c.runtime_call_id) AS observed_calls, COALESCE(ROUND(sum((MIN(c.end_ns, i.host_end_ns) - "
     "MAX(c.start_ns, i.host_start_ns)) / 1000.0), 3), 0.0) AS scheduled_overlap_us FROM selected_interval i LEFT "
     "JOIN quillmoth_runtime_call c ON i.support_state = 'supported_ordered' AND c.db_idx = i.db_idx AND c.provider "
     "= i.provider AND c.clock_domain = i.clock_domain AND c.start_ns < i.host_end_ns AND c.end_ns > i.host_start_ns "
     "AND (i.scope_policy <> 'same_process' OR c.process_id = i.process_id) AND (i.scope_policy <> 'same_thread' OR "
     "(c.process_id = i.process_id AND c.thread_id = i.thread_id)) GROUP BY i.node_id, i.occurrence_idx, "
     "i.anchor_order, i.right_anchor_symbol, i.coverage_kind, i.interval_id, i.support_state, i.host_interval_us, "
     "c.api_name ORDER BY i.occurrence_idx, i.anchor_order, scheduled_overlap_us DESC;"},
    {.projection_name = "bubble_hotspots", .display_order = 65, .scope_kind = "structural_position",
     .population_mode = "all_occurrences", .resolution = "position_summary", .observation_domain = "device_and_host",
     .measure_lens = "bubble_cost_and_host_support", .selector_parameters = "(none)",
     .purpose = "rank recurrent uncovered-device positions while retaining typed host-observation coverage",
     .example_sql = "SELECT structural_position_id, right_local_node_id, right_node_path, right_node_symbol, "
     "bubble_occurrence_count, supported_host_occurrence_count, missing_endpoint_occurrence_count, "
     "nonmonotonic_occurrence_count, other_unsupported_occurrence_count, host_observation_coverage, total_bubble_us, "
     "avg_bubble_us, min_bubble_us, max_bubble_us FROM quillmoth_v_structure_bubble_position ORDER BY "
     "total_bubble_us DESC, bubble_occurrence_count DESC;"},
    {.projection_name = "bubble_host_context", .display_order = 70, .scope_kind = "structural_position",
     .population_mode = "all_occurrences", .resolution = "bubble_population", .observation_domain = "device_and_host",
     .measure_lens = "bubble_and_runtime_api_distribution", .selector_parameters = ":structural_position_id", .purpose =
     "compare recurrent uncovered-device cost with supported upstream host API-family observations without assigning "
     "a cause or hiding unsupported-only positions", .example_sql =
     "WITH selected_position AS MATERIALIZED (SELECT * FROM quillmoth_v_structure_bubble_position WHERE "
     "structural_position_id = :structural_position_id), selected_bubble AS MATERIALIZED (SELECT b.* FROM "
     "selected_position p CROSS JOIN quillmoth_v_structure_bubble_occurrence b WHERE p.db_idx = b.db_idx AND "
     "p.device_id = b.device_id AND p.view_name = b.view_name AND p.structural_position_id = "
     "b.structural_position_id), selected_call AS MATERIALIZED (SELECT b.db_idx, b.device_id, b.view_name, "
     "b.structural_position_id, b.bubble_id, c.api_family, (MIN(c.end_ns, b.host_end_ns) - MAX(c.start_ns, "
     "b.host_start_ns)) / 1000.0 AS overlap_us FROM selected_bubble b CROSS JOIN quillmoth_v_runtime_call_family c "
     "WHERE b.host_observation_status = 'supported_ordered' AND c.db_idx = b.db_idx AND c.provider = b.provider AND "
     "c.clock_domain = b.host_clock_domain AND c.start_ns < b.host_end_ns AND c.end_ns > b.host_start_ns AND "
     "(b.scope_policy <> 'same_process' OR c.process_id = b.process_id) AND (b.scope_policy <> 'same_thread' OR "
     "(c.process_id = b.process_id AND c.thread_id = b.thread_id)) AND c.api_layer = 'public'), api_occurrence AS "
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
    {.projection_name = "host_window_calls", .display_order = 75, .scope_kind = "host_interval",
     .population_mode = "one_interval", .resolution = "literal_runtime_calls", .observation_domain = "host",
     .measure_lens = "runtime_call_observations", .selector_parameters = ":interval_id", .purpose =
     "expand one typed host interval to literal observed runtime calls with an indexed query-time join; no global "
     "interval/call relation is materialized, and an unsupported or empty interval remains a row", .example_sql =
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
    {.projection_name = "runtime_call_audit", .display_order = 78, .scope_kind = "runtime_call",
     .population_mode = "one_call", .resolution = "source_rows", .observation_domain = "profiler_evidence",
     .measure_lens = "raw_observation", .selector_parameters = ":runtime_call_id",
     .purpose = "audit a projected host runtime call through its embedded profiler source locator",
     .example_sql = "SELECT * FROM quillmoth_v_runtime_call_source_locator WHERE runtime_call_id = :runtime_call_id;"},
    {.projection_name = "device_window_events", .display_order = 80, .scope_kind = "bounded_device_window",
     .population_mode = "one_window", .resolution = "events", .observation_domain = "device",
     .measure_lens = "event_duration", .selector_parameters = ":db_idx, :device_id, :start_ns, :end_ns", .purpose =
     "inspect normalized events overlapping a user-selected device window without promoting that window to a "
     "recovered pattern", .example_sql =
     "SELECT event_id, db_idx, device_id, step_idx, symbol, role, semantic_role, stream_id, start_ns, end_ns, "
     "dur_us, source_table, source_key FROM quillmoth_event WHERE db_idx = :db_idx AND device_id = :device_id AND "
     "start_ns < :end_ns AND end_ns > :start_ns ORDER BY start_ns, end_ns, stream_id, event_id;"},
    {.projection_name = "event_reconciliation_audit", .display_order = 85, .scope_kind = "normalized_event",
     .population_mode = "one_event", .resolution = "reconciliation_members", .observation_domain = "device",
     .measure_lens = "identity_contribution", .selector_parameters = ":event_id", .purpose =
     "inspect whether an event stayed independent or contributed timing, symbol, or cost to one canonical structural "
     "anchor", .example_sql =
     "SELECT * FROM quillmoth_v_event_reconciliation WHERE event_id = :event_id OR canonical_event_id = :event_id OR "
     "envelope_event_id = :event_id ORDER BY decision_id, member_order;"},
    {.projection_name = "event_audit", .display_order = 90, .scope_kind = "normalized_event",
     .population_mode = "one_event", .resolution = "source_rows", .observation_domain = "profiler_evidence",
     .measure_lens = "raw_observation", .selector_parameters = ":event_id",
     .purpose = "audit any projected event through its embedded profiler source locator", .example_sql =
     "SELECT * FROM quillmoth_v_event_source_locator WHERE event_id = :event_id ORDER BY source_ordinal;"},
}};

// One row per named placeholder, grouped by recipe. scope_catalog and bubble_hotspots have
// selector_parameters "(none)" and so have no rows here. is_nullable is 1 only for the
// occurrence_idx rows, the same placeholders the SQL wraps as "(:occurrence_idx IS NULL OR ...)".
// A non-nullable parameter bound to NULL makes its plain equality test unknown, so no rows match.
// The device_window_events window bounds feed an overlap test, start_ns < :end_ns AND end_ns >
// :start_ns. For a window of 100 to 200, an event from 150 to 250 is kept. An event from 200 to
// 300 is dropped, since 200 < 200 fails. The std::array size must equal the initializer count:
// extra rows fail to compile, and missing ones become value-initialized trailing rows.
constexpr std::array<ProjectionParameterRow, 22> kParameters{{
    {.projection_name = "scope_occurrences", .parameter_order = 10, .parameter_name = "node_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "structural_node_id", .selection_relation = "quillmoth_v_tree_node",
     .selection_column = "node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_occurrences", .parameter_order = 20, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_occurrence", .selection_column = "occurrence_idx",
     .purpose = "NULL selects all occurrences; a value selects one execution"},
    {.projection_name = "scope_hierarchy", .parameter_order = 10, .parameter_name = "node_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "structural_node_id", .selection_relation = "quillmoth_v_tree_node",
     .selection_column = "node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_members", .parameter_order = 10, .parameter_name = "node_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "structural_node_id", .selection_relation = "quillmoth_v_tree_node",
     .selection_column = "node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_members", .parameter_order = 20, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_occurrence", .selection_column = "occurrence_idx",
     .purpose = "NULL selects all occurrences; a value selects one execution"},
    {.projection_name = "position_population", .parameter_order = 10, .parameter_name = "node_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "structural_node_id",
     .selection_relation = "quillmoth_v_tree_node", .selection_column = "node_id",
     .purpose = "selected structural scope whose ordered positions are aligned"},
    {.projection_name = "position_occurrences", .parameter_order = 10, .parameter_name = "node_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "structural_node_id",
     .selection_relation = "quillmoth_v_tree_node", .selection_column = "node_id",
     .purpose = "selected structural scope"},
    {.projection_name = "position_occurrences", .parameter_order = 20, .parameter_name = "anchor_order",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "structural_anchor_order",
     .selection_relation = "quillmoth_tree_node_anchor", .selection_column = "anchor_order",
     .purpose = "selected aligned position inside the scope"},
    {.projection_name = "position_occurrences", .parameter_order = 30, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_anchor", .selection_column = "occurrence_idx",
     .purpose = "NULL selects the position population; a value selects one member"},
    {.projection_name = "scope_host_windows", .parameter_order = 10, .parameter_name = "node_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "structural_node_id", .selection_relation = "quillmoth_v_tree_node",
     .selection_column = "node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_host_windows", .parameter_order = 20, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_occurrence", .selection_column = "occurrence_idx",
     .purpose = "NULL selects all occurrences; a value selects one execution"},
    {.projection_name = "scope_host_context", .parameter_order = 10, .parameter_name = "node_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "structural_node_id", .selection_relation = "quillmoth_v_tree_node",
     .selection_column = "node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_host_context", .parameter_order = 20, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_occurrence", .selection_column = "occurrence_idx",
     .purpose = "NULL selects all occurrences; a value selects one execution"},
    {.projection_name = "bubble_host_context", .parameter_order = 10, .parameter_name = "structural_position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "structural_position_id",
     .selection_relation = "quillmoth_v_structure_bubble_position", .selection_column = "structural_position_id",
     .purpose = "selected recurrent bubble position"},
    {.projection_name = "host_window_calls", .parameter_order = 10, .parameter_name = "interval_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "host_interval_id",
     .selection_relation = "quillmoth_v_anchor_host_interval", .selection_column = "interval_id",
     .purpose = "selected typed host interval"},
    {.projection_name = "runtime_call_audit", .parameter_order = 10, .parameter_name = "runtime_call_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "runtime_call_id",
     .selection_relation = "quillmoth_runtime_call", .selection_column = "runtime_call_id",
     .purpose = "selected observed host runtime call"},
    {.projection_name = "device_window_events", .parameter_order = 10, .parameter_name = "db_idx",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "database_index",
     .selection_relation = "quillmoth_event", .selection_column = "db_idx", .purpose = "source database coordinate"},
    {.projection_name = "device_window_events", .parameter_order = 20, .parameter_name = "device_id",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "device_id",
     .selection_relation = "quillmoth_event", .selection_column = "device_id", .purpose = "device coordinate"},
    {.projection_name = "device_window_events", .parameter_order = 30, .parameter_name = "start_ns",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "time_start_ns",
     .selection_relation = "quillmoth_event", .selection_column = "start_ns", .purpose = "inclusive window start"},
    {.projection_name = "device_window_events", .parameter_order = 40, .parameter_name = "end_ns",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "time_end_ns",
     .selection_relation = "quillmoth_event", .selection_column = "end_ns", .purpose = "exclusive window end"},
    {.projection_name = "event_reconciliation_audit", .parameter_order = 10, .parameter_name = "event_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "normalized_event_id",
     .selection_relation = "quillmoth_event", .selection_column = "event_id", .purpose = "selected normalized event"},
    {.projection_name = "event_audit", .parameter_order = 10, .parameter_name = "event_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "normalized_event_id", .selection_relation = "quillmoth_event",
     .selection_column = "event_id", .purpose = "selected normalized event"},
}};

// Every recipe has at least one coordinate row. The coordinate_kind values use the same vocabulary
// as the parameter rows, so a result column can feed a parameter of the same kind in another
// recipe. For example, scope_members returns event_id as normalized_event_id, which event_audit
// and event_reconciliation_audit accept as :event_id. scope_host_windows returns interval_id as
// host_interval_id, which host_window_calls takes as :interval_id. Where a recipe's SQL lists its
// columns, result_column names the output column after any table alias, so "a.anchor_id" appears
// here as anchor_id. Renaming a column in example_sql therefore needs the matching row here
// changed too.
constexpr std::array<ProjectionCoordinateRow, 45> kCoordinates{{
    {.projection_name = "scope_catalog", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_catalog", .coordinate_order = 20, .result_column = "db_idx",
     .coordinate_kind = "database_index", .purpose = "source database coordinate"},
    {.projection_name = "scope_catalog", .coordinate_order = 30, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "scope_catalog", .coordinate_order = 40, .result_column = "view_name",
     .coordinate_kind = "structural_view_name", .purpose = "structural projection identity"},
    {.projection_name = "scope_catalog", .coordinate_order = 50, .result_column = "parent_node_id",
     .coordinate_kind = "structural_node_id", .purpose = "immediate parent reusable as another structural scope"},
    {.projection_name = "scope_occurrences", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_occurrences", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected realized occurrence"},
    {.projection_name = "scope_hierarchy", .coordinate_order = 10, .result_column = "parent_node_id",
     .coordinate_kind = "structural_node_id", .purpose = "current folded scope"},
    {.projection_name = "scope_hierarchy", .coordinate_order = 20, .result_column = "child_node_id",
     .coordinate_kind = "structural_node_id", .purpose = "ordered child usable as a new scope"},
    {.projection_name = "scope_members", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_members", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected realized occurrence"},
    {.projection_name = "scope_members", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "ordered position inside the selected scope"},
    {.projection_name = "scope_members", .coordinate_order = 40, .result_column = "anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "selected structural anchor"},
    {.projection_name = "scope_members", .coordinate_order = 50, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized event available for source audit"},
    {.projection_name = "position_population", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "position_population", .coordinate_order = 20, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "aligned position inside the scope"},
    {.projection_name = "position_occurrences", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "position_occurrences", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected position occurrence"},
    {.projection_name = "position_occurrences", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "aligned position inside the scope"},
    {.projection_name = "position_occurrences", .coordinate_order = 40, .result_column = "anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "selected structural anchor"},
    {.projection_name = "position_occurrences", .coordinate_order = 50, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized event available for source audit"},
    {.projection_name = "scope_host_windows", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_host_windows", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected realized occurrence"},
    {.projection_name = "scope_host_windows", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "device position delimiting the window"},
    {.projection_name = "scope_host_windows", .coordinate_order = 40, .result_column = "interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "typed host interval available for call drill-down"},
    {.projection_name = "scope_host_windows", .coordinate_order = 50, .result_column = "left_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "left device endpoint"},
    {.projection_name = "scope_host_windows", .coordinate_order = 60, .result_column = "right_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "right device endpoint"},
    {.projection_name = "scope_host_context", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_host_context", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected realized occurrence"},
    {.projection_name = "scope_host_context", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "device position delimiting the window"},
    {.projection_name = "scope_host_context", .coordinate_order = 40, .result_column = "interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "typed host interval available for literal-call drill-down"},
    {.projection_name = "bubble_hotspots", .coordinate_order = 10, .result_column = "structural_position_id",
     .coordinate_kind = "structural_position_id", .purpose = "recurrent bubble position"},
    {.projection_name = "bubble_host_context", .coordinate_order = 10, .result_column = "structural_position_id",
     .coordinate_kind = "structural_position_id", .purpose = "selected recurrent bubble position"},
    {.projection_name = "host_window_calls", .coordinate_order = 10, .result_column = "interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "selected typed host interval"},
    {.projection_name = "host_window_calls", .coordinate_order = 20, .result_column = "runtime_call_id",
     .coordinate_kind = "runtime_call_id", .purpose = "observed runtime call available for source audit"},
    {.projection_name = "runtime_call_audit", .coordinate_order = 10, .result_column = "runtime_call_id",
     .coordinate_kind = "runtime_call_id", .purpose = "selected observed host runtime call"},
    {.projection_name = "device_window_events", .coordinate_order = 10, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized event available for source audit"},
    {.projection_name = "device_window_events", .coordinate_order = 20, .result_column = "db_idx",
     .coordinate_kind = "database_index", .purpose = "source database coordinate"},
    {.projection_name = "device_window_events", .coordinate_order = 30, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "device_window_events", .coordinate_order = 40, .result_column = "start_ns",
     .coordinate_kind = "time_start_ns", .purpose = "event start usable as a bounded window start"},
    {.projection_name = "device_window_events", .coordinate_order = 50, .result_column = "end_ns",
     .coordinate_kind = "time_end_ns", .purpose = "event end usable as a bounded window end"},
    {.projection_name = "event_reconciliation_audit", .coordinate_order = 10, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "observed reconciliation member"},
    {.projection_name = "event_reconciliation_audit", .coordinate_order = 20, .result_column = "canonical_event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "canonical event when reconciliation is supported"},
    {.projection_name = "event_reconciliation_audit", .coordinate_order = 30, .result_column = "envelope_event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "timing-envelope event when present"},
    {.projection_name = "event_audit", .coordinate_order = 10, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "selected normalized event"},
}};

}  // namespace

// Returns the rows in table order, not display_order order. bubble_hotspots (65) and the other
// rows below 105 come after scope_host_context (160), so a caller that shows recipes in order must
// sort by display_order. The array has static storage duration, so the span stays valid for the
// whole run and no rows are copied.
std::span<const ProjectionRecipeRow> base_projection_recipes() { return kRecipes; }
// Rows run recipe by recipe and, within a recipe, by parameter_order. A caller pairs them with
// recipes by matching projection_name text, since no index links the tables.
std::span<const ProjectionParameterRow> base_projection_parameters() { return kParameters; }
// Like the parameter span, this is grouped by recipe and ordered by coordinate_order within each.
// Lookups join on projection_name, and a recipe's coordinates are looked up by that name rather
// than by position.
std::span<const ProjectionCoordinateRow> base_projection_coordinates() { return kCoordinates; }

}  // namespace quillmoth
