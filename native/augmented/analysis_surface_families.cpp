/*
 * Writes three fixed families of catalog rows into an open SQLite connection: hierarchical
 * Positions and Occurrences, exact graph replays, and recursive replay-body patterns. Each family
 * is compile-time data held in four constexpr arrays: surfaces, projection recipes, recipe
 * parameters and recipe output coordinates. Every SQL text is built from adjacent string literals.
 * A public writer wraps its four arrays as spans in a LiteralRowFamily, and insert_literal_rows
 * passes each span to its own insert helper under a family-specific error prefix. Parameter and
 * coordinate rows name their recipe by string, and equal kind strings let a coordinate returned by
 * one recipe feed a parameter of another.
 */
#include "augmented/analysis_surface_families.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "augmented/analysis_surfaces.hpp"
#include "augmented/projection_recipes.hpp"
#include "schema/augmented_sql.hpp"

namespace quillmoth {
namespace {

// Each family is a fixed body of rows, written the same way for every input,
// also when the relations it names hold no rows (a run without replays still
// lists the replay recipes). Surfaces carry their own example query.

// Positions and Occurrences of the execution tree, their edges, edge roles
// and bubbles, host windows, and the Positions found inside replay bodies.
constexpr std::array<BaseAnalysisSurface, 9> kHpoSurfaces{{
    {"hierarchical_position", "quillmoth_v_position", "one reusable hierarchical Position definition",
     "select a stable structural coordinate at any refinement depth", "", "", false,
     "SELECT * FROM quillmoth_v_position ORDER BY db_idx, tree_id, preorder_idx;"},
    {"position_refinement", "quillmoth_position_refinement", "one locally ordered child Position slot",
     "expand a composite Position without confusing slot order with measured member order", "", "", false,
     "SELECT * FROM quillmoth_position_refinement ORDER BY db_idx, tree_id, parent_position_id, slot_ordinal;"},
    {"position_occurrence", "quillmoth_v_position_occurrence", "one measured Occurrence of one Position",
     "select one or compare all realizations while retaining rooted Position and Occurrence paths", "", "", false,
     "SELECT * FROM quillmoth_v_position_occurrence ORDER BY db_idx, tree_id, position_id, occurrence_idx;"},
    {"position_direct_member", "quillmoth_v_position_member", "one direct measured member of one Position Occurrence",
     "expand a realization to child Occurrences or terminal event evidence without using transitive coverage", "", "",
     false,
     "SELECT * FROM quillmoth_v_position_member ORDER BY db_idx, tree_id, parent_occurrence_id, slot_ordinal, "
     "member_order;"},
    {"execution_tree_edge", "quillmoth_v_tree_edge", "one concrete ordered parent-to-child Occurrence edge",
     "read realized tree order without exposing storage slot and member axes", "", "", false,
     "SELECT * FROM quillmoth_v_tree_edge ORDER BY db_idx, tree_id, parent_occurrence_id, edge_order;"},
    {"execution_tree_edge_role", "quillmoth_v_tree_edge_role",
     "one contextual structural equivalence class of tree edges",
     "discover the only edge populations that are valid to aggregate", "", "", false,
     "SELECT * FROM quillmoth_v_tree_edge_role ORDER BY db_idx, tree_id, parent_tree_path, first_edge_order;"},
    {"execution_tree_edge_cost", "quillmoth_v_tree_edge_cost",
     "one concrete tree edge with its child Occurrence cost lenses",
     "compare equivalent edges while retaining exact child Occurrence coordinates", "", "", false,
     "SELECT * FROM quillmoth_v_tree_edge_cost ORDER BY db_idx, tree_id, parent_occurrence_idx, edge_order;"},
    {"replay_hierarchical_position", "quillmoth_v_replay_body_position_definition",
     "one reusable hierarchical Position in a replay-body domain",
     "query recursive replay structure without promoting grammar patterns to analytical entities", "", "", false,
     "SELECT * FROM quillmoth_v_replay_body_position_definition ORDER BY domain_id, display_depth, position_id;"},
    {"replay_position_direct_member", "quillmoth_v_replay_body_position_direct_member",
     "one direct child Occurrence or terminal replay Position",
     "drill through replay hierarchy while preserving exact aggregate and source coordinates", "", "", false,
     "SELECT * FROM quillmoth_v_replay_body_position_direct_member ORDER BY domain_id, parent_occurrence_id, "
     "slot_ordinal, member_order;"},
}};

// In edge_role_bubble_summary, each selected_* CTE is AS MATERIALIZED, so SQLite computes it once.
// Edges are cross joined to the role and left joined to bubbles, so count(e.edge_id) counts every
// edge and count(b.bubble_id) counts only matched ones. For example, four edges and one bubble
// give positive 1, no_positive 3 and ROUND(1 * 1.0 / 4, 6) = 0.25. The * 1.0 avoids SQLite integer
// division, which would yield 0. Host coverage divides only when the bubble count is nonzero and
// is 0.0 otherwise. total_bubble_us falls back to 0.0, while avg, min and max stay NULL. An
// unknown role, or a role without edges, returns no row.
constexpr std::array<ProjectionRecipeRow, 15> kHpoRecipes{{
    {"hpo_positions", 6, "hierarchical_position", "candidate_scopes", "folded", "device", "position_cost", "(none)",
     "select a reusable Position at any structural depth",
     "SELECT * FROM quillmoth_v_position ORDER BY total_us DESC, db_idx, tree_id, preorder_idx;"},
    {"hpo_refinements", 7, "hierarchical_position", "definition", "immediate_child_slots", "device",
     "position_definition", ":position_id", "expand one composite Position into locally ordered child Position slots",
     "SELECT r.*, p.node_type, p.symbol, p.label, p.repeat_count FROM quillmoth_position_refinement r JOIN "
     "quillmoth_v_position p ON p.position_id=r.child_position_id AND p.db_idx=r.db_idx AND p.tree_id=r.tree_id "
     "WHERE r.parent_position_id=:position_id ORDER BY r.slot_ordinal;"},
    {"hpo_occurrences", 8, "hierarchical_position", "one_or_all_occurrences", "realized", "device", "occurrence_cost",
     ":position_id, :occurrence_id (NULL selects all)", "inspect one or all measured realizations of one Position",
     "SELECT * FROM quillmoth_v_position_occurrence WHERE position_id=:position_id AND (:occurrence_id IS NULL OR "
     "occurrence_id=:occurrence_id) ORDER BY occurrence_idx;"},
    {"hpo_members", 9, "position_occurrence", "one_occurrence", "direct_members", "device", "member_evidence",
     ":occurrence_id",
     "expand one Occurrence to direct child Occurrences or terminal events while keeping slot and member order "
     "distinct",
     "SELECT * FROM quillmoth_v_position_member WHERE parent_occurrence_id=:occurrence_id ORDER BY slot_ordinal, "
     "member_order;"},
    {"tree_edge_roles", 10, "hierarchical_position", "structural_edge_classes", "folded_roles", "device",
     "edge_population_support", ":position_id", "list contextual edge roles under one selected structural node",
     "SELECT * FROM quillmoth_v_tree_edge_role WHERE parent_position_id=:position_id ORDER BY parent_tree_path, "
     "first_edge_order;"},
    {"tree_edges", 11, "position_occurrence", "one_occurrence", "ordered_child_edges", "device",
     "child_occurrence_identity", ":occurrence_id", "read one concrete child-edge stream in measured tree order",
     "SELECT * FROM quillmoth_v_tree_edge WHERE parent_occurrence_id=:occurrence_id ORDER BY edge_order;"},
    {"equivalent_tree_edges", 12, "execution_tree_edge_role", "one_or_all_parent_occurrences",
     "equivalent_edge_population", "device", "child_occurrence_cost",
     ":edge_role_id, :occurrence_id (NULL selects all parents)",
     "compare only concrete edges that share one contextual role",
     "SELECT * FROM quillmoth_v_tree_edge_cost WHERE edge_role_id=:edge_role_id AND (:occurrence_id IS NULL OR "
     "parent_occurrence_id=:occurrence_id) ORDER BY parent_occurrence_idx, edge_order;"},
    {"edge_role_bubble_summary", 13, "execution_tree_edge_role", "all_child_occurrences", "bubble_population",
     "device_and_host", "bubble_cost_and_host_support", ":edge_role_id",
     "summarize positive uncovered transitions for one contextual edge role without materializing a global "
     "edge-by-bubble relation",
     "WITH selected_role AS MATERIALIZED (SELECT r.*, tree.semantic_projection AS cost_view_name FROM "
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
    {"edge_role_bubbles", 14, "execution_tree_edge_role", "one_or_all_child_occurrences", "ordered_edge_population",
     "device_and_host", "bubble_cost_and_host_support", ":edge_role_id, :occurrence_id (NULL selects all children)",
     "inspect one contextual edge population and retain child Occurrence coordinates even when no positive bubble "
     "exists",
     "WITH selected_role AS MATERIALIZED (SELECT r.*, tree.semantic_projection AS cost_view_name FROM "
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
    {"occurrence_host_windows", 16, "position_occurrence", "one_occurrence", "anchor_pair_windows", "device_and_host",
     "typed_host_interval_support", ":occurrence_id",
     "project one selected Occurrence to every covered anchor-delimited host window without returning to legacy "
     "node coordinates",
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
    {"occurrence_host_context", 17, "position_occurrence", "one_occurrence", "anchor_pair_windows", "host",
     "runtime_api_distribution", ":occurrence_id",
     "compare profiler-visible runtime API distributions for one selected Occurrence while retaining typed "
     "unsupported windows",
     "WITH selected_occurrence AS MATERIALIZED (SELECT o.*, tree.semantic_projection AS cost_view_name FROM "
     "quillmoth_v_position_occurrence o JOIN quillmoth_semantic_tree tree ON tree.tree_id=o.tree_id AND "
     "tree.db_idx=o.db_idx AND tree.device_id=o.device_id AND tree.view_name=o.view_name WHERE "
     "o.occurrence_id=:occurrence_id), selected_interval AS MATERIALIZED (SELECT i.* FROM "
     "quillmoth_v_node_host_interval i WHERE i.node_id=(SELECT position_id FROM selected_occurrence) AND "
     "i.db_idx=(SELECT db_idx FROM selected_occurrence) AND i.device_id=(SELECT device_id FROM selected_occurrence) "
     "AND i.view_name=(SELECT cost_view_name FROM selected_occurrence) AND i.occurrence_idx=(SELECT occurrence_idx "
     "FROM selected_occurrence)), " QUILLMOTH_RECIPE_CALL_BOUND_CTES " SELECT o.occurrence_id, o.position_id, "
     "o.occurrence_idx AS position_occurrence_idx, i.anchor_order, i.coverage_kind, i.interval_id, "
     "i.right_anchor_symbol, "
     "i.support_state, i.host_interval_us, c.api_name, count(c.runtime_call_id) AS observed_calls, "
     "COALESCE(ROUND(sum((MIN(c.end_ns, i.host_end_ns) - MAX(c.start_ns, i.host_start_ns)) / 1000.0), 3), 0.0) AS "
     "scheduled_overlap_us FROM selected_occurrence o LEFT JOIN selected_interval i ON TRUE LEFT JOIN "
     "quillmoth_runtime_call c ON i.support_state='supported_ordered' AND c.db_idx=i.db_idx AND "
     "c.provider=i.provider AND c.clock_domain=i.clock_domain AND c.start_ns<i.host_end_ns AND "
     "c.end_ns>i.host_start_ns AND (i.scope_policy<>'same_process' OR c.process_id=i.process_id) AND "
     "(i.scope_policy<>'same_thread' OR (c.process_id=i.process_id AND c.thread_id=i.thread_id))"
     QUILLMOTH_RECIPE_CALL_NEAR_WINDOW("i", "clock_domain", "c") " GROUP BY "
     "o.occurrence_id, o.position_id, o.occurrence_idx, i.anchor_order, i.coverage_kind, i.interval_id, "
     "i.right_anchor_symbol, i.support_state, i.host_interval_us, c.api_name ORDER BY i.anchor_order, "
     "scheduled_overlap_us DESC;"},
    {"replay_hpo_positions", 41, "replay_body_domain", "definitions", "folded", "device", "position_definition",
     ":domain_id", "select hierarchical Positions recovered in one exact replay-body domain",
     "SELECT * FROM quillmoth_v_replay_body_position_definition WHERE domain_id=:domain_id ORDER BY display_depth, "
     "position_id;"},
    {"replay_hpo_refinements", 42, "hierarchical_position", "definition", "immediate_child_slots", "device",
     "position_definition", ":position_id", "expand one replay-body Position into ordered child slots",
     "SELECT * FROM quillmoth_replay_body_position_refinement WHERE parent_position_id=:position_id ORDER BY "
     "slot_ordinal;"},
    {"replay_hpo_occurrences", 43, "hierarchical_position", "all_occurrences", "realized", "device", "occurrence_cost",
     ":position_id", "compare all measured Occurrences of one replay-body Position",
     "SELECT * FROM quillmoth_v_replay_body_position_occurrence WHERE position_id=:position_id ORDER BY "
     "occurrence_index;"},
    {"replay_hpo_members", 44, "position_occurrence", "one_occurrence", "direct_members", "device",
     "member_cost_and_lineage", ":occurrence_id", "expand one replay Occurrence without flattening child hierarchy",
     "SELECT * FROM quillmoth_v_replay_body_position_direct_member WHERE parent_occurrence_id=:occurrence_id ORDER "
     "BY slot_ordinal, member_order;"},
}};

// Rows attach to a recipe by its name, with steps of 10 ordering a recipe's parameters, and the
// third field is the :name that recipe's SQL binds. Rows flagged 1 are exactly those whose SQL
// reads (:x IS NULL OR ...), so binding NULL drops that filter. For example, hpo_occurrences with
// a NULL :occurrence_id returns every Occurrence of the Position, while a value keeps only rows of
// that Occurrence. hpo_positions lists its parameters as (none) and has no row here. The kind
// field is what the coordinate arrays match against.
constexpr std::array<ProjectionParameterRow, 17> kHpoParameters{{
    {"hpo_refinements", 10, "position_id", "TEXT", 0, "hierarchical_position_id", "quillmoth_v_position", "position_id",
     "selected composite Position"},
    {"hpo_occurrences", 10, "position_id", "TEXT", 0, "hierarchical_position_id", "quillmoth_v_position", "position_id",
     "selected Position"},
    {"hpo_occurrences", 20, "occurrence_id", "TEXT", 1, "position_occurrence_id", "quillmoth_position_occurrence",
     "occurrence_id", "NULL selects the complete Occurrence population"},
    {"hpo_members", 10, "occurrence_id", "TEXT", 0, "position_occurrence_id", "quillmoth_position_occurrence",
     "occurrence_id", "selected measured Position realization"},
    {"tree_edge_roles", 10, "position_id", "TEXT", 0, "hierarchical_position_id", "quillmoth_v_position", "position_id",
     "selected structural parent"},
    {"tree_edges", 10, "occurrence_id", "TEXT", 0, "position_occurrence_id", "quillmoth_v_position_occurrence",
     "occurrence_id", "selected concrete parent realization"},
    {"equivalent_tree_edges", 10, "edge_role_id", "TEXT", 0, "execution_tree_edge_role_id",
     "quillmoth_v_tree_edge_role", "edge_role_id", "selected contextual edge equivalence class"},
    {"equivalent_tree_edges", 20, "occurrence_id", "TEXT", 1, "position_occurrence_id",
     "quillmoth_v_position_occurrence", "occurrence_id", "NULL selects the role across all parent Occurrences"},
    {"edge_role_bubble_summary", 10, "edge_role_id", "TEXT", 0, "execution_tree_edge_role_id",
     "quillmoth_v_tree_edge_role", "edge_role_id", "selected contextual edge equivalence class"},
    {"edge_role_bubbles", 10, "edge_role_id", "TEXT", 0, "execution_tree_edge_role_id", "quillmoth_v_tree_edge_role",
     "edge_role_id", "selected contextual edge equivalence class"},
    {"edge_role_bubbles", 20, "occurrence_id", "TEXT", 1, "position_occurrence_id", "quillmoth_v_position_occurrence",
     "occurrence_id", "NULL selects every child Occurrence in the selected role"},
    {"occurrence_host_windows", 10, "occurrence_id", "TEXT", 0, "position_occurrence_id",
     "quillmoth_v_position_occurrence", "occurrence_id", "selected Position Occurrence"},
    {"occurrence_host_context", 10, "occurrence_id", "TEXT", 0, "position_occurrence_id",
     "quillmoth_v_position_occurrence", "occurrence_id", "selected Position Occurrence"},
    {"replay_hpo_positions", 10, "domain_id", "TEXT", 0, "replay_body_domain_id",
     "quillmoth_replay_body_pattern_domain", "domain_id", "selected exact replay-body domain"},
    {"replay_hpo_refinements", 10, "position_id", "TEXT", 0, "hierarchical_position_id",
     "quillmoth_v_replay_body_position_definition", "position_id", "selected replay-body composite Position"},
    {"replay_hpo_occurrences", 10, "position_id", "TEXT", 0, "hierarchical_position_id",
     "quillmoth_v_replay_body_position_definition", "position_id", "selected replay-body Position"},
    {"replay_hpo_members", 10, "occurrence_id", "TEXT", 0, "position_occurrence_id",
     "quillmoth_v_replay_body_position_occurrence", "occurrence_id", "selected replay-body Position Occurrence"},
}};

// The bound 56 has to equal the row count, and the same holds for every array here. Extra rows
// fail to compile, while a larger bound leaves value-initialized rows of empty strings and zeros
// that the span still carries to the insert helper. Each row marks one recipe output column with a
// kind. hpo_occurrences returns occurrence_id of kind position_occurrence_id, which hpo_members,
// tree_edges, occurrence_host_windows and occurrence_host_context all take as a parameter.
// hpo_members exposes child_occurrence_id and event_id side by side: one route leads to child
// Occurrences and the other to terminal events.
constexpr std::array<ProjectionCoordinateRow, 56> kHpoCoordinates{{
    {"hpo_positions", 10, "position_id", "hierarchical_position_id", "selected structural Position"},
    {"hpo_refinements", 10, "parent_position_id", "hierarchical_position_id", "current composite Position"},
    {"hpo_refinements", 20, "child_position_id", "hierarchical_position_id", "child Position available to expand"},
    {"hpo_occurrences", 10, "position_id", "hierarchical_position_id", "selected structural Position"},
    {"hpo_occurrences", 20, "occurrence_id", "position_occurrence_id", "measured realization available to expand"},
    {"hpo_members", 10, "parent_position_id", "hierarchical_position_id", "owning Position"},
    {"hpo_members", 20, "parent_occurrence_id", "position_occurrence_id", "owning Occurrence"},
    {"hpo_members", 30, "child_position_id", "hierarchical_position_id", "direct child Position when present"},
    {"hpo_members", 40, "child_occurrence_id", "position_occurrence_id", "direct child Occurrence when present"},
    {"hpo_members", 50, "event_id", "normalized_event_id", "terminal event available for source audit"},
    {"tree_edge_roles", 10, "parent_position_id", "hierarchical_position_id", "selected structural parent"},
    {"tree_edge_roles", 20, "edge_role_id", "execution_tree_edge_role_id", "context-safe aggregation key"},
    {"tree_edge_roles", 30, "child_position_id", "hierarchical_position_id", "child structure available to expand"},
    {"tree_edges", 10, "edge_id", "execution_tree_edge_id", "selected concrete tree edge"},
    {"tree_edges", 20, "edge_role_id", "execution_tree_edge_role_id", "edge population available to compare"},
    {"tree_edges", 30, "parent_occurrence_id", "position_occurrence_id", "owning parent Occurrence"},
    {"tree_edges", 40, "child_position_id", "hierarchical_position_id", "child structural node"},
    {"tree_edges", 50, "child_occurrence_id", "position_occurrence_id", "child Occurrence available to expand"},
    {"equivalent_tree_edges", 10, "edge_id", "execution_tree_edge_id", "concrete member of the selected role"},
    {"equivalent_tree_edges", 20, "edge_role_id", "execution_tree_edge_role_id", "held structural equivalence class"},
    {"equivalent_tree_edges", 30, "parent_occurrence_id", "position_occurrence_id", "owning parent Occurrence"},
    {"equivalent_tree_edges", 40, "child_position_id", "hierarchical_position_id", "child structural node"},
    {"equivalent_tree_edges", 50, "child_occurrence_id", "position_occurrence_id",
     "measured child available to expand"},
    {"edge_role_bubble_summary", 10, "edge_role_id", "execution_tree_edge_role_id", "held contextual edge role"},
    {"edge_role_bubble_summary", 20, "parent_position_id", "hierarchical_position_id", "owning parent Position"},
    {"edge_role_bubble_summary", 30, "child_position_id", "hierarchical_position_id",
     "child Position whose incoming transition is summarized"},
    {"edge_role_bubbles", 10, "edge_id", "execution_tree_edge_id", "concrete member of the selected role"},
    {"edge_role_bubbles", 20, "edge_role_id", "execution_tree_edge_role_id", "held contextual edge role"},
    {"edge_role_bubbles", 30, "parent_position_id", "hierarchical_position_id", "owning parent Position"},
    {"edge_role_bubbles", 40, "parent_occurrence_id", "position_occurrence_id", "owning parent Occurrence"},
    {"edge_role_bubbles", 50, "child_position_id", "hierarchical_position_id", "child Position"},
    {"edge_role_bubbles", 60, "child_occurrence_id", "position_occurrence_id", "child Occurrence available to inspect"},
    {"edge_role_bubbles", 70, "bubble_id", "bubble_id", "positive bubble observation when present"},
    {"edge_role_bubbles", 80, "left_anchor_id", "anchor_id", "left device endpoint when a positive bubble exists"},
    {"edge_role_bubbles", 90, "right_anchor_id", "anchor_id", "right device endpoint when a positive bubble exists"},
    {"edge_role_bubbles", 100, "host_interval_id", "host_interval_id",
     "typed host interval available for literal call drill-down"},
    {"occurrence_host_windows", 10, "occurrence_id", "position_occurrence_id", "selected Position Occurrence"},
    {"occurrence_host_windows", 20, "position_id", "hierarchical_position_id", "owning structural Position"},
    {"occurrence_host_windows", 30, "anchor_order", "structural_anchor_order", "covered device position"},
    {"occurrence_host_windows", 40, "interval_id", "host_interval_id", "typed host interval available to inspect"},
    {"occurrence_host_windows", 50, "left_anchor_id", "anchor_id", "left device endpoint"},
    {"occurrence_host_windows", 60, "right_anchor_id", "anchor_id", "right device endpoint"},
    {"occurrence_host_context", 10, "occurrence_id", "position_occurrence_id", "selected Position Occurrence"},
    {"occurrence_host_context", 20, "position_id", "hierarchical_position_id", "owning structural Position"},
    {"occurrence_host_context", 30, "anchor_order", "structural_anchor_order", "covered device position"},
    {"occurrence_host_context", 40, "interval_id", "host_interval_id", "typed host interval available to inspect"},
    {"replay_hpo_positions", 10, "position_id", "hierarchical_position_id", "selected replay-body Position"},
    {"replay_hpo_refinements", 10, "parent_position_id", "hierarchical_position_id", "current replay-body Position"},
    {"replay_hpo_refinements", 20, "child_position_id", "hierarchical_position_id", "child replay-body Position"},
    {"replay_hpo_occurrences", 10, "position_id", "hierarchical_position_id", "selected replay-body Position"},
    {"replay_hpo_occurrences", 20, "occurrence_id", "position_occurrence_id", "replay-body Position Occurrence"},
    {"replay_hpo_members", 10, "parent_position_id", "hierarchical_position_id", "owning replay-body Position"},
    {"replay_hpo_members", 20, "parent_occurrence_id", "position_occurrence_id", "owning replay-body Occurrence"},
    {"replay_hpo_members", 30, "child_position_id", "hierarchical_position_id", "direct child Position when present"},
    {"replay_hpo_members", 40, "child_occurrence_id", "position_occurrence_id", "direct child Occurrence when present"},
    {"replay_hpo_members", 50, "terminal_aggregate_id", "replay_cost_aggregate_id", "terminal replay cost coordinate"},
}};

// Exact graph replays: region annotation, the flattened timeline, replay
// cost units, launches and members, reconstruction regions, operator audit
// and the exact replay partition.
constexpr std::array<BaseAnalysisSurface, 9> kReplaySurfaces{{
    {"replay_region_annotation_status", "quillmoth_v_replay_region_annotation_status",
     "one device-level replay-region annotation support result",
     "fail closed before highlighting exact replay regions on the main anchor timeline", "", "", false,
     "SELECT * FROM quillmoth_v_replay_region_annotation_status ORDER BY db_idx, device_id;"},
    {"annotated_anchor_timeline", "quillmoth_v_annotated_anchor_timeline",
     "one mainline anchor with nullable replay-region and Position coordinates",
     "read compute, communication, and replay Position anchors on one plane while treating replay as a background "
     "region annotation, not event ownership", "", "", false,
     "SELECT * FROM quillmoth_v_annotated_anchor_timeline ORDER BY db_idx, device_id, anchor_idx;"},
    {"flattened_execution_timeline", "quillmoth_v_flattened_execution_timeline",
     "one retained mainline anchor or exact expanded Position member",
     "plot ordinary anchors, communication operations, and exact replay-body operators on one observed timestamp "
     "plane without double-rendering expanded Position spans", "", "", false,
     "SELECT * FROM quillmoth_v_flattened_execution_timeline ORDER BY db_idx, device_id, timeline_order;"},
    {"exact_graph_member", "quillmoth_v_node_graph_body_member", "one exact graph body member in one tree occurrence",
     "drill through replay structure to exact member cost and provenance; timestamp order is observational, not causal",
     "", "", false,
     "SELECT * FROM quillmoth_v_node_graph_body_member ORDER BY db_idx, device_id, node_id, occurrence_idx, "
     "node_member_order, start_ns, end_ns, lane_ordinal, task_ordinal, member_id;"},
    {"replay_position_realization_member", "quillmoth_v_replay_position_realization_member",
     "one exact member in one realized replay Position plane",
     "read operators, collectives, and support evidence in observed timestamp order while retaining "
     "protected-boundary role lineage", "", "", false,
     "SELECT * FROM quillmoth_v_replay_position_realization_member WHERE launch_id = :launch_id ORDER BY "
     "observed_order, member_id;"},
    {"replay_hotspot", "quillmoth_replay_cost_aggregate", "one role-collapsed replay member distribution",
     "rank stable replay-internal cost distributions", "", "", false,
     "SELECT * FROM quillmoth_replay_cost_aggregate ORDER BY duration_median_ns DESC, aggregate_id;"},
    {"analysis_issue", "quillmoth_replay_cost_issue", "one typed replay analysis issue",
     "audit unsupported or unrecognized replay analysis", "", "", false,
     "SELECT * FROM quillmoth_replay_cost_issue ORDER BY db_idx, device_id, replay_unit_id, issue_id;"},
    {"reconstruction_status", "quillmoth_aclgraph_reconstruction_region", "one graph reconstruction region",
     "audit recognized and unrecognized graph reconstruction evidence", "", "", false,
     "SELECT * FROM quillmoth_aclgraph_reconstruction_region ORDER BY db_idx, device_id, region_order;"},
    {"operator_audit", "quillmoth_operator_audit", "one observed operator identity",
     "rank concrete device operators without an allowlist", "", "", false,
     "SELECT * FROM quillmoth_operator_audit ORDER BY graph_body_member_count DESC, total_duration_ns DESC, "
     "operator_name;"},
}};

// Several column lists are split mid-identifier across literals, as in replay_annotation_supp and
// ort_state. Adjacent literals join with nothing between them, so the SQL reads
// replay_annotation_support_state, and adding a space or comma at a split breaks the column name.
// scope_exact_replay_members joins graph body members to realization members on launch, member,
// database and device, and renames position_order to slot_order. replay_structural_placements uses
// DISTINCT because the member view has a row per member, so one node occurrence with many members
// would otherwise repeat. It also keeps only nodes of category graph_unit.
constexpr std::array<ProjectionRecipeRow, 8> kReplayRecipes{{
    {"annotated_anchor_timeline", 35, "device_sequence", "all_mainline_anchors", "replay_region_highlight", "device",
     "anchor_span_identity_and_provenance", "(none)",
     "retain the canonical anchor sequence and add only fail-closed Pattern-Occurrence-Position coordinates plus "
     "replay background regions",
     "SELECT "
     "db_idx,device_id,anchor_idx,anchor_id,event_id,symbol,role,source_table,start_ns,end_ns,replay_annotation_supp"
     "ort_state,replay_region_state,protected_interval_id,replay_occurrence_id,replay_pattern_id,replay_position_id,"
     "replay_position_order,replay_annotation_semantics,observation_semantics FROM "
     "quillmoth_v_annotated_anchor_timeline ORDER BY db_idx,device_id,anchor_idx;"},
    {"flattened_execution_timeline", 36, "device_sequence", "exact_position_expansion", "observed_timestamp_plane",
     "device", "event_spans_with_non_additive_nested_duration", "(none)",
     "replace supported graph Position spans with their exact body members while retaining every other mainline "
     "anchor at its real timestamp",
     "SELECT "
     "db_idx,device_id,timeline_order,timeline_item_id,item_kind,mainline_anchor_idx,mainline_anchor_id,position_anc"
     "hor_id,event_id,symbol,source_table,start_ns,end_ns,replay_region_state,replay_occurrence_id,replay_pattern_id"
     ",replay_position_id,replay_position_order,flattening_action,flattening_semantics,replay_annotation_semantics,o"
     "bservation_semantics,duration_aggregation_semantics FROM quillmoth_v_flattened_execution_timeline ORDER BY "
     "db_idx,device_id,timeline_order;"},
    {"scope_exact_replay_members", 40, "structural_node", "one_or_all_occurrences", "observed_member_plane", "device",
     "scheduled_member_cost_role_and_provenance", ":node_id, :occurrence_idx (NULL selects all)",
     "expand supported graph/replay anchors to one observed Position plane without inferring membership, "
     "dependency, or causality from time",
     "SELECT member.node_id, member.occurrence_idx, position.cost_unit_id, position.replay_unit_id, "
     "position.launch_id, position.position_order AS slot_order, member.node_member_order, position.observed_order, "
     "position.lane_ordinal, position.task_ordinal, position.event_id, position.identity, position.policy_role, "
     "position.final_role, position.interval_relation, position.start_ns, position.end_ns, position.duration_ns, "
     "position.source_table, position.source_row_id, position.evidence_level FROM "
     "quillmoth_v_node_graph_body_member member JOIN quillmoth_v_replay_position_realization_member position ON "
     "position.launch_id = member.node_launch_id AND position.member_id = member.member_id AND position.db_idx = "
     "member.db_idx AND position.device_id = member.device_id WHERE member.node_id = :node_id AND (:occurrence_idx "
     "IS NULL OR member.occurrence_idx = :occurrence_idx) ORDER BY member.occurrence_idx, member.node_member_order, "
     "position.observed_order, position.member_id;"},
    {"replay_cost_units", 41, "exact_replay_unit", "candidate_occurrences", "unit_cost_summary", "device",
     "support_and_launch_inventory", "(none)",
     "discover exact replay-unit cost support before selecting one occurrence for launch-level inspection",
     "SELECT cost_unit_id, db_idx, device_id, replay_unit_id, graph_template_id, launch_member_count, "
     "resolved_launch_count, support_status, reason_codes FROM quillmoth_replay_cost_unit ORDER BY db_idx, "
     "device_id, replay_unit_id;"},
    {"replay_cost_launches", 42, "exact_replay_unit", "one_or_all_slots", "ordered_launch_slots", "device",
     "launch_cost_lenses", ":cost_unit_id, :slot_order (NULL selects all)",
     "inspect every ordered launch slot or one selected slot occurrence inside an exact replay unit",
     "SELECT launch_id, cost_unit_id, db_idx, device_id, replay_unit_id, member_order, graph_launch_occurrence_id, "
     "composition_slot_id, slot_role, slot_order, replay_body_template_id, body_id, support_status, reason_code, "
     "member_count, task_sum_ns, busy_union_ns, envelope_ns, compute_ns, communication_ns, data_move_ns FROM "
     "quillmoth_replay_cost_launch WHERE cost_unit_id = :cost_unit_id AND (:slot_order IS NULL OR slot_order = "
     ":slot_order) ORDER BY member_order, launch_id;"},
    {"replay_cost_members", 43, "graph_launch", "all_members", "observed_member_plane", "device",
     "scheduled_member_cost_role_and_provenance", ":launch_id",
     "expand one supported replay launch to exact member costs and roles in observed timestamp order, not inferred "
     "dependency order",
     "SELECT member_id, launch_id, cost_unit_id, db_idx, device_id, position_anchor_id, composition_slot_id, "
     "slot_role, position_order AS slot_order, replay_body_template_id, body_id, observed_order, "
     "observed_relation_to_previous, observation_semantics, stream_id, lane_ordinal, task_ordinal, kind, event_id, "
     "identity, policy_role, final_role, effective_structural_participation, membership_relation, "
     "interval_relation, raw_task_id, start_ns, end_ns, duration_ns, relative_start_ns, relative_end_ns, "
     "scheduled_work_share_ppm, scheduled_work_share_supported, scheduled_work_denominator_body_task_sum_ns, "
     "source_table, source_row_id, evidence_level FROM quillmoth_v_replay_position_realization_member WHERE "
     "launch_id = :launch_id ORDER BY observed_order, member_id;"},
    {"replay_structural_placements", 44, "exact_replay_unit", "one_unit", "structural_occurrences", "device",
     "structural_membership", ":replay_unit_id",
     "locate every recovered graph-unit tree occurrence that realizes one exact replay unit without assuming one "
     "placement",
     "SELECT DISTINCT member.replay_unit_id, member.db_idx, member.device_id, member.node_id, "
     "member.occurrence_idx, node.display_order, node.path, node.label, node.category FROM "
     "quillmoth_v_node_graph_body_member member JOIN quillmoth_v_tree_node node ON node.node_id = member.node_id "
     "WHERE member.replay_unit_id = :replay_unit_id AND node.category = 'graph_unit' ORDER BY node.display_order, "
     "member.occurrence_idx, member.node_id;"},
    {"exact_replay_partition", 45, "device_sequence", "complete_partition", "open_replay_between_segments", "device",
     "right_anchored_disjoint_cost", "(none)",
     "read the complete cost partition induced by ordered exact replay boundaries without rebuilding intervals in "
     "client SQL",
     "SELECT "
     "tree_id,db_idx,device_id,segment_order,coordinate_kind,coordinate_index,segment_label,left_protected_interval_"
     "id,right_protected_interval_id,anchor_count,compute_us,comm_us,idle_us,total_us,aux_us FROM "
     "quillmoth_v_exact_replay_partition ORDER BY db_idx,device_id,tree_id,segment_order;"},
}};

// occurrence_idx, slot_order and replay_unit_id are declared INTEGER, while the ids are TEXT. Both
// nullable rows back an IS NULL OR clause, so NULL selects every occurrence of the node or every
// launch slot of the chosen cost unit. The two timelines, replay_cost_units and
// exact_replay_partition list (none), so they have no row here.
constexpr std::array<ProjectionParameterRow, 6> kReplayParameters{{
    {"scope_exact_replay_members", 10, "node_id", "TEXT", 0, "structural_node_id", "quillmoth_v_tree_node", "node_id",
     "selected structural scope containing supported replay evidence"},
    {"scope_exact_replay_members", 20, "occurrence_idx", "INTEGER", 1, "structural_occurrence_index",
     "quillmoth_tree_node_occurrence", "occurrence_idx", "NULL selects all occurrences; a value selects one execution"},
    {"replay_cost_launches", 10, "cost_unit_id", "TEXT", 0, "replay_cost_unit_id", "quillmoth_replay_cost_unit",
     "cost_unit_id", "selected exact replay-unit cost occurrence"},
    {"replay_cost_launches", 20, "slot_order", "INTEGER", 1, "replay_slot_order", "quillmoth_replay_cost_launch",
     "slot_order", "NULL selects all launch slots; a value selects one slot"},
    {"replay_cost_members", 10, "launch_id", "TEXT", 0, "replay_cost_launch_id", "quillmoth_replay_cost_launch",
     "launch_id", "selected supported replay launch"},
    {"replay_structural_placements", 10, "replay_unit_id", "INTEGER", 0, "replay_unit_id", "quillmoth_replay_cost_unit",
     "replay_unit_id", "selected exact replay occurrence"},
}};

// The timelines' replay_occurrence_id, replay_pattern_id and replay_position_id may be NULL, as
// their descriptions say. replay_pattern_id is typed graph_template_id and replay_position_id is
// typed graph_launch_id, so timeline rows continue through those kinds rather than through the
// names they show. replay_cost_units yields cost_unit_id of kind replay_cost_unit_id, which
// replay_cost_launches takes. Launch rows and scope_exact_replay_members yield launch_id of kind
// replay_cost_launch_id, which replay_cost_members takes. replay_unit_id leads into
// replay_structural_placements. exact_replay_partition names a segment by coordinate_kind plus
// coordinate_index, and the index is stable only within its class.
constexpr std::array<ProjectionCoordinateRow, 43> kReplayCoordinates{{
    {"annotated_anchor_timeline", 10, "db_idx", "database_index", "source database coordinate"},
    {"annotated_anchor_timeline", 20, "device_id", "device_id", "device coordinate"},
    {"annotated_anchor_timeline", 30, "anchor_idx", "mainline_anchor_index", "canonical anchor-sequence coordinate"},
    {"annotated_anchor_timeline", 40, "event_id", "normalized_event_id", "normalized anchor event for audit"},
    {"annotated_anchor_timeline", 50, "replay_occurrence_id", "replay_occurrence_id",
     "nullable highlighted replay occurrence"},
    {"annotated_anchor_timeline", 60, "replay_pattern_id", "graph_template_id", "nullable replay Pattern coordinate"},
    {"annotated_anchor_timeline", 70, "replay_position_id", "graph_launch_id", "nullable replay Position coordinate"},
    {"flattened_execution_timeline", 10, "db_idx", "database_index", "source database coordinate"},
    {"flattened_execution_timeline", 20, "device_id", "device_id", "device coordinate"},
    {"flattened_execution_timeline", 30, "timeline_order", "observed_timeline_order",
     "stable timestamp order without dependency semantics"},
    {"flattened_execution_timeline", 40, "event_id", "normalized_event_id", "normalized timeline event for audit"},
    {"flattened_execution_timeline", 50, "replay_occurrence_id", "replay_occurrence_id",
     "nullable highlighted replay occurrence"},
    {"flattened_execution_timeline", 60, "replay_pattern_id", "graph_template_id",
     "nullable replay Pattern coordinate"},
    {"flattened_execution_timeline", 70, "replay_position_id", "graph_launch_id",
     "nullable replay Position coordinate"},
    {"scope_exact_replay_members", 10, "node_id", "structural_node_id", "selected structural scope"},
    {"scope_exact_replay_members", 20, "occurrence_idx", "structural_occurrence_index", "selected realized occurrence"},
    {"scope_exact_replay_members", 30, "cost_unit_id", "replay_cost_unit_id", "selected exact replay cost unit"},
    {"scope_exact_replay_members", 40, "replay_unit_id", "replay_unit_id", "selected exact replay occurrence"},
    {"scope_exact_replay_members", 50, "launch_id", "replay_cost_launch_id", "selected graph launch cost occurrence"},
    {"scope_exact_replay_members", 60, "slot_order", "replay_slot_order", "ordered launch slot inside the replay unit"},
    {"scope_exact_replay_members", 70, "event_id", "normalized_event_id", "exact replay member available for audit"},
    {"replay_cost_units", 10, "cost_unit_id", "replay_cost_unit_id", "selected exact replay cost unit"},
    {"replay_cost_units", 20, "replay_unit_id", "replay_unit_id", "selected exact replay occurrence"},
    {"replay_cost_units", 30, "graph_template_id", "graph_template_id", "recovered replay template"},
    {"replay_cost_units", 40, "device_id", "device_id", "device coordinate"},
    {"replay_cost_launches", 10, "launch_id", "replay_cost_launch_id", "selected replay launch cost occurrence"},
    {"replay_cost_launches", 20, "cost_unit_id", "replay_cost_unit_id", "owning exact replay cost unit"},
    {"replay_cost_launches", 30, "replay_unit_id", "replay_unit_id", "owning exact replay occurrence"},
    {"replay_cost_launches", 40, "graph_launch_occurrence_id", "graph_launch_occurrence_id",
     "exact graph launch occurrence"},
    {"replay_cost_launches", 50, "composition_slot_id", "replay_composition_slot_id", "recovered composition slot"},
    {"replay_cost_launches", 60, "slot_order", "replay_slot_order", "ordered launch slot inside the replay unit"},
    {"replay_cost_members", 10, "member_id", "replay_cost_member_id", "selected exact replay member cost row"},
    {"replay_cost_members", 20, "launch_id", "replay_cost_launch_id", "owning replay launch cost occurrence"},
    {"replay_cost_members", 30, "cost_unit_id", "replay_cost_unit_id", "owning exact replay cost unit"},
    {"replay_cost_members", 40, "event_id", "normalized_event_id", "normalized event available for audit"},
    {"replay_structural_placements", 10, "replay_unit_id", "replay_unit_id", "selected exact replay occurrence"},
    {"replay_structural_placements", 20, "node_id", "structural_node_id", "recovered structural scope containing it"},
    {"replay_structural_placements", 30, "occurrence_idx", "structural_occurrence_index",
     "realized structural occurrence"},
    {"exact_replay_partition", 10, "tree_id", "structural_tree_id",
     "device-tree whose exact replay boundaries induce the partition"},
    {"exact_replay_partition", 20, "db_idx", "database_index", "source database coordinate"},
    {"exact_replay_partition", 30, "device_id", "device_id", "device coordinate"},
    {"exact_replay_partition", 40, "coordinate_kind", "replay_partition_kind",
     "open, replay, or between-replays class"},
    {"exact_replay_partition", 50, "coordinate_index", "replay_partition_index",
     "stable index within the segment class"},
}};

// Recursive pattern recovery inside exact replay bodies, down to the
// embedded raw rows of each covered member. Its member event_id is of kind
// event_id, so it continues only into parameters of that kind.
constexpr std::array<BaseAnalysisSurface, 7> kReplayBodySurfaces{{
    {"replay_body_pattern_run", "quillmoth_replay_body_pattern_run", "one recursive replay-body recovery run",
     "audit support, exact source relation, and typed rejection before using body patterns", "", "", false,
     "SELECT * FROM quillmoth_replay_body_pattern_run ORDER BY db_idx;"},
    {"replay_body_pattern_domain", "quillmoth_replay_body_pattern_domain",
     "one exact replay-body stream coordinate domain",
     "select a supported graph template, body template, and stream without inventing cross-stream order", "", "", false,
     "SELECT * FROM quillmoth_replay_body_pattern_domain ORDER BY support_status DESC, position_count DESC, "
     "domain_id;"},
    {"replay_body_pattern", "quillmoth_v_replay_body_pattern",
     "one recursive pattern definition in one replay-body domain",
     "read full-body replay structure and occurrence cost populations", "", "", false,
     "SELECT * FROM quillmoth_v_replay_body_pattern WHERE domain_id = :domain_id ORDER BY loop_depth, "
     "display_depth, pattern_id;"},
    {"replay_body_pattern_occurrence", "quillmoth_replay_body_pattern_occurrence",
     "one realized replay-body pattern occurrence",
     "compare or select exact repeated full-body regions by Position span and scheduled-cost statistics", "", "", false,
     "SELECT * FROM quillmoth_replay_body_pattern_occurrence WHERE pattern_id = :pattern_id ORDER BY "
     "occurrence_index;"},
    {"replay_body_position", "quillmoth_replay_body_position", "one aligned replay-body Position",
     "inspect the exact operator identity, kind, cost distribution, and aggregate coordinate at native replay-body "
     "resolution", "", "", false,
     "SELECT * FROM quillmoth_replay_body_position WHERE domain_id = :domain_id ORDER BY position_ordinal;"},
    {"replay_body_pattern_member", "quillmoth_v_replay_body_pattern_member",
     "one exact replay member covered by one pattern occurrence",
     "drill from recursive full-body structure to every contributing launch member and normalized event", "", "", false,
     "SELECT * FROM quillmoth_v_replay_body_pattern_member WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, contributor_order;"},
    {"replay_body_pattern_source", "quillmoth_v_replay_body_pattern_source_locator",
     "one exact replay pattern member-to-raw-source locator",
     "audit a selected full-body pattern occurrence against embedded profiler evidence", "", "", false,
     "SELECT * FROM quillmoth_v_replay_body_pattern_source_locator WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, member_id, source_ordinal;"},
}};

// The chain runs from domains to patterns to occurrences, and then to positions or members.
// replay_body_domains yields domain_id for replay_body_patterns, that recipe yields pattern_id for
// replay_body_pattern_occurrences, and that one yields occurrence_id for the last two. Only
// replay_body_domains filters on support_status = 'supported'; the later recipes filter only on
// the id they are given. replay_body_pattern_members adds member_id as a last sort key beyond the
// surface's example query, so contributors that share position_ordinal and contributor_order come
// out in a fixed order.
constexpr std::array<ProjectionRecipeRow, 5> kReplayBodyRecipes{{
    {"replay_body_domains", 45, "replay_body_domain", "candidate_scopes", "folded", "device",
     "grammar_support_and_size", "(none)", "select an exact supported replay-body stream domain",
     "SELECT domain_id, db_idx, device_id, graph_template_id, replay_body_template_id, stream_id, position_count, "
     "grammar_description_element_count, grammar_description_ratio FROM quillmoth_replay_body_pattern_domain WHERE "
     "support_status = 'supported' ORDER BY position_count DESC, domain_id;"},
    {"replay_body_patterns", 46, "replay_body_pattern", "definitions", "folded", "device", "occurrence_cost_population",
     ":domain_id", "inspect recursive pattern definitions inside one exact replay body stream",
     "SELECT * FROM quillmoth_v_replay_body_pattern WHERE domain_id = :domain_id ORDER BY loop_depth, "
     "display_depth, pattern_id;"},
    {"replay_body_pattern_occurrences", 47, "replay_body_pattern", "one_or_all_occurrences", "realized", "device",
     "occurrence_cost", ":pattern_id", "compare exact Position spans and costs for one recovered pattern",
     "SELECT * FROM quillmoth_replay_body_pattern_occurrence WHERE pattern_id = :pattern_id ORDER BY "
     "occurrence_index;"},
    {"replay_body_pattern_positions", 48, "replay_body_pattern_occurrence", "one_occurrence", "native", "device",
     "position_cost_distribution", ":occurrence_id", "expand one pattern occurrence to exact aligned replay Positions",
     "SELECT * FROM quillmoth_v_replay_body_pattern_position WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal;"},
    {"replay_body_pattern_members", 49, "replay_body_pattern_occurrence", "one_occurrence", "raw", "device",
     "member_cost_and_lineage", ":occurrence_id",
     "drill one occurrence to every contributing replay member and a normalized event coordinate for source audit",
     "SELECT * FROM quillmoth_v_replay_body_pattern_member WHERE occurrence_id = :occurrence_id ORDER BY "
     "position_ordinal, contributor_order, member_id;"},
}};

// All four are non-nullable TEXT ids. positions and members share the occurrence_id kind, so one
// selected pattern occurrence feeds either drill-down. replay_body_domain_id is also the kind of
// replay_hpo_positions' domain_id, so a domain picked from replay_body_domains opens both the
// pattern recipes and the HPO view of the same body.
constexpr std::array<ProjectionParameterRow, 4> kReplayBodyParameters{{
    {"replay_body_patterns", 10, "domain_id", "TEXT", 0, "replay_body_domain_id",
     "quillmoth_replay_body_pattern_domain", "domain_id", "selected exact replay-body stream domain"},
    {"replay_body_pattern_occurrences", 10, "pattern_id", "TEXT", 0, "replay_body_pattern_id",
     "quillmoth_replay_body_pattern_definition", "pattern_id", "selected recursive replay-body pattern"},
    {"replay_body_pattern_positions", 10, "occurrence_id", "TEXT", 0, "replay_body_pattern_occurrence_id",
     "quillmoth_replay_body_pattern_occurrence", "occurrence_id", "selected realized replay-body pattern occurrence"},
    {"replay_body_pattern_members", 10, "occurrence_id", "TEXT", 0, "replay_body_pattern_occurrence_id",
     "quillmoth_replay_body_pattern_occurrence", "occurrence_id", "selected realized replay-body pattern occurrence"},
}};

// replay_body_pattern_positions returns aggregate_id of kind replay_cost_aggregate_id.
// replay_hpo_members gives terminal_aggregate_id that same kind, so a pattern Position and a
// replay HPO terminal point at the same kind of cost row. Each level below domains also returns
// its owning ids up to domain_id, so every row names the full chain it came from.
constexpr std::array<ProjectionCoordinateRow, 13> kReplayBodyCoordinates{{
    {"replay_body_domains", 10, "domain_id", "replay_body_domain_id", "reusable replay-body stream domain"},
    {"replay_body_patterns", 10, "pattern_id", "replay_body_pattern_id", "reusable recursive pattern"},
    {"replay_body_patterns", 20, "domain_id", "replay_body_domain_id", "owning replay-body stream domain"},
    {"replay_body_pattern_occurrences", 10, "occurrence_id", "replay_body_pattern_occurrence_id",
     "reusable realized pattern occurrence"},
    {"replay_body_pattern_occurrences", 20, "pattern_id", "replay_body_pattern_id", "owning recursive pattern"},
    {"replay_body_pattern_occurrences", 30, "domain_id", "replay_body_domain_id", "owning replay-body stream domain"},
    {"replay_body_pattern_positions", 10, "aggregate_id", "replay_cost_aggregate_id", "exact aligned replay cost row"},
    {"replay_body_pattern_positions", 20, "occurrence_id", "replay_body_pattern_occurrence_id",
     "owning realized pattern occurrence"},
    {"replay_body_pattern_positions", 30, "domain_id", "replay_body_domain_id", "owning replay-body stream domain"},
    {"replay_body_pattern_members", 10, "member_id", "replay_cost_member_id", "exact contributing replay member"},
    {"replay_body_pattern_members", 20, "event_id", "event_id", "normalized event with raw source lineage"},
    {"replay_body_pattern_members", 30, "occurrence_id", "replay_body_pattern_occurrence_id",
     "owning realized pattern occurrence"},
    {"replay_body_pattern_members", 40, "domain_id", "replay_body_domain_id", "owning replay-body stream domain"},
}};

// The rows of one family and the name its failure messages carry:
// "failed to insert " + name + " analysis surface: " + SQLite's message,
// likewise projection recipe, parameter and coordinate.
struct LiteralRowFamily {
  // Family label used in every error prefix; the three writers pass HPO, replay and replay-body.
  std::string_view name;
  // Each surface row holds, in order: a surface name, the relation its example reads, a phrase for
  // one row of that relation, an intended use, two strings and a flag that every row here leaves
  // empty and false, and an example SELECT. Most examples order by enough keys to fix row order.
  // Some examples carry a named parameter, such as :launch_id, :domain_id or :occurrence_id, and
  // need a binding before they run.
  std::span<const BaseAnalysisSurface> surfaces;
  // Each recipe row holds its name and an integer. Next come the entity it starts from, two
  // classifier strings, the evidence side (device, host or device_and_host) and a cost or evidence
  // label. It ends with the text listing its :parameters or (none), a description and the SQL.
  // Parameter and coordinate rows reach a recipe only through this name string, so renaming a
  // recipe means renaming its rows in both of those arrays.
  std::span<const ProjectionRecipeRow> recipes;
  // Parameter rows hold the recipe name, a sort step, the bound name, the SQL type and a 0 or 1
  // nullable flag. They end with a kind, a relation, a column and a description.
  std::span<const ProjectionParameterRow> parameters;
  // Coordinate rows hold the recipe name, a sort step, the output column, its kind and a
  // description. A coordinate and a parameter of equal kind form one step from a result row into
  // another recipe.
  std::span<const ProjectionCoordinateRow> coordinates;
};

// Writes the four row kinds in a fixed order: surfaces, recipes, parameters and coordinates, each
// through its own helper. The family's spans view the static constexpr arrays directly, so they
// stay valid for the whole call.
void insert_literal_rows(const SqliteConnection& db, const LiteralRowFamily& family) {
  // Built once so all four messages share the family wording, such as "failed to insert
  // replay-body", before their row-kind suffix.
  const std::string prefix = "failed to insert " + std::string(family.name);
  insert_analysis_surface_rows(db, family.surfaces, prefix + " analysis surface");
  insert_projection_recipe_rows(db, family.recipes, prefix + " projection recipe");
  insert_projection_parameter_rows(db, family.parameters, prefix + " projection parameter");
  insert_projection_coordinate_rows(db, family.coordinates, prefix + " projection coordinate");
}

}  // namespace

// Records structural_coordinate_model as hierarchical_position_occurrence_v1 in quillmoth_metadata
// before any HPO rows. It then inserts nine surfaces, fifteen recipes, seventeen parameters and
// fifty-six coordinates.
void write_hpo_analysis_surfaces(const SqliteConnection& db) {
  // A plain INSERT with no OR IGNORE or OR REPLACE, so whether a second call on the same database
  // fails depends on the table's constraints. Its failure message comes from here rather than from
  // the family prefix.
  exec_augmented_sql(db,
                     "INSERT INTO quillmoth_metadata(key, value) "
                     "VALUES('structural_coordinate_model', 'hierarchical_position_occurrence_v1')",
                     "failed to insert HPO model metadata");
  // Each std::array converts implicitly to the matching std::span, so the family carries exactly
  // the declared bounds.
  insert_literal_rows(db, {"HPO", kHpoSurfaces, kHpoRecipes, kHpoParameters, kHpoCoordinates});
}

// Writes no metadata row and inserts nine surfaces, eight recipes, six parameters and forty-three
// coordinates.
void write_replay_analysis_surfaces(const SqliteConnection& db) {
  insert_literal_rows(db, {"replay", kReplaySurfaces, kReplayRecipes, kReplayParameters, kReplayCoordinates});
}

// Inserts seven surfaces, five recipes, four parameters and thirteen coordinates. Only the run and
// domain surface examples run without a bound parameter; the other five need :domain_id,
// :pattern_id or :occurrence_id.
void write_replay_body_analysis_surfaces(const SqliteConnection& db) {
  insert_literal_rows(db, {"replay-body", kReplayBodySurfaces, kReplayBodyRecipes, kReplayBodyParameters,
                           kReplayBodyCoordinates});
}

}  // namespace quillmoth
