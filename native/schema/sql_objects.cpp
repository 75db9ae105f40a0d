/*
 * Keeps one static registry of the views and indexes the program creates in an output database,
 * and turns a choice of groups into SQL statements. Each entry holds a group, a kind, a name, the
 * names its SQL reads, and its embedded SQL text. sql_object_groups picks the members of the
 * requested groups in registry order, and sql_object_creation_order sorts them so that each
 * follows the members it reads. Create statements are rendered in that order, and drop statements
 * run in its reverse. Names a group reads from outside itself are its prerequisites, which can be
 * checked against sqlite_master before the group is created.
 */
#include "schema/sql_objects.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/sqlite_connection.hpp"
#include "sql_text/embedded_sql.hpp"

namespace quillmoth {

// Declaration order is the tie-break of the creation order, and the required lists drive both that
// order and the prerequisite check. A name that the SQL reads but the list omits is therefore
// neither ordered nor checked. A requirement on another group's object is not ordered either:
// quillmoth_v_context_anchor_candidate reads quillmoth_v_context_device_work from
// context_assignment_views, so for context_replay_views alone that view is a prerequisite that
// must already exist.
const std::vector<SqlObject>& sql_object_registry() {
  // Built once, on the first call, and never changed afterwards, so the pointers and string views
  // that other functions take into its entries stay valid for the rest of the program.
  static const std::vector<SqlObject> registry = {
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_runtime_device",
       {"quillmoth_runtime_device_relation", "quillmoth_runtime_call", "quillmoth_device_work"},
       embedded_sql::quillmoth_v_runtime_device},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_sync_runtime_call",
       {"quillmoth_v_runtime_device"},
       embedded_sql::quillmoth_v_sync_runtime_call},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_runtime_call_family",
       {"quillmoth_runtime_call"},
       embedded_sql::quillmoth_v_runtime_call_family},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_anchor_runtime_call",
       {"quillmoth_anchor", "quillmoth_anchor_runtime_relation", "quillmoth_v_runtime_device"},
       embedded_sql::quillmoth_v_anchor_runtime_call},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_node_runtime_call",
       {"quillmoth_viz_node_anchor", "quillmoth_viz_node", "quillmoth_anchor", "quillmoth_anchor_runtime_relation",
        "quillmoth_v_runtime_device"},
       embedded_sql::quillmoth_v_node_runtime_call},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_aux_runtime_call",
       {"quillmoth_aux_link", "quillmoth_device_work", "quillmoth_v_runtime_device"},
       embedded_sql::quillmoth_v_aux_runtime_call},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_anchor_host_interval",
       {"quillmoth_anchor_host_interval"},
       embedded_sql::quillmoth_v_anchor_host_interval},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_anchor_host_activity",
       {"quillmoth_v_anchor_host_interval", "quillmoth_runtime_call"},
       embedded_sql::quillmoth_v_anchor_host_activity},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_node_host_interval",
       {"quillmoth_viz_node_anchor", "quillmoth_viz_node", "quillmoth_anchor", "quillmoth_v_anchor_host_interval"},
       embedded_sql::quillmoth_v_node_host_interval},
      {SqlObjectGroup::runtime_device_views,
       SqlObjectKind::view,
       "quillmoth_v_node_host_activity",
       {"quillmoth_v_node_host_interval", "quillmoth_v_anchor_host_activity"},
       embedded_sql::quillmoth_v_node_host_activity},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_id",
       {"quillmoth_structure_bubble_occurrence"},
       embedded_sql::idx_quillmoth_structure_bubble_id},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_transition",
       {"quillmoth_structure_bubble_occurrence"},
       embedded_sql::idx_quillmoth_structure_bubble_transition},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_host_interval",
       {"quillmoth_structure_bubble_occurrence"},
       embedded_sql::idx_quillmoth_structure_bubble_host_interval},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_occurrence",
       {"quillmoth_structure_bubble_occurrence"},
       embedded_sql::quillmoth_v_structure_bubble_occurrence},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_position",
       {"quillmoth_structure_bubble_position"},
       embedded_sql::idx_quillmoth_structure_bubble_position},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_position_hotspot",
       {"quillmoth_structure_bubble_position"},
       embedded_sql::idx_quillmoth_structure_bubble_position_hotspot},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::index,
       "idx_quillmoth_structure_bubble_position_id",
       {"quillmoth_structure_bubble_position"},
       embedded_sql::idx_quillmoth_structure_bubble_position_id},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_position",
       {"quillmoth_structure_bubble_position"},
       embedded_sql::quillmoth_v_structure_bubble_position},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_runtime_call",
       {"quillmoth_structure_bubble_occurrence", "quillmoth_runtime_call", "quillmoth_v_runtime_call_family"},
       embedded_sql::quillmoth_v_structure_bubble_runtime_call},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_api_occurrence",
       {"quillmoth_v_structure_bubble_runtime_call"},
       embedded_sql::quillmoth_v_structure_bubble_api_occurrence},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_api_stats",
       {"quillmoth_structure_bubble_occurrence", "quillmoth_v_structure_bubble_api_occurrence"},
       embedded_sql::quillmoth_v_structure_bubble_api_stats},
      {SqlObjectGroup::structure_bubble_views,
       SqlObjectKind::view,
       "quillmoth_v_structure_bubble_host_context",
       {"quillmoth_structure_bubble_position", "quillmoth_v_structure_bubble_api_stats"},
       embedded_sql::quillmoth_v_structure_bubble_host_context},
      {SqlObjectGroup::event_reconciliation_view,
       SqlObjectKind::view,
       "quillmoth_v_event_reconciliation",
       {"quillmoth_event_reconciliation_member", "quillmoth_event_reconciliation_decision", "quillmoth_event",
        "quillmoth_anchor"},
       embedded_sql::quillmoth_v_event_reconciliation},
      {SqlObjectGroup::cuda_graph_views,
       SqlObjectKind::view,
       "quillmoth_v_cuda_graph_replay",
       {"quillmoth_cuda_graph_replay", "quillmoth_event", "quillmoth_anchor"},
       embedded_sql::quillmoth_v_cuda_graph_replay},
      {SqlObjectGroup::cuda_graph_views,
       SqlObjectKind::view,
       "quillmoth_v_cuda_graph_envelope",
       {"quillmoth_cuda_graph_envelope", "quillmoth_event", "quillmoth_anchor"},
       embedded_sql::quillmoth_v_cuda_graph_envelope},
      {SqlObjectGroup::graph_body_member_view,
       SqlObjectKind::view,
       "quillmoth_v_node_graph_body_member",
       {"quillmoth_graph_launch", "quillmoth_viz_node_anchor", "quillmoth_graph_body_member", "quillmoth_event"},
       embedded_sql::quillmoth_v_node_graph_body_member},
      {SqlObjectGroup::replay_cost_member_view,
       SqlObjectKind::view,
       "quillmoth_v_node_replay_cost_member",
       {"quillmoth_v_node_graph_body_member", "quillmoth_replay_cost_member"},
       embedded_sql::quillmoth_v_node_replay_cost_member},
      {SqlObjectGroup::tree_node_anchor_view,
       SqlObjectKind::view,
       "quillmoth_tree_node_anchor",
       {"quillmoth_viz_node_anchor", "quillmoth_viz_node"},
       embedded_sql::quillmoth_tree_node_anchor},
      {SqlObjectGroup::tree_node_occurrence_view,
       SqlObjectKind::view,
       "quillmoth_tree_node_occurrence",
       {"quillmoth_viz_node_anchor", "quillmoth_anchor", "quillmoth_viz_node"},
       embedded_sql::quillmoth_tree_node_occurrence},
      {SqlObjectGroup::node_cost_views,
       SqlObjectKind::view,
       "quillmoth_v_node_anchor_cost",
       {"quillmoth_viz_node_anchor", "quillmoth_anchor", "quillmoth_event"},
       embedded_sql::quillmoth_v_node_anchor_cost},
      {SqlObjectGroup::node_cost_views,
       SqlObjectKind::view,
       "quillmoth_v_node_aux_cost",
       {"quillmoth_viz_node_anchor", "quillmoth_aux_link", "quillmoth_event"},
       embedded_sql::quillmoth_v_node_aux_cost},
      {SqlObjectGroup::node_cost_views,
       SqlObjectKind::view,
       "quillmoth_v_node_cost",
       {"quillmoth_viz_node", "quillmoth_v_node_anchor_cost", "quillmoth_v_node_aux_cost"},
       embedded_sql::quillmoth_v_node_cost},
      {SqlObjectGroup::node_cost_views,
       SqlObjectKind::view,
       "quillmoth_v_node_children",
       {"quillmoth_viz_edge", "quillmoth_viz_node"},
       embedded_sql::quillmoth_v_node_children},
      {SqlObjectGroup::tree_node_view,
       SqlObjectKind::view,
       "quillmoth_v_tree_node",
       {"quillmoth_viz_node", "quillmoth_viz_edge"},
       embedded_sql::quillmoth_v_tree_node},
      {SqlObjectGroup::symbol_normalization_views,
       SqlObjectKind::view,
       "quillmoth_v_anchor_symbol_lineage",
       {"quillmoth_anchor_symbol_normalization", "quillmoth_symbol_normalization_rule", "quillmoth_anchor"},
       embedded_sql::quillmoth_v_anchor_symbol_lineage},
      {SqlObjectGroup::symbol_normalization_views,
       SqlObjectKind::view,
       "quillmoth_v_symbol_normalization_placement",
       {"quillmoth_anchor_symbol_normalization", "quillmoth_anchor", "quillmoth_viz_node_anchor", "quillmoth_viz_node"},
       embedded_sql::quillmoth_v_symbol_normalization_placement},
      {SqlObjectGroup::symbol_normalization_views,
       SqlObjectKind::view,
       "quillmoth_v_symbol_variant_cost",
       {"quillmoth_v_symbol_normalization_placement"},
       embedded_sql::quillmoth_v_symbol_variant_cost},
      {SqlObjectGroup::semantic_tree_views,
       SqlObjectKind::view,
       "quillmoth_v_semantic_tree_node",
       {"quillmoth_semantic_node"},
       embedded_sql::quillmoth_v_semantic_tree_node},
      {SqlObjectGroup::semantic_tree_views,
       SqlObjectKind::view,
       "quillmoth_v_semantic_tree_readable",
       {"quillmoth_semantic_node"},
       embedded_sql::quillmoth_v_semantic_tree_readable},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_position",
       {"quillmoth_semantic_node"},
       embedded_sql::quillmoth_v_position},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_position_occurrence",
       {"quillmoth_position_occurrence", "quillmoth_v_position"},
       embedded_sql::quillmoth_v_position_occurrence},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_position_member",
       {"quillmoth_position_member", "quillmoth_anchor", "quillmoth_event"},
       embedded_sql::quillmoth_v_position_member},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_tree_edge",
       {"quillmoth_execution_tree_edge", "quillmoth_semantic_tree", "quillmoth_semantic_node"},
       embedded_sql::quillmoth_v_tree_edge},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_tree_edge_cost",
       {"quillmoth_v_tree_edge", "quillmoth_viz_node_anchor"},
       embedded_sql::quillmoth_v_tree_edge_cost},
      {SqlObjectGroup::position_views,
       SqlObjectKind::view,
       "quillmoth_v_tree_edge_role",
       {"quillmoth_execution_tree_edge_role", "quillmoth_semantic_node"},
       embedded_sql::quillmoth_v_tree_edge_role},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_pattern",
       {"quillmoth_replay_body_pattern_domain", "quillmoth_replay_body_pattern_definition",
        "quillmoth_replay_body_pattern_occurrence"},
       embedded_sql::quillmoth_v_replay_body_pattern},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_pattern_position",
       {"quillmoth_replay_body_pattern_occurrence", "quillmoth_replay_body_position"},
       embedded_sql::quillmoth_v_replay_body_pattern_position},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_pattern_member",
       {"quillmoth_v_replay_body_pattern_position", "quillmoth_replay_cost_aggregate_member",
        "quillmoth_replay_cost_member"},
       embedded_sql::quillmoth_v_replay_body_pattern_member},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_pattern_source_locator",
       {"quillmoth_v_replay_body_pattern_member", "quillmoth_event_source"},
       embedded_sql::quillmoth_v_replay_body_pattern_source_locator},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_position_definition",
       {"quillmoth_replay_body_pattern_definition"},
       embedded_sql::quillmoth_v_replay_body_position_definition},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_position_occurrence",
       {"quillmoth_replay_body_pattern_occurrence"},
       embedded_sql::quillmoth_v_replay_body_position_occurrence},
      {SqlObjectGroup::replay_body_pattern_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_body_position_direct_member",
       {"quillmoth_replay_body_position_member", "quillmoth_replay_body_position"},
       embedded_sql::quillmoth_v_replay_body_position_direct_member},
      {SqlObjectGroup::evidence_role_views,
       SqlObjectKind::view,
       "quillmoth_v_evidence_role_decision",
       {"quillmoth_evidence_role_decision", "quillmoth_event", "quillmoth_event_source"},
       embedded_sql::quillmoth_v_evidence_role_decision},
      {SqlObjectGroup::evidence_role_views,
       SqlObjectKind::view,
       "quillmoth_v_evidence_role_placement",
       {"quillmoth_evidence_role_placement", "quillmoth_evidence_role_decision"},
       embedded_sql::quillmoth_v_evidence_role_placement},
      {SqlObjectGroup::evidence_role_views,
       SqlObjectKind::view,
       "quillmoth_v_evidence_role_cost_coverage",
       {"quillmoth_evidence_role_decision"},
       embedded_sql::quillmoth_v_evidence_role_cost_coverage},
      {SqlObjectGroup::evidence_role_views,
       SqlObjectKind::view,
       "quillmoth_v_evidence_role_structure",
       {"quillmoth_evidence_role_placement", "quillmoth_evidence_role_decision", "quillmoth_viz_node_anchor",
        "quillmoth_v_node_graph_body_member", "quillmoth_replay_unit_anchor", "quillmoth_protected_interval"},
       embedded_sql::quillmoth_v_evidence_role_structure},
      {SqlObjectGroup::annotated_timeline_views,
       SqlObjectKind::view,
       "quillmoth_v_replay_region_annotation_status",
       {"quillmoth_protected_interval", "quillmoth_anchor"},
       embedded_sql::quillmoth_v_replay_region_annotation_status},
      {SqlObjectGroup::annotated_timeline_views,
       SqlObjectKind::view,
       "quillmoth_v_annotated_anchor_timeline",
       {"quillmoth_protected_interval", "quillmoth_anchor", "quillmoth_graph_launch",
        "quillmoth_v_replay_region_annotation_status", "quillmoth_event"},
       embedded_sql::quillmoth_v_annotated_anchor_timeline},
      {SqlObjectGroup::annotated_timeline_views,
       SqlObjectKind::view,
       "quillmoth_v_flattened_execution_timeline",
       {"quillmoth_v_annotated_anchor_timeline", "quillmoth_graph_body_member", "quillmoth_event"},
       embedded_sql::quillmoth_v_flattened_execution_timeline},
      {SqlObjectGroup::replay_position_view,
       SqlObjectKind::view,
       "quillmoth_v_replay_position_realization_member",
       {"quillmoth_replay_cost_member", "quillmoth_graph_launch", "quillmoth_graph_body_member", "quillmoth_anchor",
        "quillmoth_evidence_role_decision"},
       embedded_sql::quillmoth_v_replay_position_realization_member},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_position_refinement_coordinate",
       {"quillmoth_position_refinement"},
       embedded_sql::idx_quillmoth_position_refinement_coordinate},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_position_occurrence_identity",
       {"quillmoth_position_occurrence"},
       embedded_sql::idx_quillmoth_position_occurrence_identity},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_position_occurrence_population",
       {"quillmoth_position_occurrence"},
       embedded_sql::idx_quillmoth_position_occurrence_population},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_position_member_coordinate",
       {"quillmoth_position_member"},
       embedded_sql::idx_quillmoth_position_member_coordinate},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_position_member_child",
       {"quillmoth_position_member"},
       embedded_sql::idx_quillmoth_position_member_child},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_identity",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_identity},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_order",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_order},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_role",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_role},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_role_lookup",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_role_lookup},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_parent_lookup",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_parent_lookup},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_parent_position",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_parent_position},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_child",
       {"quillmoth_execution_tree_edge"},
       embedded_sql::idx_quillmoth_execution_tree_edge_child},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_role_id",
       {"quillmoth_execution_tree_edge_role"},
       embedded_sql::idx_quillmoth_execution_tree_edge_role_id},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_role_lookup_id",
       {"quillmoth_execution_tree_edge_role"},
       embedded_sql::idx_quillmoth_execution_tree_edge_role_lookup_id},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_execution_tree_edge_role_parent",
       {"quillmoth_execution_tree_edge_role"},
       embedded_sql::idx_quillmoth_execution_tree_edge_role_parent},
      {SqlObjectGroup::position_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_semantic_node_coordinate",
       {"quillmoth_semantic_node"},
       embedded_sql::idx_quillmoth_semantic_node_coordinate},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_domain_key",
       {"quillmoth_replay_body_pattern_domain"},
       embedded_sql::idx_quillmoth_replay_body_domain_key},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_pattern_kind",
       {"quillmoth_replay_body_pattern_definition"},
       embedded_sql::idx_quillmoth_replay_body_pattern_kind},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_occurrence_pattern",
       {"quillmoth_replay_body_pattern_occurrence"},
       embedded_sql::idx_quillmoth_replay_body_occurrence_pattern},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_occurrence_parent",
       {"quillmoth_replay_body_pattern_occurrence"},
       embedded_sql::idx_quillmoth_replay_body_occurrence_parent},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_occurrence_span",
       {"quillmoth_replay_body_pattern_occurrence"},
       embedded_sql::idx_quillmoth_replay_body_occurrence_span},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_position_coordinate",
       {"quillmoth_replay_body_position"},
       embedded_sql::idx_quillmoth_replay_body_position_coordinate},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_position_aggregate",
       {"quillmoth_replay_body_position"},
       embedded_sql::idx_quillmoth_replay_body_position_aggregate},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_refinement_coordinate",
       {"quillmoth_replay_body_position_refinement"},
       embedded_sql::idx_quillmoth_replay_body_refinement_coordinate},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_member_coordinate",
       {"quillmoth_replay_body_position_member"},
       embedded_sql::idx_quillmoth_replay_body_member_coordinate},
      {SqlObjectGroup::replay_body_pattern_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_body_member_child",
       {"quillmoth_replay_body_position_member"},
       embedded_sql::idx_quillmoth_replay_body_member_child},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_member_event",
       {"quillmoth_replay_cost_member"},
       embedded_sql::idx_quillmoth_replay_cost_member_event},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_member_launch",
       {"quillmoth_replay_cost_member"},
       embedded_sql::idx_quillmoth_replay_cost_member_launch},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_member_observed",
       {"quillmoth_replay_cost_member"},
       embedded_sql::idx_quillmoth_replay_cost_member_observed},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_member_member",
       {"quillmoth_replay_cost_member"},
       embedded_sql::idx_quillmoth_replay_cost_member_member},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_aggregate_hotspot",
       {"quillmoth_replay_cost_aggregate"},
       embedded_sql::idx_quillmoth_replay_cost_aggregate_hotspot},
      {SqlObjectGroup::replay_cost_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_cost_contributor",
       {"quillmoth_replay_cost_aggregate_member"},
       embedded_sql::idx_quillmoth_replay_cost_contributor},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_decision_event",
       {"quillmoth_evidence_role_decision"},
       embedded_sql::idx_quillmoth_evidence_role_decision_event},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_decision_filter",
       {"quillmoth_evidence_role_decision"},
       embedded_sql::idx_quillmoth_evidence_role_decision_filter},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_decision_rule",
       {"quillmoth_evidence_role_decision"},
       embedded_sql::idx_quillmoth_evidence_role_decision_rule},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_decision_source",
       {"quillmoth_evidence_role_decision"},
       embedded_sql::idx_quillmoth_evidence_role_decision_source},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_placement_member",
       {"quillmoth_evidence_role_placement"},
       embedded_sql::idx_quillmoth_evidence_role_placement_member},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_placement_owner",
       {"quillmoth_evidence_role_placement"},
       embedded_sql::idx_quillmoth_evidence_role_placement_owner},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_replay_unit_anchor_anchor",
       {"quillmoth_replay_unit_anchor"},
       embedded_sql::idx_quillmoth_replay_unit_anchor_anchor},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_evidence_role_issue_code",
       {"quillmoth_evidence_role_issue"},
       embedded_sql::idx_quillmoth_evidence_role_issue_code},
      {SqlObjectGroup::evidence_role_indexes,
       SqlObjectKind::index,
       "idx_quillmoth_protected_interval_range",
       {"quillmoth_protected_interval"},
       embedded_sql::idx_quillmoth_protected_interval_range},
      {SqlObjectGroup::structural_order_indexes,
       SqlObjectKind::index,
       "idx_structural_order_position",
       {"quillmoth_structural_order"},
       embedded_sql::idx_structural_order_position},
      {SqlObjectGroup::structural_order_indexes,
       SqlObjectKind::index,
       "idx_structural_order_anchor",
       {"quillmoth_structural_order"},
       embedded_sql::idx_structural_order_anchor},
      {SqlObjectGroup::event_reconciliation_indexes,
       SqlObjectKind::index,
       "quillmoth_reconciliation_member_event_idx",
       {"quillmoth_event_reconciliation_member"},
       embedded_sql::quillmoth_reconciliation_member_event_idx},
      {SqlObjectGroup::event_reconciliation_indexes,
       SqlObjectKind::index,
       "quillmoth_reconciliation_decision_status_idx",
       {"quillmoth_event_reconciliation_decision"},
       embedded_sql::quillmoth_reconciliation_decision_status_idx},
      {SqlObjectGroup::global_collective_indexes,
       SqlObjectKind::index,
       "idx_global_collective_status",
       {"quillmoth_global_collective_summary"},
       embedded_sql::idx_global_collective_status},
      {SqlObjectGroup::global_collective_indexes,
       SqlObjectKind::index,
       "idx_global_collective_member_key",
       {"quillmoth_global_collective_member"},
       embedded_sql::idx_global_collective_member_key},
      {SqlObjectGroup::exact_replay_partition_views,
       SqlObjectKind::view,
       "quillmoth_v_exact_replay_partition_status",
       {"quillmoth_anchor", "quillmoth_tree_node_anchor", "quillmoth_semantic_tree", "quillmoth_protected_interval"},
       embedded_sql::quillmoth_v_exact_replay_partition_status},
      {SqlObjectGroup::exact_replay_partition_views,
       SqlObjectKind::view,
       "quillmoth_v_exact_replay_partition",
       {"quillmoth_v_exact_replay_partition_status", "quillmoth_protected_interval", "quillmoth_anchor",
        "quillmoth_semantic_tree", "quillmoth_tree_node_anchor"},
       embedded_sql::quillmoth_v_exact_replay_partition},
      {SqlObjectGroup::projection_continuation_view,
       SqlObjectKind::view,
       "quillmoth_v_projection_continuation",
       {"quillmoth_projection_parameter", "quillmoth_projection_coordinate", "quillmoth_projection_recipe"},
       embedded_sql::quillmoth_v_projection_continuation},
      {SqlObjectGroup::context_record_indexes,
       SqlObjectKind::index,
       "idx_context_session",
       {"quillmoth_context_record"},
       embedded_sql::idx_context_session},
      {SqlObjectGroup::context_record_indexes,
       SqlObjectKind::index,
       "idx_context_step_id",
       {"quillmoth_context_record"},
       embedded_sql::idx_context_step_id},
      {SqlObjectGroup::context_record_indexes,
       SqlObjectKind::index,
       "idx_context_execution_id",
       {"quillmoth_context_record"},
       embedded_sql::idx_context_execution_id},
      {SqlObjectGroup::context_task_queue_index,
       SqlObjectKind::index,
       "idx_context_queue_identity",
       {"quillmoth_context_task_queue"},
       embedded_sql::idx_context_queue_identity},
      {SqlObjectGroup::scheduler_step_indexes,
       SqlObjectKind::index,
       "idx_scheduler_step",
       {"quillmoth_scheduler_step"},
       embedded_sql::idx_scheduler_step},
      {SqlObjectGroup::scheduler_step_indexes,
       SqlObjectKind::index,
       "idx_scheduler_ordinal",
       {"quillmoth_scheduler_step"},
       embedded_sql::idx_scheduler_ordinal},
      {SqlObjectGroup::scheduler_request_index,
       SqlObjectKind::index,
       "idx_scheduler_request",
       {"quillmoth_scheduler_request"},
       embedded_sql::idx_scheduler_request},
      {SqlObjectGroup::context_execution_indexes,
       SqlObjectKind::index,
       "idx_context_execution",
       {"quillmoth_context_execution"},
       embedded_sql::idx_context_execution},
      {SqlObjectGroup::context_execution_indexes,
       SqlObjectKind::index,
       "idx_context_execution_step",
       {"quillmoth_context_execution"},
       embedded_sql::idx_context_execution_step},
      {SqlObjectGroup::context_execution_indexes,
       SqlObjectKind::index,
       "idx_context_execution_marker",
       {"quillmoth_context_execution"},
       embedded_sql::idx_context_execution_marker},
      {SqlObjectGroup::context_execution_scope,
       SqlObjectKind::view,
       "quillmoth_v_execution_context",
       {"quillmoth_context_marker", "quillmoth_context_execution", "quillmoth_scheduler_step"},
       embedded_sql::quillmoth_v_execution_context},
      {SqlObjectGroup::context_execution_scope,
       SqlObjectKind::index,
       "idx_context_host_scope",
       {"quillmoth_runtime_call"},
       embedded_sql::idx_context_host_scope},
      {SqlObjectGroup::context_queue_pair_index,
       SqlObjectKind::index,
       "idx_context_queue_scope",
       {"quillmoth_context_queue_pair"},
       embedded_sql::idx_context_queue_scope},
      {SqlObjectGroup::context_runtime_call,
       SqlObjectKind::index,
       "idx_context_runtime",
       {"quillmoth_context_runtime_call"},
       embedded_sql::idx_context_runtime},
      {SqlObjectGroup::context_runtime_call,
       SqlObjectKind::index,
       "idx_context_runtime_reverse",
       {"quillmoth_context_runtime_call"},
       embedded_sql::idx_context_runtime_reverse},
      {SqlObjectGroup::context_runtime_call,
       SqlObjectKind::view,
       "quillmoth_v_context_direct_device_candidate",
       {"quillmoth_context_runtime_call", "quillmoth_context_execution", "quillmoth_runtime_device_relation", "quillmoth_device_work"},
       embedded_sql::quillmoth_v_context_direct_device_candidate},
      {SqlObjectGroup::context_replay_work_indexes,
       SqlObjectKind::index,
       "idx_context_graph_work",
       {"quillmoth_device_work"},
       embedded_sql::idx_context_graph_work},
      {SqlObjectGroup::context_replay_work_indexes,
       SqlObjectKind::index,
       "idx_context_event_work",
       {"quillmoth_device_work"},
       embedded_sql::idx_context_event_work},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::index,
       "idx_context_replay_launch",
       {"quillmoth_context_replay_launch_candidate"},
       embedded_sql::idx_context_replay_launch},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_replay_member_candidate",
       {"quillmoth_context_replay_launch_candidate", "quillmoth_graph_body_member", "quillmoth_device_work"},
       embedded_sql::quillmoth_v_context_replay_member_candidate},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_device_candidate",
       {"quillmoth_v_context_direct_device_candidate", "quillmoth_v_context_replay_member_candidate"},
       embedded_sql::quillmoth_v_context_device_candidate},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_replay_launch",
       {"quillmoth_context_replay_launch_candidate", "quillmoth_context_device_assignment"},
       embedded_sql::quillmoth_v_context_replay_launch},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_replay_member",
       {"quillmoth_v_context_replay_member_candidate", "quillmoth_context_device_assignment"},
       embedded_sql::quillmoth_v_context_replay_member},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_anchor_candidate",
       {"quillmoth_anchor", "quillmoth_v_context_device_work", "quillmoth_v_context_replay_launch"},
       embedded_sql::quillmoth_v_context_anchor_candidate},
      {SqlObjectGroup::context_replay_views,
       SqlObjectKind::view,
       "quillmoth_v_context_anchor",
       {"quillmoth_v_context_anchor_candidate"},
       embedded_sql::quillmoth_v_context_anchor},
      {SqlObjectGroup::context_assignment_views,
       SqlObjectKind::index,
       "idx_context_device_assignment",
       {"quillmoth_context_device_assignment"},
       embedded_sql::idx_context_device_assignment},
      {SqlObjectGroup::context_assignment_views,
       SqlObjectKind::view,
       "quillmoth_v_context_device_work",
       {"quillmoth_v_context_device_candidate", "quillmoth_context_device_assignment"},
       embedded_sql::quillmoth_v_context_device_work},
      {SqlObjectGroup::context_assignment_views,
       SqlObjectKind::view,
       "quillmoth_v_context_device_coverage",
       {"quillmoth_runtime_device_relation", "quillmoth_device_work", "quillmoth_context_device_assignment"},
       embedded_sql::quillmoth_v_context_device_coverage},
      {SqlObjectGroup::context_assignment_views,
       SqlObjectKind::view,
       "quillmoth_v_scheduler_step_context",
       {"quillmoth_context_execution", "quillmoth_v_execution_context", "quillmoth_scheduler_step", "quillmoth_context_source"},
       embedded_sql::quillmoth_v_scheduler_step_context},
      {SqlObjectGroup::context_assignment_views,
       SqlObjectKind::view,
       "quillmoth_v_context_coverage",
       {"quillmoth_context_runtime_call", "quillmoth_v_context_device_work", "quillmoth_v_execution_context", "quillmoth_context_source"},
       embedded_sql::quillmoth_v_context_coverage},
      {SqlObjectGroup::source_locator_views,
       SqlObjectKind::view,
       "quillmoth_v_event_source_locator",
       {"quillmoth_event_source", "quillmoth_raw_table"},
       embedded_sql::quillmoth_v_event_source_locator},
      {SqlObjectGroup::source_locator_views,
       SqlObjectKind::view,
       "quillmoth_v_runtime_call_source_locator",
       {"quillmoth_runtime_call", "quillmoth_raw_table"},
       embedded_sql::quillmoth_v_runtime_call_source_locator},
      {SqlObjectGroup::source_locator_views,
       SqlObjectKind::view,
       "quillmoth_v_device_work_source_locator",
       {"quillmoth_device_work", "quillmoth_raw_table"},
       embedded_sql::quillmoth_v_device_work_source_locator},
      {SqlObjectGroup::raw_table_locator_index,
       SqlObjectKind::index,
       "quillmoth_raw_table_source_locator_idx",
       {"quillmoth_raw_table"},
       embedded_sql::quillmoth_raw_table_source_locator_idx},
  };
  // The result is a reference to the static vector. sql_object_groups keeps addresses of its
  // elements, which would dangle if a copy were returned here.
  return registry;
}

