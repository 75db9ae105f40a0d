#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loop_tree/report_tree.hpp"
#include "model/native_ir.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// Where one device's semantic tree came from: its projection, how its
// structure was recovered (macro_discovery) and whether auxiliary events
// were attributed.
struct SemanticTreeRow {
  std::string tree_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "anchor_tree";
  std::string tree_kind = "semantic";
  std::string stem = "native_report_tree";
  std::string root_node_id;
  std::string schema_version = "compat-v1";
  std::string semantic_projection = "native_report_tree";
  std::string macro_discovery;
  std::string readable_macro_mode = "native_report_tree";
  std::string auxiliary_attribution;
  std::string raw_json;
};

// One node definition placed in the tree at its first occurrence, with the
// pooled cost of all its occurrences.
struct SemanticNodeRow {
  std::string node_id;
  std::string tree_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "anchor_tree";
  std::string tree_kind = "semantic";
  std::string local_node_id;
  std::string parent_node_id;
  std::string parent_local_node_id;
  std::int32_t preorder_idx = 0;
  std::int32_t sibling_order = 0;
  std::string path;
  std::int32_t depth = 0;
  std::int32_t display_depth = 0;
  std::int32_t loop_depth = 0;  // repeats among the definition and its ancestors
  std::string node_type;
  std::string semantic_kind;
  std::string symbol;
  std::string label;
  std::string category;
  std::uint32_t repeat_count = 0;  // 0: none (stored as NULL)
  std::uint32_t occurrence_count = 0;
  std::uint32_t anchor_count = 0;
  std::uint32_t first_anchor_idx = 0;
  std::uint32_t last_anchor_idx = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double total_us = 0;
  double avg_compute_us = 0;
  double avg_comm_us = 0;
  double avg_idle_us = 0;
  double avg_total_us = 0;
  double self_us = 0;
  double aux_event_count = 0;
  double aux_us = 0;
  double hidden_aux_event_count = 0;
  double hidden_aux_us = 0;
  std::string raw_json;
};

struct SemanticEdgeRow {
  std::string parent_node_id;
  std::string child_node_id;
  std::string tree_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "anchor_tree";
  std::string tree_kind = "semantic";
  std::int32_t edge_order = 0;
  std::string edge_kind = "child";
  std::string raw_json;
};

// The semantic-tree form of one device's graph: exactly one tree row.
struct AnchorTree {
  std::vector<SemanticTreeRow> trees;
  std::vector<SemanticNodeRow> nodes;
  std::vector<SemanticEdgeRow> edges;
};

// The node and edge rows of a tree as their table writer takes them.
struct SemanticNodeRows {
  std::vector<SemanticNodeRow> nodes;
  std::vector<SemanticEdgeRow> edges;
};

// How a graph's structure was recovered, from its diagnostic codes:
// "model_rules_explicit", "model_rules_partial",
// "model_rules_unsupported_protected_replay",
// "native_report_tree_partial_size_limit",
// "native_report_tree_flat_fallback_rejected",
// "native_report_tree_flat_fallback_exception" or
// "native_report_tree_complete".
std::string_view structure_recovery_status(const std::vector<StructuralDiagnostic>& diagnostics);

// The anchor tree of one device's graph over its tokens; node ids are those
// of the native report tree. Fails as build_native_report_tree does.
AnchorTree build_anchor_tree(const StructuralOccurrenceGraph& graph, const std::vector<StructuralProjectionToken>& tokens,
                             const AuxLinkIndex& aux_links, std::uint32_t db_idx, const std::string& tree_id,
                             const std::string& view_name, bool device_qualified);
AnchorTree build_anchor_tree(const StructuralOccurrenceGraph& graph, const std::vector<StructuralProjectionToken>& tokens,
                             std::uint32_t db_idx, const std::string& tree_id, const std::string& view_name,
                             bool device_qualified);

// The trees of a whole profile's flat graphs, one per device in ascending
// device id; with several devices each tree id gets "-d" and the device id.
AnchorTree build_profile_anchor_tree(const NativeIr& profile, std::uint32_t db_idx, const std::string& tree_id,
                                     const std::string& view_name);

SemanticNodeRows collect_semantic_tree_rows(const AnchorTree& tree);

}  // namespace quillmoth
