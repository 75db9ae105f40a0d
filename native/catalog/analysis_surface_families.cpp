/*
 * Holds three fixed families of catalog rows: HPO, replay and replay body. Each family is a set of
 * analysis surfaces, projection recipes, recipe parameters and recipe result coordinates, kept in
 * constexpr arrays. A public writer per family wraps its four arrays in a LiteralRowFamily and
 * passes it to insert_literal_rows. That function inserts surfaces, then recipes, then parameters,
 * then coordinates on the caller's connection, so the rows land in whatever transaction the caller
 * has open. Recipes tie to their parameters and coordinates through projection_name, and a result
 * coordinate meets a parameter through a shared coordinate_kind.
 */
#include "catalog/analysis_surface_families.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "catalog/analysis_surfaces.hpp"
#include "catalog/projection_recipes.hpp"
#include "schema/augmented_sql.hpp"

namespace quillmoth {
namespace {

// Each family is a fixed body of rows, written the same way for every input,
// also when the relations it names hold no rows (a run without replays still
// lists the replay recipes). Surfaces carry their own example query.

// Positions and Occurrences of the execution tree, their edges, edge roles
// and bubbles, host windows, and the Positions found inside replay bodies.
constexpr std::array<BaseAnalysisSurface, 9> kHpoSurfaces{{
    {.surface_name = "hierarchical_position", .relation_name = "quillmoth_v_position",
     .row_grain = "one reusable hierarchical Position definition",
     .purpose = "select a stable structural coordinate at any refinement depth", .filter = "", .order = "",
     .limit_200 = false, .example_sql = "SELECT * FROM quillmoth_v_position ORDER BY db_idx, tree_id, preorder_idx;"},
    {.surface_name = "position_refinement", .relation_name = "quillmoth_position_refinement",
     .row_grain = "one locally ordered child Position slot",
     .purpose = "expand a composite Position without confusing slot order with measured member order", .filter = "",
     .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_position_refinement ORDER BY db_idx, tree_id, parent_position_id, slot_ordinal;"},
    {.surface_name = "position_occurrence", .relation_name = "quillmoth_v_position_occurrence",
     .row_grain = "one measured Occurrence of one Position",
     .purpose = "select one or compare all realizations while retaining rooted Position and Occurrence paths",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_position_occurrence ORDER BY db_idx, tree_id, position_id, occurrence_idx;"},
    {.surface_name = "position_direct_member", .relation_name = "quillmoth_v_position_member",
     .row_grain = "one direct measured member of one Position Occurrence", .purpose =
     "expand a realization to child Occurrences or terminal event evidence without using transitive coverage",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_position_member ORDER BY db_idx, tree_id, parent_occurrence_id, slot_ordinal, "
     "member_order;"},
    {.surface_name = "execution_tree_edge", .relation_name = "quillmoth_v_tree_edge",
     .row_grain = "one concrete ordered parent-to-child Occurrence edge",
     .purpose = "read realized tree order without exposing storage slot and member axes", .filter = "", .order = "",
     .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_tree_edge ORDER BY db_idx, tree_id, parent_occurrence_id, edge_order;"},
    {.surface_name = "execution_tree_edge_role", .relation_name = "quillmoth_v_tree_edge_role",
     .row_grain = "one contextual structural equivalence class of tree edges",
     .purpose = "discover the only edge populations that are valid to aggregate", .filter = "", .order = "",
     .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_tree_edge_role ORDER BY db_idx, tree_id, parent_tree_path, first_edge_order;"},
    {.surface_name = "execution_tree_edge_cost", .relation_name = "quillmoth_v_tree_edge_cost",
     .row_grain = "one concrete tree edge with its child Occurrence cost lenses",
     .purpose = "compare equivalent edges while retaining exact child Occurrence coordinates", .filter = "",
     .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_tree_edge_cost ORDER BY db_idx, tree_id, parent_occurrence_idx, edge_order;"},
    {.surface_name = "replay_hierarchical_position", .relation_name = "quillmoth_v_replay_body_position_definition",
     .row_grain = "one reusable hierarchical Position in a replay-body domain",
     .purpose = "query recursive replay structure without promoting grammar patterns to analytical entities",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_position_definition ORDER BY domain_id, display_depth, position_id;"},
    {.surface_name = "replay_position_direct_member", .relation_name = "quillmoth_v_replay_body_position_direct_member",
     .row_grain = "one direct child Occurrence or terminal replay Position",
     .purpose = "drill through replay hierarchy while preserving exact aggregate and source coordinates", .filter = "",
     .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_position_direct_member ORDER BY domain_id, parent_occurrence_id, "
     "slot_ordinal, member_order;"},
}};

// Fifteen recipes over the execution tree and replay-body Positions. Every :name in an example_sql
// has a kHpoParameters row under the same projection_name; hpo_positions, marked "(none)", has
// none. edge_role_bubble_summary left-joins the edges of one role to their positive bubbles, so
// count(e.edge_id) counts every edge while count(b.bubble_id) counts only matches. For example, 8
// edges with 3 bubbles give 3 positive, 5 without, and a fraction of 0.375. Host coverage returns
// 0.0 when there are no bubbles, and total_bubble_us falls back to 0.0, while avg, min and max
// stay NULL.
constexpr std::array<ProjectionRecipeRow, 15> kHpoRecipes{{
    {.projection_name = "hpo_positions", .display_order = 6, .scope_kind = "hierarchical_position",
     .population_mode = "candidate_scopes", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "position_cost", .selector_parameters = "(none)",
     .purpose = "select a reusable Position at any structural depth",
     .example_sql = "SELECT * FROM quillmoth_v_position ORDER BY total_us DESC, db_idx, tree_id, preorder_idx;"},
    {.projection_name = "hpo_refinements", .display_order = 7, .scope_kind = "hierarchical_position",
     .population_mode = "definition", .resolution = "immediate_child_slots", .observation_domain = "device",
     .measure_lens = "position_definition", .selector_parameters = ":position_id",
     .purpose = "expand one composite Position into locally ordered child Position slots", .example_sql =
     "SELECT r.*, p.node_type, p.symbol, p.label, p.repeat_count FROM quillmoth_position_refinement r JOIN "
     "quillmoth_v_position p ON p.position_id=r.child_position_id AND p.db_idx=r.db_idx AND p.tree_id=r.tree_id "
     "WHERE r.parent_position_id=:position_id ORDER BY r.slot_ordinal;"},
    {.projection_name = "hpo_occurrences", .display_order = 8, .scope_kind = "hierarchical_position",
     .population_mode = "one_or_all_occurrences", .resolution = "realized", .observation_domain = "device",
     .measure_lens = "occurrence_cost", .selector_parameters = ":position_id, :occurrence_id (NULL selects all)",
     .purpose = "inspect one or all measured realizations of one Position", .example_sql =
     "SELECT * FROM quillmoth_v_position_occurrence WHERE position_id=:position_id AND (:occurrence_id IS NULL OR "
     "occurrence_id=:occurrence_id) ORDER BY occurrence_idx;"},
    {.projection_name = "hpo_members", .display_order = 9, .scope_kind = "position_occurrence",
     .population_mode = "one_occurrence", .resolution = "direct_members", .observation_domain = "device",
     .measure_lens = "member_evidence", .selector_parameters = ":occurrence_id", .purpose =
     "expand one Occurrence to direct child Occurrences or terminal events while keeping slot and member order "
     "distinct", .example_sql =
     "SELECT * FROM quillmoth_v_position_member WHERE parent_occurrence_id=:occurrence_id ORDER BY slot_ordinal, "
     "member_order;"},
    {.projection_name = "tree_edge_roles", .display_order = 10, .scope_kind = "hierarchical_position",
     .population_mode = "structural_edge_classes", .resolution = "folded_roles", .observation_domain = "device",
     .measure_lens = "edge_population_support", .selector_parameters = ":position_id",
     .purpose = "list contextual edge roles under one selected structural node", .example_sql =
     "SELECT * FROM quillmoth_v_tree_edge_role WHERE parent_position_id=:position_id ORDER BY parent_tree_path, "
     "first_edge_order;"},
    {.projection_name = "tree_edges", .display_order = 11, .scope_kind = "position_occurrence",
     .population_mode = "one_occurrence", .resolution = "ordered_child_edges", .observation_domain = "device",
     .measure_lens = "child_occurrence_identity", .selector_parameters = ":occurrence_id",
     .purpose = "read one concrete child-edge stream in measured tree order", .example_sql =
     "SELECT * FROM quillmoth_v_tree_edge WHERE parent_occurrence_id=:occurrence_id ORDER BY edge_order;"},
    {.projection_name = "equivalent_tree_edges", .display_order = 12, .scope_kind = "execution_tree_edge_role",
     .population_mode = "one_or_all_parent_occurrences", .resolution = "equivalent_edge_population",
     .observation_domain = "device", .measure_lens = "child_occurrence_cost",
     .selector_parameters = ":edge_role_id, :occurrence_id (NULL selects all parents)",
     .purpose = "compare only concrete edges that share one contextual role", .example_sql =
     "SELECT * FROM quillmoth_v_tree_edge_cost WHERE edge_role_id=:edge_role_id AND (:occurrence_id IS NULL OR "
     "parent_occurrence_id=:occurrence_id) ORDER BY parent_occurrence_idx, edge_order;"},
    {.projection_name = "edge_role_bubble_summary", .display_order = 13, .scope_kind = "execution_tree_edge_role",
     .population_mode = "all_child_occurrences", .resolution = "bubble_population",
     .observation_domain = "device_and_host", .measure_lens = "bubble_cost_and_host_support",
     .selector_parameters = ":edge_role_id",
     .purpose = "summarize positive uncovered transitions for one contextual edge role without materializing a global "
     "edge-by-bubble relation",
     .example_sql = "WITH selected_role AS MATERIALIZED (SELECT r.*, tree.semantic_projection AS cost_view_name FROM "
     "quillmoth_v_tree_edge_role r JOIN quillmoth_semantic_tree tree ON tree.tree_id=r.tree_id AND "
     "tree.db_idx=r.db_idx AND tree.device_id=r.device_id AND tree.view_name=r.view_name WHERE "
     "r.edge_role_id=:edge_role_id), selected_edge AS MATERIALIZED (SELECT e.* FROM selected_role r CROSS JOIN "
     "quillmoth_v_tree_edge e WHERE e.edge_role_id=r.edge_role_id AND e.db_idx=r.db_idx AND e.device_id=r.device_id "
     "AND e.tree_id=r.tree_id), selected_bubble AS MATERIALIZED (SELECT b.* FROM selected_role r CROSS JOIN "
     "quillmoth_structure_bubble_occurrence b WHERE b.db_idx=r.db_idx AND b.device_id=r.device_id AND "
     "b.view_name=r.cost_view_name AND b.structural_position_id=r.child_position_id) SELECT r.edge_role_id, "
     "r.parent_position_id, r.parent_tree_path, r.parent_label, r.child_position_id, r.edge_node_type, "
     "r.edge_semantic_kind, r.edge_symbol, r.edge_label, r.edge_category, r.parent_occurrence_count, "
     "r.concrete_edge_count, count(b.bubble_id) AS positive_bubble_occurrence_count, count(e.edge_id) - "
     "count(b.bubble_id) AS no_positive_bubble_occurrence_count, ROUND(count(b.bubble_id) * 1.0 / count(e.edge_id), "
     "6) AS positive_bubble_fraction_of_edges, SUM(CASE WHEN b.host_observation_status='supported_ordered' THEN 1 "
     "ELSE 0 END) AS supported_host_occurrence_count, SUM(CASE WHEN b.host_observation_status='missing_endpoint' "
     "THEN 1 ELSE 0 END) AS missing_endpoint_occurrence_count, SUM(CASE WHEN "
     "b.host_observation_status='nonmonotonic_host_order' THEN 1 ELSE 0 END) AS nonmonotonic_occurrence_count, "
     "SUM(CASE WHEN b.bubble_id IS NOT NULL AND b.host_observation_status NOT IN ('supported_ordered', "
     "'missing_endpoint', 'nonmonotonic_host_order') THEN 1 ELSE 0 END) AS other_unsupported_occurrence_count, "
     "ROUND(CASE WHEN count(b.bubble_id)=0 THEN 0.0 ELSE SUM(CASE WHEN "
     "b.host_observation_status='supported_ordered' THEN 1 ELSE 0 END) * 1.0 / count(b.bubble_id) END, 6) AS "
     "positive_bubble_host_observation_coverage, COALESCE(ROUND(sum(b.bubble_us), 3), 0.0) AS total_bubble_us, "
     "ROUND(avg(b.bubble_us), 3) AS avg_bubble_us, ROUND(min(b.bubble_us), 3) AS min_bubble_us, "
     "ROUND(max(b.bubble_us), 3) AS max_bubble_us FROM selected_role r CROSS JOIN selected_edge e LEFT JOIN "
     "selected_bubble b ON b.right_node_id=e.child_position_id AND b.right_occurrence_idx=e.child_occurrence_idx "
     "GROUP BY r.edge_role_id, r.parent_position_id, r.parent_tree_path, r.parent_label, r.child_position_id, "
     "r.edge_node_type, r.edge_semantic_kind, r.edge_symbol, r.edge_label, r.edge_category, "
     "r.parent_occurrence_count, r.concrete_edge_count;"},
    {.projection_name = "edge_role_bubbles", .display_order = 14, .scope_kind = "execution_tree_edge_role",
     .population_mode = "one_or_all_child_occurrences", .resolution = "ordered_edge_population",
     .observation_domain = "device_and_host", .measure_lens = "bubble_cost_and_host_support",
     .selector_parameters = ":edge_role_id, :occurrence_id (NULL selects all children)", .purpose =
     "inspect one contextual edge population and retain child Occurrence coordinates even when no positive bubble "
     "exists",
     .example_sql = "WITH selected_role AS MATERIALIZED (SELECT r.*, tree.semantic_projection AS cost_view_name FROM "
     "quillmoth_v_tree_edge_role r JOIN quillmoth_semantic_tree tree ON tree.tree_id=r.tree_id AND "
     "tree.db_idx=r.db_idx AND tree.device_id=r.device_id AND tree.view_name=r.view_name WHERE "
     "r.edge_role_id=:edge_role_id), selected_edge AS MATERIALIZED (SELECT e.* FROM selected_role r CROSS JOIN "
     "quillmoth_v_tree_edge e WHERE e.edge_role_id=r.edge_role_id AND e.db_idx=r.db_idx AND e.device_id=r.device_id "
     "AND e.tree_id=r.tree_id AND (:occurrence_id IS NULL OR e.child_occurrence_id=:occurrence_id)), "
     "selected_bubble AS MATERIALIZED (SELECT b.* FROM selected_role r CROSS JOIN "
     "quillmoth_structure_bubble_occurrence b WHERE b.db_idx=r.db_idx AND b.device_id=r.device_id AND "
     "b.view_name=r.cost_view_name AND b.structural_position_id=r.child_position_id) SELECT e.edge_id, "
     "e.edge_role_id, e.parent_position_id, e.parent_occurrence_id, e.parent_occurrence_idx, e.child_position_id, "
     "e.child_occurrence_id, e.child_occurrence_idx, e.edge_order, e.edge_ordinal_in_role, e.edge_label, CASE WHEN "
     "b.bubble_id IS NULL THEN 'no_positive_bubble' ELSE 'positive_bubble' END AS bubble_state, b.bubble_id, "
     "b.bubble_us, b.transition_compute_us, b.transition_comm_us, b.transition_aux_us, b.transition_total_us, "
     "b.bubble_fraction_of_transition, b.left_anchor_id, b.right_anchor_id, b.host_interval_id, "
     "b.host_observation_status, b.host_interval_us FROM selected_edge e LEFT JOIN selected_bubble b ON "
     "b.right_node_id=e.child_position_id AND b.right_occurrence_idx=e.child_occurrence_idx ORDER BY b.bubble_us "
     "DESC, e.parent_occurrence_idx, e.edge_order;"},
    {.projection_name = "occurrence_host_windows", .display_order = 16, .scope_kind = "position_occurrence",
     .population_mode = "one_occurrence", .resolution = "anchor_pair_windows", .observation_domain = "device_and_host",
     .measure_lens = "typed_host_interval_support", .selector_parameters = ":occurrence_id", .purpose =
     "project one selected Occurrence to every covered anchor-delimited host window without returning to legacy "
     "node coordinates", .example_sql =
     "WITH selected_occurrence AS MATERIALIZED (SELECT o.*, tree.semantic_projection AS cost_view_name FROM "
     "quillmoth_v_position_occurrence o JOIN quillmoth_semantic_tree tree ON tree.tree_id=o.tree_id AND "
     "tree.db_idx=o.db_idx AND tree.device_id=o.device_id AND tree.view_name=o.view_name WHERE "
     "o.occurrence_id=:occurrence_id), selected_interval AS MATERIALIZED (SELECT i.* FROM "
     "quillmoth_v_node_host_interval i WHERE i.node_id=(SELECT position_id FROM selected_occurrence) AND "
     "i.db_idx=(SELECT db_idx FROM selected_occurrence) AND i.device_id=(SELECT device_id FROM selected_occurrence) "
     "AND i.view_name=(SELECT cost_view_name FROM selected_occurrence) AND i.occurrence_idx=(SELECT occurrence_idx "
     "FROM selected_occurrence)) SELECT o.occurrence_id, o.position_id, o.occurrence_idx AS "
     "position_occurrence_idx, i.anchor_order, i.coverage_kind, i.interval_id, i.left_anchor_id, i.right_anchor_id, "
     "i.right_anchor_symbol, i.support_state, i.provider, i.clock_domain, i.host_start_ns, i.host_end_ns, "
     "i.host_interval_us, i.left_endpoint_count, i.right_endpoint_count FROM selected_occurrence o LEFT JOIN "
     "selected_interval i ON TRUE ORDER BY i.anchor_order;"},
    {.projection_name = "occurrence_host_context", .display_order = 17, .scope_kind = "position_occurrence",
     .population_mode = "one_occurrence", .resolution = "anchor_pair_windows", .observation_domain = "host",
     .measure_lens = "runtime_api_distribution", .selector_parameters = ":occurrence_id",
     .purpose = "compare profiler-visible runtime API distributions for one selected Occurrence while retaining typed "
     "unsupported windows", .example_sql =
     "WITH selected_occurrence AS MATERIALIZED (SELECT o.*, tree.semantic_projection AS cost_view_name FROM "
     "quillmoth_v_position_occurrence o JOIN quillmoth_semantic_tree tree ON tree.tree_id=o.tree_id AND "
     "tree.db_idx=o.db_idx AND tree.device_id=o.device_id AND tree.view_name=o.view_name WHERE "
     "o.occurrence_id=:occurrence_id), selected_interval AS MATERIALIZED (SELECT i.* FROM "
     "quillmoth_v_node_host_interval i WHERE i.node_id=(SELECT position_id FROM selected_occurrence) AND "
     "i.db_idx=(SELECT db_idx FROM selected_occurrence) AND i.device_id=(SELECT device_id FROM selected_occurrence) "
     "AND i.view_name=(SELECT cost_view_name FROM selected_occurrence) AND i.occurrence_idx=(SELECT occurrence_idx "
     "FROM selected_occurrence)) SELECT o.occurrence_id, o.position_id, o.occurrence_idx AS "
     "position_occurrence_idx, i.anchor_order, i.coverage_kind, i.interval_id, i.right_anchor_symbol, "
     "i.support_state, i.host_interval_us, c.api_name, count(c.runtime_call_id) AS observed_calls, "
     "COALESCE(ROUND(sum((MIN(c.end_ns, i.host_end_ns) - MAX(c.start_ns, i.host_start_ns)) / 1000.0), 3), 0.0) AS "
     "scheduled_overlap_us FROM selected_occurrence o LEFT JOIN selected_interval i ON TRUE LEFT JOIN "
     "quillmoth_runtime_call c ON i.support_state='supported_ordered' AND c.db_idx=i.db_idx AND "
     "c.provider=i.provider AND c.clock_domain=i.clock_domain AND c.start_ns<i.host_end_ns AND "
     "c.end_ns>i.host_start_ns AND (i.scope_policy<>'same_process' OR c.process_id=i.process_id) AND "
     "(i.scope_policy<>'same_thread' OR (c.process_id=i.process_id AND c.thread_id=i.thread_id)) GROUP BY "
     "o.occurrence_id, o.position_id, o.occurrence_idx, i.anchor_order, i.coverage_kind, i.interval_id, "
     "i.right_anchor_symbol, i.support_state, i.host_interval_us, c.api_name ORDER BY i.anchor_order, "
     "scheduled_overlap_us DESC;"},
    {.projection_name = "replay_hpo_positions", .display_order = 41, .scope_kind = "replay_body_domain",
     .population_mode = "definitions", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "position_definition", .selector_parameters = ":domain_id",
     .purpose = "select hierarchical Positions recovered in one exact replay-body domain", .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_position_definition WHERE domain_id=:domain_id ORDER BY display_depth, "
     "position_id;"},
    {.projection_name = "replay_hpo_refinements", .display_order = 42, .scope_kind = "hierarchical_position",
     .population_mode = "definition", .resolution = "immediate_child_slots", .observation_domain = "device",
     .measure_lens = "position_definition", .selector_parameters = ":position_id",
     .purpose = "expand one replay-body Position into ordered child slots", .example_sql =
     "SELECT * FROM quillmoth_replay_body_position_refinement WHERE parent_position_id=:position_id ORDER BY "
     "slot_ordinal;"},
    {.projection_name = "replay_hpo_occurrences", .display_order = 43, .scope_kind = "hierarchical_position",
     .population_mode = "all_occurrences", .resolution = "realized", .observation_domain = "device",
     .measure_lens = "occurrence_cost", .selector_parameters = ":position_id",
     .purpose = "compare all measured Occurrences of one replay-body Position", .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_position_occurrence WHERE position_id=:position_id ORDER BY "
     "occurrence_index;"},
    {.projection_name = "replay_hpo_members", .display_order = 44, .scope_kind = "position_occurrence",
     .population_mode = "one_occurrence", .resolution = "direct_members", .observation_domain = "device",
     .measure_lens = "member_cost_and_lineage", .selector_parameters = ":occurrence_id",
     .purpose = "expand one replay Occurrence without flattening child hierarchy", .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_position_direct_member WHERE parent_occurrence_id=:occurrence_id ORDER "
     "BY slot_ordinal, member_order;"},
}};

// One row per :name placeholder of a kHpoRecipes entry, keyed by (projection_name,
// parameter_name), and every projection_name here appears in kHpoRecipes. parameter_order 10, 20
// gives the order within a recipe. is_nullable 1 marks a selector written as (:x IS NULL OR
// col=:x). Binding NULL to occurrence_id in hpo_occurrences makes that test true for every row, so
// all Occurrences of the chosen position_id come back ordered by occurrence_idx, while a value
// returns just one. selection_relation and selection_column pair each parameter with a relation
// column, for example position_id with quillmoth_v_position.position_id.
constexpr std::array<ProjectionParameterRow, 17> kHpoParameters{{
    {.projection_name = "hpo_refinements", .parameter_order = 10, .parameter_name = "position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "hierarchical_position_id",
     .selection_relation = "quillmoth_v_position", .selection_column = "position_id",
     .purpose = "selected composite Position"},
    {.projection_name = "hpo_occurrences", .parameter_order = 10, .parameter_name = "position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "hierarchical_position_id",
     .selection_relation = "quillmoth_v_position", .selection_column = "position_id", .purpose = "selected Position"},
    {.projection_name = "hpo_occurrences", .parameter_order = 20, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 1, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "NULL selects the complete Occurrence population"},
    {.projection_name = "hpo_members", .parameter_order = 10, .parameter_name = "occurrence_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected measured Position realization"},
    {.projection_name = "tree_edge_roles", .parameter_order = 10, .parameter_name = "position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "hierarchical_position_id",
     .selection_relation = "quillmoth_v_position", .selection_column = "position_id",
     .purpose = "selected structural parent"},
    {.projection_name = "tree_edges", .parameter_order = 10, .parameter_name = "occurrence_id", .sqlite_type = "TEXT",
     .is_nullable = 0, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected concrete parent realization"},
    {.projection_name = "equivalent_tree_edges", .parameter_order = 10, .parameter_name = "edge_role_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "execution_tree_edge_role_id",
     .selection_relation = "quillmoth_v_tree_edge_role", .selection_column = "edge_role_id",
     .purpose = "selected contextual edge equivalence class"},
    {.projection_name = "equivalent_tree_edges", .parameter_order = 20, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 1, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "NULL selects the role across all parent Occurrences"},
    {.projection_name = "edge_role_bubble_summary", .parameter_order = 10, .parameter_name = "edge_role_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "execution_tree_edge_role_id",
     .selection_relation = "quillmoth_v_tree_edge_role", .selection_column = "edge_role_id",
     .purpose = "selected contextual edge equivalence class"},
    {.projection_name = "edge_role_bubbles", .parameter_order = 10, .parameter_name = "edge_role_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "execution_tree_edge_role_id",
     .selection_relation = "quillmoth_v_tree_edge_role", .selection_column = "edge_role_id",
     .purpose = "selected contextual edge equivalence class"},
    {.projection_name = "edge_role_bubbles", .parameter_order = 20, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 1, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "NULL selects every child Occurrence in the selected role"},
    {.projection_name = "occurrence_host_windows", .parameter_order = 10, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected Position Occurrence"},
    {.projection_name = "occurrence_host_context", .parameter_order = 10, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected Position Occurrence"},
    {.projection_name = "replay_hpo_positions", .parameter_order = 10, .parameter_name = "domain_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_body_domain_id",
     .selection_relation = "quillmoth_replay_body_pattern_domain", .selection_column = "domain_id",
     .purpose = "selected exact replay-body domain"},
    {.projection_name = "replay_hpo_refinements", .parameter_order = 10, .parameter_name = "position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "hierarchical_position_id",
     .selection_relation = "quillmoth_v_replay_body_position_definition", .selection_column = "position_id",
     .purpose = "selected replay-body composite Position"},
    {.projection_name = "replay_hpo_occurrences", .parameter_order = 10, .parameter_name = "position_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "hierarchical_position_id",
     .selection_relation = "quillmoth_v_replay_body_position_definition", .selection_column = "position_id",
     .purpose = "selected replay-body Position"},
    {.projection_name = "replay_hpo_members", .parameter_order = 10, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "position_occurrence_id",
     .selection_relation = "quillmoth_v_replay_body_position_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected replay-body Position Occurrence"},
}};

// The result columns each HPO recipe lists as coordinates, keyed by (projection_name,
// result_column) and ordered by coordinate_order in steps of 10. coordinate_kind lets one recipe's
// result feed another's parameter. occurrence_id from hpo_occurrences has kind
// position_occurrence_id, the kind that hpo_members, tree_edges and occurrence_host_windows take
// as their occurrence_id. edge_role_id from tree_edge_roles has the kind that
// equivalent_tree_edges and both bubble recipes take. No parameter in this family takes
// normalized_event_id, anchor_id or bubble_id.
constexpr std::array<ProjectionCoordinateRow, 56> kHpoCoordinates{{
    {.projection_name = "hpo_positions", .coordinate_order = 10, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "selected structural Position"},
    {.projection_name = "hpo_refinements", .coordinate_order = 10, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "current composite Position"},
    {.projection_name = "hpo_refinements", .coordinate_order = 20, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child Position available to expand"},
    {.projection_name = "hpo_occurrences", .coordinate_order = 10, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "selected structural Position"},
    {.projection_name = "hpo_occurrences", .coordinate_order = 20, .result_column = "occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "measured realization available to expand"},
    {.projection_name = "hpo_members", .coordinate_order = 10, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning Position"},
    {.projection_name = "hpo_members", .coordinate_order = 20, .result_column = "parent_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "owning Occurrence"},
    {.projection_name = "hpo_members", .coordinate_order = 30, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "direct child Position when present"},
    {.projection_name = "hpo_members", .coordinate_order = 40, .result_column = "child_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "direct child Occurrence when present"},
    {.projection_name = "hpo_members", .coordinate_order = 50, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "terminal event available for source audit"},
    {.projection_name = "tree_edge_roles", .coordinate_order = 10, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "selected structural parent"},
    {.projection_name = "tree_edge_roles", .coordinate_order = 20, .result_column = "edge_role_id",
     .coordinate_kind = "execution_tree_edge_role_id", .purpose = "context-safe aggregation key"},
    {.projection_name = "tree_edge_roles", .coordinate_order = 30, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child structure available to expand"},
    {.projection_name = "tree_edges", .coordinate_order = 10, .result_column = "edge_id",
     .coordinate_kind = "execution_tree_edge_id", .purpose = "selected concrete tree edge"},
    {.projection_name = "tree_edges", .coordinate_order = 20, .result_column = "edge_role_id",
     .coordinate_kind = "execution_tree_edge_role_id", .purpose = "edge population available to compare"},
    {.projection_name = "tree_edges", .coordinate_order = 30, .result_column = "parent_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "owning parent Occurrence"},
    {.projection_name = "tree_edges", .coordinate_order = 40, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child structural node"},
    {.projection_name = "tree_edges", .coordinate_order = 50, .result_column = "child_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "child Occurrence available to expand"},
    {.projection_name = "equivalent_tree_edges", .coordinate_order = 10, .result_column = "edge_id",
     .coordinate_kind = "execution_tree_edge_id", .purpose = "concrete member of the selected role"},
    {.projection_name = "equivalent_tree_edges", .coordinate_order = 20, .result_column = "edge_role_id",
     .coordinate_kind = "execution_tree_edge_role_id", .purpose = "held structural equivalence class"},
    {.projection_name = "equivalent_tree_edges", .coordinate_order = 30, .result_column = "parent_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "owning parent Occurrence"},
    {.projection_name = "equivalent_tree_edges", .coordinate_order = 40, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child structural node"},
    {.projection_name = "equivalent_tree_edges", .coordinate_order = 50, .result_column = "child_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "measured child available to expand"},
    {.projection_name = "edge_role_bubble_summary", .coordinate_order = 10, .result_column = "edge_role_id",
     .coordinate_kind = "execution_tree_edge_role_id", .purpose = "held contextual edge role"},
    {.projection_name = "edge_role_bubble_summary", .coordinate_order = 20, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning parent Position"},
    {.projection_name = "edge_role_bubble_summary", .coordinate_order = 30, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id",
     .purpose = "child Position whose incoming transition is summarized"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 10, .result_column = "edge_id",
     .coordinate_kind = "execution_tree_edge_id", .purpose = "concrete member of the selected role"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 20, .result_column = "edge_role_id",
     .coordinate_kind = "execution_tree_edge_role_id", .purpose = "held contextual edge role"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 30, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning parent Position"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 40, .result_column = "parent_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "owning parent Occurrence"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 50, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child Position"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 60, .result_column = "child_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "child Occurrence available to inspect"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 70, .result_column = "bubble_id",
     .coordinate_kind = "bubble_id", .purpose = "positive bubble observation when present"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 80, .result_column = "left_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "left device endpoint when a positive bubble exists"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 90, .result_column = "right_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "right device endpoint when a positive bubble exists"},
    {.projection_name = "edge_role_bubbles", .coordinate_order = 100, .result_column = "host_interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "typed host interval available for literal call drill-down"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 10, .result_column = "occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "selected Position Occurrence"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 20, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning structural Position"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "covered device position"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 40, .result_column = "interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "typed host interval available to inspect"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 50, .result_column = "left_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "left device endpoint"},
    {.projection_name = "occurrence_host_windows", .coordinate_order = 60, .result_column = "right_anchor_id",
     .coordinate_kind = "anchor_id", .purpose = "right device endpoint"},
    {.projection_name = "occurrence_host_context", .coordinate_order = 10, .result_column = "occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "selected Position Occurrence"},
    {.projection_name = "occurrence_host_context", .coordinate_order = 20, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning structural Position"},
    {.projection_name = "occurrence_host_context", .coordinate_order = 30, .result_column = "anchor_order",
     .coordinate_kind = "structural_anchor_order", .purpose = "covered device position"},
    {.projection_name = "occurrence_host_context", .coordinate_order = 40, .result_column = "interval_id",
     .coordinate_kind = "host_interval_id", .purpose = "typed host interval available to inspect"},
    {.projection_name = "replay_hpo_positions", .coordinate_order = 10, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "selected replay-body Position"},
    {.projection_name = "replay_hpo_refinements", .coordinate_order = 10, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "current replay-body Position"},
    {.projection_name = "replay_hpo_refinements", .coordinate_order = 20, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "child replay-body Position"},
    {.projection_name = "replay_hpo_occurrences", .coordinate_order = 10, .result_column = "position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "selected replay-body Position"},
    {.projection_name = "replay_hpo_occurrences", .coordinate_order = 20, .result_column = "occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "replay-body Position Occurrence"},
    {.projection_name = "replay_hpo_members", .coordinate_order = 10, .result_column = "parent_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "owning replay-body Position"},
    {.projection_name = "replay_hpo_members", .coordinate_order = 20, .result_column = "parent_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "owning replay-body Occurrence"},
    {.projection_name = "replay_hpo_members", .coordinate_order = 30, .result_column = "child_position_id",
     .coordinate_kind = "hierarchical_position_id", .purpose = "direct child Position when present"},
    {.projection_name = "replay_hpo_members", .coordinate_order = 40, .result_column = "child_occurrence_id",
     .coordinate_kind = "position_occurrence_id", .purpose = "direct child Occurrence when present"},
    {.projection_name = "replay_hpo_members", .coordinate_order = 50, .result_column = "terminal_aggregate_id",
     .coordinate_kind = "replay_cost_aggregate_id", .purpose = "terminal replay cost coordinate"},
}};

// Exact graph replays: region annotation, the flattened timeline, replay
// cost units, launches and members, reconstruction regions, operator audit
// and the exact replay partition.
constexpr std::array<BaseAnalysisSurface, 9> kReplaySurfaces{{
    {.surface_name = "replay_region_annotation_status", .relation_name = "quillmoth_v_replay_region_annotation_status",
     .row_grain = "one device-level replay-region annotation support result",
     .purpose = "fail closed before highlighting exact replay regions on the main anchor timeline", .filter = "",
     .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_replay_region_annotation_status ORDER BY db_idx, device_id;"},
    {.surface_name = "annotated_anchor_timeline", .relation_name = "quillmoth_v_annotated_anchor_timeline",
     .row_grain = "one mainline anchor with nullable replay-region and Position coordinates", .purpose =
     "read compute, communication, and replay Position anchors on one plane while treating replay as a background "
     "region annotation, not event ownership", .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_annotated_anchor_timeline ORDER BY db_idx, device_id, anchor_idx;"},
    {.surface_name = "flattened_execution_timeline", .relation_name = "quillmoth_v_flattened_execution_timeline",
     .row_grain = "one retained mainline anchor or exact expanded Position member", .purpose =
     "plot ordinary anchors, communication operations, and exact replay-body operators on one observed timestamp "
     "plane without double-rendering expanded Position spans", .filter = "", .order = "", .limit_200 = false,
     .example_sql =
     "SELECT * FROM quillmoth_v_flattened_execution_timeline ORDER BY db_idx, device_id, timeline_order;"},
    {.surface_name = "exact_graph_member", .relation_name = "quillmoth_v_node_graph_body_member",
     .row_grain = "one exact graph body member in one tree occurrence", .purpose =
     "drill through replay structure to exact member cost and provenance; timestamp order is observational, not causal",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_node_graph_body_member ORDER BY db_idx, device_id, node_id, occurrence_idx, "
     "node_member_order, start_ns, end_ns, lane_ordinal, task_ordinal, member_id;"},
    {.surface_name = "replay_position_realization_member",
     .relation_name = "quillmoth_v_replay_position_realization_member",
     .row_grain = "one exact member in one realized replay Position plane",
     .purpose = "read operators, collectives, and support evidence in observed timestamp order while retaining "
     "protected-boundary role lineage", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_replay_position_realization_member WHERE launch_id = :launch_id ORDER BY "
     "observed_order, member_id;"},
    {.surface_name = "replay_hotspot", .relation_name = "quillmoth_replay_cost_aggregate",
     .row_grain = "one role-collapsed replay member distribution",
     .purpose = "rank stable replay-internal cost distributions", .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_replay_cost_aggregate ORDER BY duration_median_ns DESC, aggregate_id;"},
    {.surface_name = "analysis_issue", .relation_name = "quillmoth_replay_cost_issue",
     .row_grain = "one typed replay analysis issue", .purpose = "audit unsupported or unrecognized replay analysis",
     .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_replay_cost_issue ORDER BY db_idx, device_id, replay_unit_id, issue_id;"},
    {.surface_name = "reconstruction_status", .relation_name = "quillmoth_aclgraph_reconstruction_region",
     .row_grain = "one graph reconstruction region",
     .purpose = "audit recognized and unrecognized graph reconstruction evidence", .filter = "", .order = "",
     .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_aclgraph_reconstruction_region ORDER BY db_idx, device_id, region_order;"},
    {.surface_name = "operator_audit", .relation_name = "quillmoth_operator_audit",
     .row_grain = "one observed operator identity", .purpose = "rank concrete device operators without an allowlist",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_operator_audit ORDER BY graph_body_member_count DESC, total_duration_ns DESC, "
     "operator_name;"},
}};

// Eight replay recipes. display_order here is 35, 36 and 40 to 45, which overlaps the HPO family's
// 41 to 44 and the replay-body family's 45, so the column does not order recipes uniquely;
// projection_name is the key. scope_exact_replay_members joins graph body members to realization
// members on launch_id, member_id, db_idx and device_id, and a NULL :occurrence_idx keeps every
// occurrence of :node_id. replay_structural_placements keeps only nodes of category 'graph_unit'
// and uses DISTINCT, which collapses the one row per member that the join would give into one row
// per placement.
constexpr std::array<ProjectionRecipeRow, 8> kReplayRecipes{{
    {.projection_name = "annotated_anchor_timeline", .display_order = 35, .scope_kind = "device_sequence",
     .population_mode = "all_mainline_anchors", .resolution = "replay_region_highlight", .observation_domain = "device",
     .measure_lens = "anchor_span_identity_and_provenance", .selector_parameters = "(none)", .purpose =
     "retain the canonical anchor sequence and add only fail-closed Pattern-Occurrence-Position coordinates plus "
     "replay background regions", .example_sql = "SELECT "
     "db_idx,device_id,anchor_idx,anchor_id,event_id,symbol,role,source_table,start_ns,end_ns,replay_annotation_supp"
     "ort_state,replay_region_state,protected_interval_id,replay_occurrence_id,replay_pattern_id,replay_position_id,"
     "replay_position_order,replay_annotation_semantics,observation_semantics FROM "
     "quillmoth_v_annotated_anchor_timeline ORDER BY db_idx,device_id,anchor_idx;"},
    {.projection_name = "flattened_execution_timeline", .display_order = 36, .scope_kind = "device_sequence",
     .population_mode = "exact_position_expansion", .resolution = "observed_timestamp_plane",
     .observation_domain = "device", .measure_lens = "event_spans_with_non_additive_nested_duration",
     .selector_parameters = "(none)", .purpose =
     "replace supported graph Position spans with their exact body members while retaining every other mainline "
     "anchor at its real timestamp", .example_sql = "SELECT "
     "db_idx,device_id,timeline_order,timeline_item_id,item_kind,mainline_anchor_idx,mainline_anchor_id,position_anc"
     "hor_id,event_id,symbol,source_table,start_ns,end_ns,replay_region_state,replay_occurrence_id,replay_pattern_id"
     ",replay_position_id,replay_position_order,flattening_action,flattening_semantics,replay_annotation_semantics,o"
     "bservation_semantics,duration_aggregation_semantics FROM quillmoth_v_flattened_execution_timeline ORDER BY "
     "db_idx,device_id,timeline_order;"},
    {.projection_name = "scope_exact_replay_members", .display_order = 40, .scope_kind = "structural_node",
     .population_mode = "one_or_all_occurrences", .resolution = "observed_member_plane", .observation_domain = "device",
     .measure_lens = "scheduled_member_cost_role_and_provenance",
     .selector_parameters = ":node_id, :occurrence_idx (NULL selects all)",
     .purpose = "expand supported graph/replay anchors to one observed Position plane without inferring membership, "
     "dependency, or causality from time",
     .example_sql = "SELECT member.node_id, member.occurrence_idx, position.cost_unit_id, position.replay_unit_id, "
     "position.launch_id, position.position_order AS slot_order, member.node_member_order, position.observed_order, "
     "position.lane_ordinal, position.task_ordinal, position.event_id, position.identity, position.policy_role, "
     "position.final_role, position.interval_relation, position.start_ns, position.end_ns, position.duration_ns, "
     "position.source_table, position.source_row_id, position.evidence_level FROM "
     "quillmoth_v_node_graph_body_member member JOIN quillmoth_v_replay_position_realization_member position ON "
     "position.launch_id = member.node_launch_id AND position.member_id = member.member_id AND position.db_idx = "
     "member.db_idx AND position.device_id = member.device_id WHERE member.node_id = :node_id AND (:occurrence_idx "
     "IS NULL OR member.occurrence_idx = :occurrence_idx) ORDER BY member.occurrence_idx, member.node_member_order, "
     "position.observed_order, position.member_id;"},
    {.projection_name = "replay_cost_units", .display_order = 41, .scope_kind = "exact_replay_unit",
     .population_mode = "candidate_occurrences", .resolution = "unit_cost_summary", .observation_domain = "device",
     .measure_lens = "support_and_launch_inventory", .selector_parameters = "(none)",
     .purpose = "discover exact replay-unit cost support before selecting one occurrence for launch-level inspection",
     .example_sql = "SELECT cost_unit_id, db_idx, device_id, replay_unit_id, graph_template_id, launch_member_count, "
     "resolved_launch_count, support_status, reason_codes FROM quillmoth_replay_cost_unit ORDER BY db_idx, "
     "device_id, replay_unit_id;"},
    {.projection_name = "replay_cost_launches", .display_order = 42, .scope_kind = "exact_replay_unit",
     .population_mode = "one_or_all_slots", .resolution = "ordered_launch_slots", .observation_domain = "device",
     .measure_lens = "launch_cost_lenses", .selector_parameters = ":cost_unit_id, :slot_order (NULL selects all)",
     .purpose = "inspect every ordered launch slot or one selected slot occurrence inside an exact replay unit",
     .example_sql =
     "SELECT launch_id, cost_unit_id, db_idx, device_id, replay_unit_id, member_order, graph_launch_occurrence_id, "
     "composition_slot_id, slot_role, slot_order, replay_body_template_id, body_id, support_status, reason_code, "
     "member_count, task_sum_ns, busy_union_ns, envelope_ns, compute_ns, communication_ns, data_move_ns FROM "
     "quillmoth_replay_cost_launch WHERE cost_unit_id = :cost_unit_id AND (:slot_order IS NULL OR slot_order = "
     ":slot_order) ORDER BY member_order, launch_id;"},
    {.projection_name = "replay_cost_members", .display_order = 43, .scope_kind = "graph_launch",
     .population_mode = "all_members", .resolution = "observed_member_plane", .observation_domain = "device",
     .measure_lens = "scheduled_member_cost_role_and_provenance", .selector_parameters = ":launch_id", .purpose =
     "expand one supported replay launch to exact member costs and roles in observed timestamp order, not inferred "
     "dependency order", .example_sql =
     "SELECT member_id, launch_id, cost_unit_id, db_idx, device_id, position_anchor_id, composition_slot_id, "
     "slot_role, position_order AS slot_order, replay_body_template_id, body_id, observed_order, "
     "observed_relation_to_previous, observation_semantics, stream_id, lane_ordinal, task_ordinal, kind, event_id, "
     "identity, policy_role, final_role, effective_structural_participation, membership_relation, "
     "interval_relation, raw_task_id, start_ns, end_ns, duration_ns, relative_start_ns, relative_end_ns, "
     "scheduled_work_share_ppm, scheduled_work_share_supported, scheduled_work_denominator_body_task_sum_ns, "
     "source_table, source_row_id, evidence_level FROM quillmoth_v_replay_position_realization_member WHERE "
     "launch_id = :launch_id ORDER BY observed_order, member_id;"},
    {.projection_name = "replay_structural_placements", .display_order = 44, .scope_kind = "exact_replay_unit",
     .population_mode = "one_unit", .resolution = "structural_occurrences", .observation_domain = "device",
     .measure_lens = "structural_membership", .selector_parameters = ":replay_unit_id", .purpose =
     "locate every recovered graph-unit tree occurrence that realizes one exact replay unit without assuming one "
     "placement",
     .example_sql = "SELECT DISTINCT member.replay_unit_id, member.db_idx, member.device_id, member.node_id, "
     "member.occurrence_idx, node.display_order, node.path, node.label, node.category FROM "
     "quillmoth_v_node_graph_body_member member JOIN quillmoth_v_tree_node node ON node.node_id = member.node_id "
     "WHERE member.replay_unit_id = :replay_unit_id AND node.category = 'graph_unit' ORDER BY node.display_order, "
     "member.occurrence_idx, member.node_id;"},
    {.projection_name = "exact_replay_partition", .display_order = 45, .scope_kind = "device_sequence",
     .population_mode = "complete_partition", .resolution = "open_replay_between_segments",
     .observation_domain = "device", .measure_lens = "right_anchored_disjoint_cost", .selector_parameters = "(none)",
     .purpose =
     "read the complete cost partition induced by ordered exact replay boundaries without rebuilding intervals in "
     "client SQL", .example_sql = "SELECT "
     "tree_id,db_idx,device_id,segment_order,coordinate_kind,coordinate_index,segment_label,left_protected_interval_"
     "id,right_protected_interval_id,anchor_count,compute_us,comm_us,idle_us,total_us,aux_us FROM "
     "quillmoth_v_exact_replay_partition ORDER BY db_idx,device_id,tree_id,segment_order;"},
}};

// Six parameters, covering the four replay recipes that have selectors. annotated_anchor_timeline,
// flattened_execution_timeline, replay_cost_units and exact_replay_partition are marked "(none)"
// and have no rows here. Unlike every HPO parameter, occurrence_idx, slot_order and replay_unit_id
// are typed INTEGER. The two nullable ones, occurrence_idx and slot_order, follow the same
// NULL-selects-all form: passing NULL for slot_order returns every launch slot of the chosen cost
// unit, ordered by member_order.
constexpr std::array<ProjectionParameterRow, 6> kReplayParameters{{
    {.projection_name = "scope_exact_replay_members", .parameter_order = 10, .parameter_name = "node_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "structural_node_id",
     .selection_relation = "quillmoth_v_tree_node", .selection_column = "node_id",
     .purpose = "selected structural scope containing supported replay evidence"},
    {.projection_name = "scope_exact_replay_members", .parameter_order = 20, .parameter_name = "occurrence_idx",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "structural_occurrence_index",
     .selection_relation = "quillmoth_tree_node_occurrence", .selection_column = "occurrence_idx",
     .purpose = "NULL selects all occurrences; a value selects one execution"},
    {.projection_name = "replay_cost_launches", .parameter_order = 10, .parameter_name = "cost_unit_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_cost_unit_id",
     .selection_relation = "quillmoth_replay_cost_unit", .selection_column = "cost_unit_id",
     .purpose = "selected exact replay-unit cost occurrence"},
    {.projection_name = "replay_cost_launches", .parameter_order = 20, .parameter_name = "slot_order",
     .sqlite_type = "INTEGER", .is_nullable = 1, .coordinate_kind = "replay_slot_order",
     .selection_relation = "quillmoth_replay_cost_launch", .selection_column = "slot_order",
     .purpose = "NULL selects all launch slots; a value selects one slot"},
    {.projection_name = "replay_cost_members", .parameter_order = 10, .parameter_name = "launch_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_cost_launch_id",
     .selection_relation = "quillmoth_replay_cost_launch", .selection_column = "launch_id",
     .purpose = "selected supported replay launch"},
    {.projection_name = "replay_structural_placements", .parameter_order = 10, .parameter_name = "replay_unit_id",
     .sqlite_type = "INTEGER", .is_nullable = 0, .coordinate_kind = "replay_unit_id",
     .selection_relation = "quillmoth_replay_cost_unit", .selection_column = "replay_unit_id",
     .purpose = "selected exact replay occurrence"},
}};

// Coordinates of the replay recipes; their kinds chain the drill-down. replay_cost_units returns
// cost_unit_id of kind replay_cost_unit_id, the kind replay_cost_launches takes. That recipe
// returns launch_id of kind replay_cost_launch_id, which replay_cost_members takes, as does the
// launch_id returned by scope_exact_replay_members. replay_unit_id from replay_cost_units has the
// kind replay_structural_placements takes. The two timeline recipes list db_idx, device_id and
// their order column first, then nullable replay coordinates. Their replay_pattern_id has the
// graph_template_id kind that replay_cost_units also returns.
constexpr std::array<ProjectionCoordinateRow, 43> kReplayCoordinates{{
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 10, .result_column = "db_idx",
     .coordinate_kind = "database_index", .purpose = "source database coordinate"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 20, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 30, .result_column = "anchor_idx",
     .coordinate_kind = "mainline_anchor_index", .purpose = "canonical anchor-sequence coordinate"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 40, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized anchor event for audit"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 50, .result_column = "replay_occurrence_id",
     .coordinate_kind = "replay_occurrence_id", .purpose = "nullable highlighted replay occurrence"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 60, .result_column = "replay_pattern_id",
     .coordinate_kind = "graph_template_id", .purpose = "nullable replay Pattern coordinate"},
    {.projection_name = "annotated_anchor_timeline", .coordinate_order = 70, .result_column = "replay_position_id",
     .coordinate_kind = "graph_launch_id", .purpose = "nullable replay Position coordinate"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 10, .result_column = "db_idx",
     .coordinate_kind = "database_index", .purpose = "source database coordinate"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 20, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 30, .result_column = "timeline_order",
     .coordinate_kind = "observed_timeline_order", .purpose = "stable timestamp order without dependency semantics"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 40, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized timeline event for audit"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 50, .result_column = "replay_occurrence_id",
     .coordinate_kind = "replay_occurrence_id", .purpose = "nullable highlighted replay occurrence"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 60, .result_column = "replay_pattern_id",
     .coordinate_kind = "graph_template_id", .purpose = "nullable replay Pattern coordinate"},
    {.projection_name = "flattened_execution_timeline", .coordinate_order = 70, .result_column = "replay_position_id",
     .coordinate_kind = "graph_launch_id", .purpose = "nullable replay Position coordinate"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 10, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "selected structural scope"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 20, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "selected realized occurrence"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 30, .result_column = "cost_unit_id",
     .coordinate_kind = "replay_cost_unit_id", .purpose = "selected exact replay cost unit"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 40, .result_column = "replay_unit_id",
     .coordinate_kind = "replay_unit_id", .purpose = "selected exact replay occurrence"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 50, .result_column = "launch_id",
     .coordinate_kind = "replay_cost_launch_id", .purpose = "selected graph launch cost occurrence"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 60, .result_column = "slot_order",
     .coordinate_kind = "replay_slot_order", .purpose = "ordered launch slot inside the replay unit"},
    {.projection_name = "scope_exact_replay_members", .coordinate_order = 70, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "exact replay member available for audit"},
    {.projection_name = "replay_cost_units", .coordinate_order = 10, .result_column = "cost_unit_id",
     .coordinate_kind = "replay_cost_unit_id", .purpose = "selected exact replay cost unit"},
    {.projection_name = "replay_cost_units", .coordinate_order = 20, .result_column = "replay_unit_id",
     .coordinate_kind = "replay_unit_id", .purpose = "selected exact replay occurrence"},
    {.projection_name = "replay_cost_units", .coordinate_order = 30, .result_column = "graph_template_id",
     .coordinate_kind = "graph_template_id", .purpose = "recovered replay template"},
    {.projection_name = "replay_cost_units", .coordinate_order = 40, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 10, .result_column = "launch_id",
     .coordinate_kind = "replay_cost_launch_id", .purpose = "selected replay launch cost occurrence"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 20, .result_column = "cost_unit_id",
     .coordinate_kind = "replay_cost_unit_id", .purpose = "owning exact replay cost unit"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 30, .result_column = "replay_unit_id",
     .coordinate_kind = "replay_unit_id", .purpose = "owning exact replay occurrence"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 40, .result_column = "graph_launch_occurrence_id",
     .coordinate_kind = "graph_launch_occurrence_id", .purpose = "exact graph launch occurrence"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 50, .result_column = "composition_slot_id",
     .coordinate_kind = "replay_composition_slot_id", .purpose = "recovered composition slot"},
    {.projection_name = "replay_cost_launches", .coordinate_order = 60, .result_column = "slot_order",
     .coordinate_kind = "replay_slot_order", .purpose = "ordered launch slot inside the replay unit"},
    {.projection_name = "replay_cost_members", .coordinate_order = 10, .result_column = "member_id",
     .coordinate_kind = "replay_cost_member_id", .purpose = "selected exact replay member cost row"},
    {.projection_name = "replay_cost_members", .coordinate_order = 20, .result_column = "launch_id",
     .coordinate_kind = "replay_cost_launch_id", .purpose = "owning replay launch cost occurrence"},
    {.projection_name = "replay_cost_members", .coordinate_order = 30, .result_column = "cost_unit_id",
     .coordinate_kind = "replay_cost_unit_id", .purpose = "owning exact replay cost unit"},
    {.projection_name = "replay_cost_members", .coordinate_order = 40, .result_column = "event_id",
     .coordinate_kind = "normalized_event_id", .purpose = "normalized event available for audit"},
    {.projection_name = "replay_structural_placements", .coordinate_order = 10, .result_column = "replay_unit_id",
     .coordinate_kind = "replay_unit_id", .purpose = "selected exact replay occurrence"},
    {.projection_name = "replay_structural_placements", .coordinate_order = 20, .result_column = "node_id",
     .coordinate_kind = "structural_node_id", .purpose = "recovered structural scope containing it"},
    {.projection_name = "replay_structural_placements", .coordinate_order = 30, .result_column = "occurrence_idx",
     .coordinate_kind = "structural_occurrence_index", .purpose = "realized structural occurrence"},
    {.projection_name = "exact_replay_partition", .coordinate_order = 10, .result_column = "tree_id",
     .coordinate_kind = "structural_tree_id",
     .purpose = "device-tree whose exact replay boundaries induce the partition"},
    {.projection_name = "exact_replay_partition", .coordinate_order = 20, .result_column = "db_idx",
     .coordinate_kind = "database_index", .purpose = "source database coordinate"},
    {.projection_name = "exact_replay_partition", .coordinate_order = 30, .result_column = "device_id",
     .coordinate_kind = "device_id", .purpose = "device coordinate"},
    {.projection_name = "exact_replay_partition", .coordinate_order = 40, .result_column = "coordinate_kind",
     .coordinate_kind = "replay_partition_kind", .purpose = "open, replay, or between-replays class"},
    {.projection_name = "exact_replay_partition", .coordinate_order = 50, .result_column = "coordinate_index",
     .coordinate_kind = "replay_partition_index", .purpose = "stable index within the segment class"},
}};

// Recursive pattern recovery inside exact replay bodies, down to the
// embedded raw rows of each covered member. Its member event_id is of kind
// event_id, so it continues only into parameters of that kind.
constexpr std::array<BaseAnalysisSurface, 7> kReplayBodySurfaces{{
    {.surface_name = "replay_body_pattern_run", .relation_name = "quillmoth_replay_body_pattern_run",
     .row_grain = "one recursive replay-body recovery run",
     .purpose = "audit support, exact source relation, and typed rejection before using body patterns", .filter = "",
     .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_replay_body_pattern_run ORDER BY db_idx;"},
    {.surface_name = "replay_body_pattern_domain", .relation_name = "quillmoth_replay_body_pattern_domain",
     .row_grain = "one exact replay-body stream coordinate domain",
     .purpose = "select a supported graph template, body template, and stream without inventing cross-stream order",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_replay_body_pattern_domain ORDER BY support_status DESC, position_count DESC, "
     "domain_id;"},
    {.surface_name = "replay_body_pattern", .relation_name = "quillmoth_v_replay_body_pattern",
     .row_grain = "one recursive pattern definition in one replay-body domain",
     .purpose = "read full-body replay structure and occurrence cost populations", .filter = "", .order = "",
     .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_v_replay_body_pattern WHERE domain_id = :domain_id ORDER BY loop_depth, "
     "display_depth, pattern_id;"},
    {.surface_name = "replay_body_pattern_occurrence", .relation_name = "quillmoth_replay_body_pattern_occurrence",
     .row_grain = "one realized replay-body pattern occurrence",
     .purpose = "compare or select exact repeated full-body regions by Position span and scheduled-cost statistics",
     .filter = "", .order = "", .limit_200 = false,
     .example_sql = "SELECT * FROM quillmoth_replay_body_pattern_occurrence WHERE pattern_id = :pattern_id ORDER BY "
     "occurrence_index;"},
    {.surface_name = "replay_body_position", .relation_name = "quillmoth_replay_body_position",
     .row_grain = "one aligned replay-body Position", .purpose =
     "inspect the exact operator identity, kind, cost distribution, and aggregate coordinate at native replay-body "
     "resolution", .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_replay_body_position WHERE domain_id = :domain_id ORDER BY position_ordinal;"},
    {.surface_name = "replay_body_pattern_member", .relation_name = "quillmoth_v_replay_body_pattern_member",
     .row_grain = "one exact replay member covered by one pattern occurrence",
     .purpose = "drill from recursive full-body structure to every contributing launch member and normalized event",
     .filter = "", .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_pattern_member WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, contributor_order;"},
    {.surface_name = "replay_body_pattern_source", .relation_name = "quillmoth_v_replay_body_pattern_source_locator",
     .row_grain = "one exact replay pattern member-to-raw-source locator",
     .purpose = "audit a selected full-body pattern occurrence against embedded profiler evidence", .filter = "",
     .order = "", .limit_200 = false, .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_pattern_source_locator WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, member_id, source_ordinal;"},
}};

// Five recipes that walk one replay body from domain down to member. replay_body_domains alone has
// no selector; it keeps only domains whose support_status is 'supported', largest position_count
// first. Each later recipe takes an identifier the one before returns, matched by kind in
// kReplayBodyCoordinates. domain_id leads to replay_body_patterns, pattern_id to
// replay_body_pattern_occurrences, and occurrence_id to the positions and members recipes.
// display_order runs 45 to 49, so 45 is shared with exact_replay_partition in the replay family.
constexpr std::array<ProjectionRecipeRow, 5> kReplayBodyRecipes{{
    {.projection_name = "replay_body_domains", .display_order = 45, .scope_kind = "replay_body_domain",
     .population_mode = "candidate_scopes", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "grammar_support_and_size", .selector_parameters = "(none)",
     .purpose = "select an exact supported replay-body stream domain", .example_sql =
     "SELECT domain_id, db_idx, device_id, graph_template_id, replay_body_template_id, stream_id, position_count, "
     "grammar_description_element_count, grammar_description_ratio FROM quillmoth_replay_body_pattern_domain WHERE "
     "support_status = 'supported' ORDER BY position_count DESC, domain_id;"},
    {.projection_name = "replay_body_patterns", .display_order = 46, .scope_kind = "replay_body_pattern",
     .population_mode = "definitions", .resolution = "folded", .observation_domain = "device",
     .measure_lens = "occurrence_cost_population", .selector_parameters = ":domain_id",
     .purpose = "inspect recursive pattern definitions inside one exact replay body stream",
     .example_sql = "SELECT * FROM quillmoth_v_replay_body_pattern WHERE domain_id = :domain_id ORDER BY loop_depth, "
     "display_depth, pattern_id;"},
    {.projection_name = "replay_body_pattern_occurrences", .display_order = 47, .scope_kind = "replay_body_pattern",
     .population_mode = "one_or_all_occurrences", .resolution = "realized", .observation_domain = "device",
     .measure_lens = "occurrence_cost", .selector_parameters = ":pattern_id",
     .purpose = "compare exact Position spans and costs for one recovered pattern",
     .example_sql = "SELECT * FROM quillmoth_replay_body_pattern_occurrence WHERE pattern_id = :pattern_id ORDER BY "
     "occurrence_index;"},
    {.projection_name = "replay_body_pattern_positions", .display_order = 48,
     .scope_kind = "replay_body_pattern_occurrence", .population_mode = "one_occurrence", .resolution = "native",
     .observation_domain = "device", .measure_lens = "position_cost_distribution",
     .selector_parameters = ":occurrence_id",
     .purpose = "expand one pattern occurrence to exact aligned replay Positions", .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_pattern_position WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal;"},
    {.projection_name = "replay_body_pattern_members", .display_order = 49,
     .scope_kind = "replay_body_pattern_occurrence", .population_mode = "one_occurrence", .resolution = "raw",
     .observation_domain = "device", .measure_lens = "member_cost_and_lineage", .selector_parameters = ":occurrence_id",
     .purpose =
     "drill one occurrence to every contributing replay member and a normalized event coordinate for source audit",
     .example_sql =
     "SELECT * FROM quillmoth_v_replay_body_pattern_member WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, contributor_order, member_id;"},
}};

// One non-nullable TEXT parameter for each recipe after replay_body_domains. Since is_nullable is
// 0 throughout, none of these recipes uses the NULL-selects-all form, and each needs a concrete
// value. The two occurrence_id rows share coordinate_kind replay_body_pattern_occurrence_id, which
// is what the occurrences recipe returns.
constexpr std::array<ProjectionParameterRow, 4> kReplayBodyParameters{{
    {.projection_name = "replay_body_patterns", .parameter_order = 10, .parameter_name = "domain_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_body_domain_id",
     .selection_relation = "quillmoth_replay_body_pattern_domain", .selection_column = "domain_id",
     .purpose = "selected exact replay-body stream domain"},
    {.projection_name = "replay_body_pattern_occurrences", .parameter_order = 10, .parameter_name = "pattern_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_body_pattern_id",
     .selection_relation = "quillmoth_replay_body_pattern_definition", .selection_column = "pattern_id",
     .purpose = "selected recursive replay-body pattern"},
    {.projection_name = "replay_body_pattern_positions", .parameter_order = 10, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_body_pattern_occurrence_id",
     .selection_relation = "quillmoth_replay_body_pattern_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected realized replay-body pattern occurrence"},
    {.projection_name = "replay_body_pattern_members", .parameter_order = 10, .parameter_name = "occurrence_id",
     .sqlite_type = "TEXT", .is_nullable = 0, .coordinate_kind = "replay_body_pattern_occurrence_id",
     .selection_relation = "quillmoth_replay_body_pattern_occurrence", .selection_column = "occurrence_id",
     .purpose = "selected realized replay-body pattern occurrence"},
}};

// Thirteen coordinates. Each recipe lists its own row identifier at order 10 and its owning
// occurrence, pattern or domain after it. For example, occurrences list occurrence_id, pattern_id,
// domain_id. aggregate_id from the positions recipe has kind replay_cost_aggregate_id, the same
// kind as terminal_aggregate_id in the HPO family's replay_hpo_members.
constexpr std::array<ProjectionCoordinateRow, 13> kReplayBodyCoordinates{{
    {.projection_name = "replay_body_domains", .coordinate_order = 10, .result_column = "domain_id",
     .coordinate_kind = "replay_body_domain_id", .purpose = "reusable replay-body stream domain"},
    {.projection_name = "replay_body_patterns", .coordinate_order = 10, .result_column = "pattern_id",
     .coordinate_kind = "replay_body_pattern_id", .purpose = "reusable recursive pattern"},
    {.projection_name = "replay_body_patterns", .coordinate_order = 20, .result_column = "domain_id",
     .coordinate_kind = "replay_body_domain_id", .purpose = "owning replay-body stream domain"},
    {.projection_name = "replay_body_pattern_occurrences", .coordinate_order = 10, .result_column = "occurrence_id",
     .coordinate_kind = "replay_body_pattern_occurrence_id", .purpose = "reusable realized pattern occurrence"},
    {.projection_name = "replay_body_pattern_occurrences", .coordinate_order = 20, .result_column = "pattern_id",
     .coordinate_kind = "replay_body_pattern_id", .purpose = "owning recursive pattern"},
    {.projection_name = "replay_body_pattern_occurrences", .coordinate_order = 30, .result_column = "domain_id",
     .coordinate_kind = "replay_body_domain_id", .purpose = "owning replay-body stream domain"},
    {.projection_name = "replay_body_pattern_positions", .coordinate_order = 10, .result_column = "aggregate_id",
     .coordinate_kind = "replay_cost_aggregate_id", .purpose = "exact aligned replay cost row"},
    {.projection_name = "replay_body_pattern_positions", .coordinate_order = 20, .result_column = "occurrence_id",
     .coordinate_kind = "replay_body_pattern_occurrence_id", .purpose = "owning realized pattern occurrence"},
    {.projection_name = "replay_body_pattern_positions", .coordinate_order = 30, .result_column = "domain_id",
     .coordinate_kind = "replay_body_domain_id", .purpose = "owning replay-body stream domain"},
    {.projection_name = "replay_body_pattern_members", .coordinate_order = 10, .result_column = "member_id",
     .coordinate_kind = "replay_cost_member_id", .purpose = "exact contributing replay member"},
    {.projection_name = "replay_body_pattern_members", .coordinate_order = 20, .result_column = "event_id",
     .coordinate_kind = "event_id", .purpose = "normalized event with raw source lineage"},
    {.projection_name = "replay_body_pattern_members", .coordinate_order = 30, .result_column = "occurrence_id",
     .coordinate_kind = "replay_body_pattern_occurrence_id", .purpose = "owning realized pattern occurrence"},
    {.projection_name = "replay_body_pattern_members", .coordinate_order = 40, .result_column = "domain_id",
     .coordinate_kind = "replay_body_domain_id", .purpose = "owning replay-body stream domain"},
}};

// The rows of one family and the name its failure messages carry:
// "failed to insert " + name + " analysis surface: " + SQLite's message,
// likewise projection recipe, parameter and coordinate.
struct LiteralRowFamily {
  // Family name as it appears in failure messages; the writers pass "HPO", "replay" and
  // "replay-body".
  std::string_view name;
  // Views over namespace-scope constexpr arrays, which have static storage, so the spans stay
  // valid for the whole run.
  std::span<const BaseAnalysisSurface> surfaces;
  // Rows that the parameter and coordinate rows name through projection_name.
  std::span<const ProjectionRecipeRow> recipes;
  // Placeholders of the recipes above, one row each.
  std::span<const ProjectionParameterRow> parameters;
  // Identifier-bearing result columns of the recipes above.
  std::span<const ProjectionCoordinateRow> coordinates;
};

// Inserts the four sets on the given connection in a fixed order and opens no transaction of its
// own, so the rows commit or roll back with the caller's. If one insert throws, the later sets are
// not written.
void insert_literal_rows(const SqliteConnection& db, const LiteralRowFamily& family) {
  // Built once per family, for example "failed to insert replay-body". Each call below appends its
  // table's words, giving messages such as "failed to insert replay-body projection parameter".
  const std::string prefix = "failed to insert " + std::string(family.name);
  // quillmoth_analysis_surface has no foreign key to the recipe tables, so surfaces can go first.
  insert_analysis_surface_rows(db, family.surfaces, prefix + " analysis surface");
  // Recipes go in before the two tables whose foreign keys reference
  // quillmoth_projection_recipe(projection_name).
  insert_projection_recipe_rows(db, family.recipes, prefix + " projection recipe");
  // Keyed by (projection_name, parameter_name), so a recipe that listed the same placeholder twice
  // would be rejected.
  insert_projection_parameter_rows(db, family.parameters, prefix + " projection parameter");
  // Last, keyed by (projection_name, result_column).
  insert_projection_coordinate_rows(db, family.coordinates, prefix + " projection coordinate");
}

}  // namespace

// First entry of analysis_surface_families(). Called from write_analysis_catalog_with_families, it
// runs inside that transaction, so the metadata row and the HPO rows commit or roll back together.
void write_hpo_analysis_surfaces(const SqliteConnection& db) {
  // Records the structural coordinate model under the key structural_coordinate_model;
  // quillmoth_metadata has to exist already. The other two writers here add no metadata, so a
  // families list without this writer leaves the row out.
  exec_augmented_sql(db,
                     "INSERT INTO quillmoth_metadata(key, value) "
                     "VALUES('structural_coordinate_model', 'hierarchical_position_occurrence_v1')",
                     "failed to insert HPO model metadata");
  // The braced list builds a temporary LiteralRowFamily in field order (name, surfaces, recipes,
  // parameters, coordinates). The arrays convert to spans, and the temporary lives until the call
  // returns.
  insert_literal_rows(db, {"HPO", kHpoSurfaces, kHpoRecipes, kHpoParameters, kHpoCoordinates});
}

// Second family in analysis_surface_families(); it writes rows only, with no metadata.
void write_replay_analysis_surfaces(const SqliteConnection& db) {
  // Same fixed insert order as the HPO family, with "replay" in every failure message.
  insert_literal_rows(db, {"replay", kReplaySurfaces, kReplayRecipes, kReplayParameters, kReplayCoordinates});
}

// Third and last family in analysis_surface_families(); its rows follow the replay family's.
void write_replay_body_analysis_surfaces(const SqliteConnection& db) {
  // The hyphenated name "replay-body" is what its failure messages carry.
  insert_literal_rows(db, {"replay-body", kReplayBodySurfaces, kReplayBodyRecipes, kReplayBodyParameters,
                           kReplayBodyCoordinates});
}

}  // namespace quillmoth