namespace {

// These delimit a placeholder in a registered SQL text. The word between them names a part, and
// the part's text replaces the whole placeholder, delimiters included.
constexpr std::string_view kPlaceholderOpen = "{{";
constexpr std::string_view kPlaceholderClose = "}}";

// Every kind other than index renders as VIEW, so both the drop statements and any further
// SqlObjectKind value get the word VIEW.
std::string_view kind_word(SqlObjectKind kind) { return kind == SqlObjectKind::index ? "INDEX" : "VIEW"; }

// A linear membership test over the requested groups. An empty span matches nothing, so the group
// functions then return empty results, and a group listed twice counts as listed once.
bool in_groups(const SqlObject& object, std::span<const SqlObjectGroup> groups) {
  return std::find(groups.begin(), groups.end(), object.group) != groups.end();
}

}  // namespace

// Collects the entries of any of `groups` in registry order and passes them to
// sql_object_creation_order. Requirements outside the chosen groups drop out of the ordering, so
// an object can land at a different position depending on which groups are asked for together.
std::vector<const SqlObject*> sql_object_groups(std::span<const SqlObjectGroup> groups) {
  std::vector<const SqlObject*> members;
  for (const SqlObject& object : sql_object_registry()) {
    // The pointer points into the static registry, not into a copy, so it stays valid after this
    // call returns.
    if (in_groups(object, groups)) members.push_back(&object);
  }
  return sql_object_creation_order(members);
}

