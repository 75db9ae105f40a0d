/*
 * Turns one structural occurrence graph, or each device stream of a profile, into semantic tree,
 * node and edge rows. build_anchor_tree takes node ids, pooled costs and each definition's first
 * occurrence from build_report_tree_basis. It writes a single tree row whose macro_discovery comes
 * from the graph's diagnostic codes, then a node row per definition in definition order, then an
 * edge row per distinct parent-child definition pair. build_profile_anchor_tree builds a graph per
 * projection stream and gives all of them one auxiliary link index. It then appends every stream's
 * rows into a single AnchorTree.
 */
#include "loop_tree/anchor_tree.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "structure/graph_from_tokens.hpp"

namespace quillmoth {

namespace {

// The repeats among the occurrence's definition and those of its ancestors.
std::int32_t loop_depth_of(const StructuralOccurrenceGraph& graph, StructuralNodeOccurrenceId occurrence) {
  // Walks parent links up to the root, counting each occurrence whose definition is a repeat. For
  // example, a node under two nested repeats has depth 2.
  std::int32_t repeats = 0;
  std::size_t steps = 0;
  for (StructuralNodeOccurrenceId current = occurrence; current.valid();) {
    // A chain longer than the number of occurrences must revisit one, so a cycle throws instead of
    // looping forever.
    if (++steps > graph.occurrences.size()) {
      throw std::invalid_argument("StructuralOccurrenceGraph parent chain does not reach the root");
    }
    const StructuralNodeOccurrence& o = graph.occurrence(current);
    if (graph.node_def(o.node_def_id).kind == StructuralNodeKind::repeat) ++repeats;
    current = o.parent_occurrence_id;
  }
  return repeats;
}

}  // namespace

// The order of checks sets precedence. An unsupported protected replay returns at once. Any
// explicit model code comes next. The grammar codes count only when no explicit code is present,
// and unrelated codes fall through to complete.
std::string_view structure_recovery_status(const std::vector<StructuralDiagnostic>& diagnostics) {
  if (diagnostics.empty()) return "native_report_tree_complete";
  bool explicit_model = false;
  bool partial_model = false;
  for (const StructuralDiagnostic& diagnostic : diagnostics) {
    // Returns even if model_structure_explicit appeared earlier in the list.
    if (diagnostic.code == "model_structure_protected_replay_unsupported") {
      return "model_rules_unsupported_protected_replay";
    }
    if (diagnostic.code == "model_structure_explicit") explicit_model = true;
    // Partial model codes change the answer only together with model_structure_explicit.
    if (diagnostic.code.starts_with("model_unit_") || diagnostic.code.starts_with("model_composition_")) {
      partial_model = true;
    }
  }
  if (explicit_model) return partial_model ? "model_rules_partial" : "model_rules_explicit";
  // The first matching grammar code in list order decides.
  for (const StructuralDiagnostic& diagnostic : diagnostics) {
    if (diagnostic.code == "grammar_partial_sequence_too_large_for_full_pair_discovery") {
      return "native_report_tree_partial_size_limit";
    }
    if (diagnostic.code == "grammar_recovery_rejected") return "native_report_tree_flat_fallback_rejected";
    if (diagnostic.code == "grammar_recovery_exception") return "native_report_tree_flat_fallback_exception";
  }
  return "native_report_tree_complete";
}

AnchorTree build_anchor_tree(const StructuralOccurrenceGraph& graph, const std::vector<StructuralProjectionToken>& tokens,
                             const AuxLinkIndex& aux_links, std::uint32_t db_idx, const std::string& tree_id,
                             const std::string& view_name, bool device_qualified) {
  // The basis vectors, like node_ids, are indexed by definition position d.
  const ReportTreeBasis basis = build_report_tree_basis(graph, tokens, aux_links, device_qualified);
  const std::uint32_t device_id = basis.device_id;
  const std::vector<std::string>& node_ids = basis.node_ids;

  AnchorTree tree;
  SemanticTreeRow tree_row;
  tree_row.tree_id = tree_id;
  tree_row.db_idx = db_idx;
  tree_row.device_id = device_id;
  tree_row.view_name = view_name;
  // The root id is empty when the graph has no definitions.
  tree_row.root_node_id = node_ids.empty() ? "" : node_ids.front();
  tree_row.macro_discovery = structure_recovery_status(graph.diagnostics);
  tree_row.auxiliary_attribution = aux_links.empty() ? "none" : "native_aux_attribution";
  tree.trees.push_back(std::move(tree_row));

  tree.nodes.reserve(graph.node_defs.size());
  for (std::size_t d = 0; d < graph.node_defs.size(); ++d) {
    const StructuralNodeDef& def = graph.node_defs[d];
    const DefinitionCostAggregate& aggregate = basis.aggregates[d];
    // Clamped so that a definition with no counted occurrence still reports 1 and is averaged over
    // 1; for example, a count of 0 becomes 1.
    const std::uint32_t occurrences = std::max<std::uint32_t>(aggregate.occurrence_count, 1);
    const double divisor = report_average_divisor(def, occurrences);
    // Parent, sibling order, path and loop depth all come from the first occurrence, while costs
    // pool every occurrence.
    const StructuralNodeOccurrence& first = graph.occurrence(basis.first_occurrence[d]);
    SemanticNodeRow row;
    row.node_id = node_ids[d];
    row.tree_id = tree_id;
    row.db_idx = db_idx;
    row.device_id = device_id;
    row.view_name = view_name;
    row.local_node_id = def.key_text;
    if (first.parent_occurrence_id.valid()) {
      const StructuralNodeDef& parent = graph.node_def(graph.occurrence(first.parent_occurrence_id).node_def_id);
      // Indexes node_ids by the parent's node_def_id value, which therefore has to equal its
      // position in node_defs.
      row.parent_node_id = node_ids[parent.node_def_id.value];
      row.parent_local_node_id = parent.key_text;
    }
    row.preorder_idx = static_cast<std::int32_t>(def.def_index);
    row.sibling_order = static_cast<std::int32_t>(first.local_order);
    row.path = occurrence_key_path(graph, first.occurrence_id);
    row.depth = def.depth;
    row.display_depth = def.depth;
    row.loop_depth = loop_depth_of(graph, first.occurrence_id);
    row.node_type = report_node_type_name(def.kind);
    row.semantic_kind = report_node_kind_name(def.kind);
    row.symbol = def.label;
    row.label = def.label;
    row.category = def.category;
    row.repeat_count = def.repeat_count;
    row.occurrence_count = occurrences;
    row.anchor_count = static_cast<std::uint32_t>(aggregate.anchor_count);
    row.first_anchor_idx = aggregate.first_anchor_idx;
    row.last_anchor_idx = aggregate.last_anchor_idx;
    row.start_ns = aggregate.start_ns;
    row.end_ns = aggregate.end_ns;
    set_pooled_costs(row, aggregate, divisor);
    row.aux_event_count = aggregate.aux_events;
    row.aux_us = aggregate.aux_us;
    tree.nodes.push_back(std::move(row));
  }

  // A parent-child pair repeated across occurrences yields one edge row.
  for (const DefinitionEdge& edge : distinct_definition_edges(graph)) {
    SemanticEdgeRow row;
    row.parent_node_id = node_ids[edge.parent_def];
    row.child_node_id = node_ids[edge.child_def];
    row.tree_id = tree_id;
    row.db_idx = db_idx;
    row.device_id = device_id;
    row.view_name = view_name;
    row.edge_order = static_cast<std::int32_t>(edge.local_order);
    tree.edges.push_back(std::move(row));
  }
  return tree;
}

AnchorTree build_anchor_tree(const StructuralOccurrenceGraph& graph, const std::vector<StructuralProjectionToken>& tokens,
                             std::uint32_t db_idx, const std::string& tree_id, const std::string& view_name,
                             bool device_qualified) {
  // An empty link index makes auxiliary_attribution "none".
  return build_anchor_tree(graph, tokens, AuxLinkIndex{}, db_idx, tree_id, view_name, device_qualified);
}

AnchorTree build_profile_anchor_tree(const NativeIr& profile, std::uint32_t db_idx, const std::string& tree_id,
                                     const std::string& view_name) {
  const StructuralProjectionStreams streams = build_projection_streams(profile);
  const AuxLinkIndex aux_links =
      index_aux_links_by_anchor(build_anchor_windows(profile, static_cast<std::uint32_t>(db_idx)));
  // Several streams make every row device-qualified. For example, tree "t" for device 3 becomes
  // "t-d3".
  const bool device_qualified = streams.size() > 1;
  AnchorTree whole;
  for (const StructuralProjectionStream& stream : streams) {
    const StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(stream.tokens, {true, 2});
    const std::string id = device_qualified ? tree_id + "-d" + std::to_string(stream.device_id) : tree_id;
    AnchorTree tree = build_anchor_tree(graph, stream.tokens, aux_links, db_idx, id, view_name, device_qualified);
    append_rows(whole.trees, tree.trees);
    append_rows(whole.nodes, tree.nodes);
    append_rows(whole.edges, tree.edges);
  }
  return whole;
}

// Copies the node and edge vectors, since the tree is taken by const reference.
SemanticNodeRows collect_semantic_tree_rows(const AnchorTree& tree) { return {tree.nodes, tree.edges}; }

}  // namespace quillmoth