// Orders `members` so that each one comes after every other member named in its `required` list;
// names of tables, or of objects outside `members`, impose nothing. Trace for context_replay_views
// together with context_assignment_views (12 members): members 0 to 4 are ready in turn. Member 5,
// quillmoth_v_context_anchor_candidate, waits for member 8, quillmoth_v_context_device_work, so 7
// and 8 are placed next, then 5, 6 and 9 to 11. The resulting order is 0,1,2,3,4,7,8,5,6,9,10,11.
std::vector<const SqlObject*> sql_object_creation_order(const std::vector<const SqlObject*>& members) {
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(members.size());
  // This maps each name to its index in `members`. emplace keeps the first index when two members
  // share a name, so a requirement on that name waits only for the first of them.
  for (std::size_t i = 0; i < members.size(); ++i) position.emplace(members[i]->name, i);

  // Kahn's algorithm, always taking the earliest declared object whose
  // requirements in the groups are made: declaration order wherever the
  // requirements allow it. Groups hold a few dozen objects, so the scan for
  // the next ready object is cheap.
  std::vector<std::size_t> waiting(members.size(), 0);
  // waiting[i] counts the unplaced members that member i still requires. dependents[j] lists the
  // members whose counts drop by one when member j is placed.
  std::vector<std::vector<std::size_t>> dependents(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const std::string_view required : members[i]->required) {
      const auto found = position.find(required);
      // A name with no member behind it adds nothing. A member that lists its own name is skipped
      // so that it cannot block itself, which would otherwise end in the cycle error.
      if (found == position.end() || found->second == i) continue;
      ++waiting[i];
      // A requirement listed twice adds two to waiting and two entries to dependents, so placing
      // the required member releases it twice and the counts still reach zero.
      dependents[found->second].push_back(i);
    }
  }
  std::vector<const SqlObject*> order;
  order.reserve(members.size());
  // placed keeps a member from being chosen again. Its waiting count stays zero after placement,
  // so the count alone could not tell a placed member from a ready one.
  std::vector<bool> placed(members.size(), false);
  // Each pass places exactly one member or throws, so the loop runs members.size() times, and each
  // pass scans linearly from index 0. An empty input never enters the loop and returns an empty
  // order.
  while (order.size() < members.size()) {
    // The value members.size() stands for "nothing ready yet" and is replaced by the first ready
    // index the scan meets.
    std::size_t next = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!placed[i] && waiting[i] == 0) {
        next = i;
        break;
      }
    }
    // No unplaced member is ready only when the remaining members require each other, directly or
    // through a chain. The error lies in the registry's required lists, not in any database, so it
    // is a std::logic_error rather than a SqliteError.
    if (next == members.size()) {
      throw std::logic_error("registered views and indexes require each other in a cycle");
    }
    placed[next] = true;
    order.push_back(members[next]);
    // Releasing the dependents of the member just placed can make an earlier-declared member
    // ready. The next scan starts at index 0 and so picks that member before any later one.
    for (const std::size_t dependent : dependents[next]) --waiting[dependent];
  }
  return order;
}

// A one-element span over the parameter, which stays alive until the nested call returns.
std::vector<const SqlObject*> sql_object_group(SqlObjectGroup group) {
  return sql_object_groups(std::span<const SqlObjectGroup>(&group, 1));
}

// Drops in the exact reverse of the creation order for the same groups, so each view is dropped
// before the objects it reads. For runtime_device_views the first statement is DROP VIEW IF EXISTS
// quillmoth_v_node_host_activity, and the last drops quillmoth_v_runtime_device.
std::vector<std::string> sql_object_drop_statements(std::span<const SqlObjectGroup> groups) {
  const std::vector<const SqlObject*> order = sql_object_groups(groups);
  std::vector<std::string> statements;
  statements.reserve(order.size());
  for (auto object = order.rbegin(); object != order.rend(); ++object) {
    // IF EXISTS makes dropping a never-created object a no-op, so the list can run on a database
    // where the group is absent or only partly created. Names are spliced in unquoted, exactly as
    // the registry stores them.
    statements.push_back("DROP " + std::string(kind_word((*object)->kind)) + " IF EXISTS " +
                         std::string((*object)->name));
  }
  return statements;
}

std::vector<std::string> sql_object_drop_statements(SqlObjectGroup group) {
  return sql_object_drop_statements(std::span<const SqlObjectGroup>(&group, 1));
}

// Renders each member of `group` in creation order, so executing the list from front to back
// creates everything a view reads within the group before the view itself.
std::vector<std::string> sql_object_create_statements(SqlObjectGroup group) {
  std::vector<std::string> statements;
  for (const SqlObject* object : sql_object_group(group)) statements.push_back(render_sql_object(*object));
  return statements;
}

// Lists the names that members of `group` require but the group does not define, each once, in the
// order first met. For position_views that is nine names: quillmoth_semantic_node,
// quillmoth_position_occurrence, quillmoth_position_member, quillmoth_anchor, quillmoth_event,
// quillmoth_execution_tree_edge, quillmoth_semantic_tree, quillmoth_viz_node_anchor and
// quillmoth_execution_tree_edge_role. quillmoth_v_position and quillmoth_v_tree_edge are left out
// because the group defines them.
std::vector<std::string_view> sql_object_group_prerequisites(SqlObjectGroup group) {
  std::unordered_set<std::string_view> own;
  // own is filled completely in a first pass, so the second pass can tell the group's own names
  // from outside ones whatever order they appear in.
  for (const SqlObject* object : sql_object_group(group)) own.insert(object->name);
  std::vector<std::string_view> prerequisites;
  std::unordered_set<std::string_view> seen;
  // Iterating in creation order fixes the order of the result. The returned views point into the
  // registry's required lists, which live for the whole program.
  for (const SqlObject* object : sql_object_group(group)) {
    for (const std::string_view required : object->required) {
      // seen.insert(...).second is true only when the name is new, so a table required by several
      // members is listed once, at its first appearance.
      if (!own.contains(required) && seen.insert(required).second) prerequisites.push_back(required);
    }
  }
  return prerequisites;
}

// Reports whether every prerequisite of `group` exists as a table or a view in the main schema. A
// group with no prerequisites returns true without running a query. For position_views the query
// gets nine placeholders and the answer is true only if the count is 9. An index of one of those
// names, or a table in a temp or attached schema, does not count.
bool sql_object_group_prerequisites_present(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix) {
  const std::vector<std::string_view> prerequisites = sql_object_group_prerequisites(group);
  if (prerequisites.empty()) return true;
  // DISTINCT, together with the already deduplicated list, makes the count equal the list's size
  // exactly when every listed name matched at least one row.
  std::string sql = "SELECT COUNT(DISTINCT name) FROM main.sqlite_master WHERE type IN ('table', 'view') AND name IN (";
  // One parameter per name, bound below, so a name is never spliced into the SQL text itself.
  for (std::size_t i = 0; i < prerequisites.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  const SqliteStatement count(db, sql, error_prefix);
  for (std::size_t i = 0; i < prerequisites.size(); ++i) {
    // Borrowed binding is enough here: the views point into the static registry, and the statement
    // ends with this call. SQLite parameters are 1-based, hence i + 1.
    count.bind_borrowed_text(static_cast<int>(i + 1), prerequisites[i], error_prefix);
  }
  // An aggregate query without GROUP BY always yields exactly one row, so reaching the throw means
  // an impossible state, not a missing table.
  if (!count.step_row(error_prefix)) throw std::logic_error("a COUNT query returned no row");
  // The size is cast to a signed 64-bit value so that it compares with sqlite3_column_int64's
  // result without mixing signed and unsigned types.
  return sqlite3_column_int64(count.handle(), 0) == static_cast<std::int64_t>(prerequisites.size());
}

// Returns the object's SQL with trailing line breaks and spaces cut off (a carriage return or tab
// is kept) and each {{word}} replaced by the text of the part named word. Three cases throw
// std::logic_error naming the object: a word with no part, an unclosed {{, and a part never used.
// For example, the text "SELECT {{cols}} FROM t" followed by a line break, with the part cols set
// to "a, b", renders as "SELECT a, b FROM t".
std::string render_sql_object(const SqlObject& object,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  // A file ends in a line break, which SQLite would keep in an index's
  // stored text.
  std::string_view sql = object.sql;
  while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.remove_suffix(1);
  // The reserve covers only the source length; longer part texts grow the string further as they
  // are appended.
  std::string rendered;
  rendered.reserve(sql.size());
  // One flag per part, in the order the parts were given, checked after the whole text has been
  // scanned.
  std::vector<bool> used(parts.size(), false);
  // at marks the start of the text not yet copied; everything before it is already in rendered.
  std::size_t at = 0;
  while (true) {
    const std::size_t open = sql.find(kPlaceholderOpen, at);
    if (open == std::string_view::npos) break;
    // The search for the closer starts after the opener, so "{{}}" yields an empty word, and an
    // opener with no closer after it throws below.
    const std::size_t close = sql.find(kPlaceholderClose, open + kPlaceholderOpen.size());
    if (close == std::string_view::npos) {
      throw std::logic_error("unterminated placeholder in the SQL of " + std::string(object.name));
    }
    // The word is the raw text between the delimiters, with no trimming, so "{{ cols }}" looks for
    // a part whose name includes the spaces.
    const std::string_view word = sql.substr(open + kPlaceholderOpen.size(), close - open - kPlaceholderOpen.size());
    std::size_t index = 0;
    // A linear search in which the first part with a matching name wins. If two parts share a
    // name, the second is never matched and is later reported as having no placeholder.
    for (const auto& [name, text] : parts) {
      if (name == word) break;
      ++index;
    }
    if (index == parts.size()) {
      throw std::logic_error("no part for placeholder " + std::string(word) + " of " + std::string(object.name));
    }
    // A part may fill several placeholders; marking it used again is harmless.
    used[index] = true;
    rendered.append(sql.substr(at, open - at));
    rendered.append((parts.begin() + index)->second);
    // Scanning resumes after the closer in the source text, so part texts inserted into rendered
    // are never searched for placeholders.
    at = close + kPlaceholderClose.size();
  }
  // Copies whatever follows the last placeholder, or the whole trimmed text when it has none.
  rendered.append(sql.substr(at));
  // The check for unused parts runs only after a complete scan, so a missing part or an unclosed
  // placeholder is reported first.
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) {
      throw std::logic_error("part " + std::string((parts.begin() + i)->first) + " has no placeholder in " +
                             std::string(object.name));
    }
  }
  return rendered;
}

// Runs the rendered statements in creation order and opens no transaction of its own. If a
// statement fails, those before it stay applied unless the caller rolls back, as it does when this
// call runs inside run_sidecar_transaction.
void create_sql_object_group(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix) {
  for (const std::string& statement : sql_object_create_statements(group)) exec_sqlite(db, statement, error_prefix);
}

// Runs the drops in reverse creation order. Like creation, it opens no transaction, so a failure
// part-way leaves the earlier drops applied unless the caller rolls back.
void drop_sql_object_group(sqlite3* db, SqlObjectGroup group, std::string_view error_prefix) {
  for (const std::string& statement : sql_object_drop_statements(group)) exec_sqlite(db, statement, error_prefix);
}

// A linear scan of the registry that returns the first entry whose name matches exactly. An
// unknown name is a std::logic_error, not a database error.
const SqlObject& sql_object(std::string_view name) {
  for (const SqlObject& object : sql_object_registry()) {
    if (object.name == name) return object;
  }
  throw std::logic_error("no registered view or index " + std::string(name));
}

}  // namespace quillmoth
