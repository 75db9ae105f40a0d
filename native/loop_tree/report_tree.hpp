#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "anchors/anchor_windows.hpp"
#include "anchors/row_list.hpp"
#include "model/native_ir.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// One node definition of a device's structure with the pooled cost of all
// its occurrences. Averages are per occurrence, and per iteration for a
// repeat.
struct VizNodeRow {
  std::string node_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "default";
  std::string local_node_id;
  std::string path;
  std::string node_type;
  std::string kind;
  std::string symbol;
  std::string label;
  std::string category;
  std::int32_t depth = 0;
  std::int32_t level = 0;
  std::string repeat_label;
  std::uint32_t repeat_count = 0;  // 0: none (stored as NULL)
  std::uint32_t occurrence_count = 1;
  std::uint32_t anchor_count = 0;
  double anchors_per_occurrence = 0;
  std::uint32_t first_anchor_idx = 0;
  std::uint32_t last_anchor_idx = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double total_us = 0;
  double avg_compute_us = 0;
  double avg_comm_us = 0;
  double avg_idle_us = 0;
  double avg_total_us = 0;
  double self_us = 0;
  double aux_events = 0;
  double aux_us = 0;
  std::string raw_json;
};

// A distinct parent-child pair of node definitions.
struct VizEdgeRow {
  std::string parent_node_id;
  std::string child_node_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "default";
  std::int32_t edge_order = 0;
  std::string edge_kind = "tree";
  std::string raw_json;
};

// One anchored token inside one occurrence of a node, with the token's cost.
struct VizNodeAnchorRow {
  std::string node_id;
  std::string anchor_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "default";
  std::int32_t occurrence_idx = 0;
  std::int32_t anchor_order = 0;
  std::string coverage_kind = "self";
  std::string repeat_context;  // "N002#1/N005#3": the enclosing repeats' iterations, outermost first
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double total_us = 0;
  double self_us = 0;
  double aux_events = 0;
  double aux_us = 0;
};

// The node an anchor belongs to in the first place: the first atom holding it.
struct AnchorPrimaryNodeRow {
  std::string anchor_id;
  std::string node_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "default";
  std::string reason = "smallest_covering_node";
};

// One repeat definition, ranked in definition order.
struct LoopNodeRow {
  std::string node_id;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name = "default";
  std::int32_t loop_rank = 0;
  std::string repeat_label;
  std::uint32_t repeat_count = 0;  // 0: none (stored as NULL)
  std::uint32_t occurrence_count = 0;
  std::uint32_t anchor_count = 0;
  double total_us = 0;
  double avg_total_us = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double loop_total_pct = 0;
  std::string raw_json;
};

// The reportable form of one device's structure graph.
struct NativeReportTree {
  std::vector<VizNodeRow> nodes;
  std::vector<VizEdgeRow> edges;
  std::vector<VizNodeAnchorRow> node_anchors;
  std::vector<AnchorPrimaryNodeRow> primary_nodes;
  std::vector<LoopNodeRow> loops;
};

// The node, edge and loop rows of a tree as their table writer takes them.
struct LoopVizNodeRows {
  std::vector<VizNodeRow> nodes;
  std::vector<VizEdgeRow> edges;
  std::vector<LoopNodeRow> loops;
};

// The node-anchor rows of a tree as their table writer and the collectives
// read them: rows given whole, or made when read from the devices' structures
// (one per token and covering occurrence, too many to hold as rows).
struct VizNodeAnchorRows {
  SourcedRowList<VizNodeAnchorRow> node_anchors;
  SourcedRowList<AnchorPrimaryNodeRow> primary_nodes;

  VizNodeAnchorRows() = default;
  VizNodeAnchorRows(SourcedRowList<VizNodeAnchorRow> anchors, SourcedRowList<AnchorPrimaryNodeRow> primary)
      : node_anchors(std::move(anchors)), primary_nodes(std::move(primary)) {}
  VizNodeAnchorRows(std::vector<VizNodeAnchorRow> anchors, std::vector<AnchorPrimaryNodeRow> primary)
      : node_anchors(held_rows(std::move(anchors))), primary_nodes(held_rows(std::move(primary))) {}
};

// The auxiliary events linked to one anchor: their number and summed time.
struct AuxLinkTotals {
  double events = 0;
  double aux_us = 0;
};

// The auxiliary links of an input by the anchor id text they name
// (kAnchorIdPrefix + 12), for tokens whose gap cost the projection did not measure.
using AuxLinkIndex = std::unordered_map<std::string, AuxLinkTotals>;

// The links of the windows summed per anchor.
AuxLinkIndex index_aux_links_by_anchor(const AnchorWindows& windows);

// What one token costs the nodes that cover it.
struct TokenReportCost {
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double aux_events = 0;
  double aux_us = 0;
};

// The pooled cost of one node definition over all its occurrences: every
// token any occurrence covers counts once, whereas self time adds up per
// atom occurrence. A definition covering no token has no span.
struct DefinitionCostAggregate {
  std::uint64_t anchor_count = 0;  // distinct tokens covered
  std::uint32_t occurrence_count = 0;
  std::uint32_t first_anchor_idx = 0;  // smallest anchor id + 1 of the tokens; 0 when none has an anchor
  std::uint32_t last_anchor_idx = 0;
  bool has_span = false;  // start_ns and end_ns are set
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double self_us = 0;
  double aux_events = 0;
  double aux_us = 0;
};

// kReportNodeIdPrefix and "N001", or "d3-N001" for device 3 when
// device-qualified: the id of a node definition, shared by all its
// occurrences.
std::string report_node_id(const StructuralNodeDef& def, std::uint32_t device_id, bool device_qualified);

// The key texts from the root down to the occurrence, joined by "/"
// ("N001/N002/N004"); empty for the invalid id. Throws std::invalid_argument
// when the parent chain does not end at a root.
std::string occurrence_key_path(const StructuralOccurrenceGraph& graph, StructuralNodeOccurrenceId occurrence);

// The first occurrence, in id order, of every definition, indexed by
// definition id (invalid for a definition without occurrence).
std::vector<StructuralNodeOccurrenceId> first_occurrence_by_definition(const StructuralOccurrenceGraph& graph);

// The token's own time goes to communication for a collective and to
// compute otherwise, with the gap figures the projection measured; a token
// it did not measure takes its auxiliary figures from the links of its
// anchor.
TokenReportCost token_report_cost(const StructuralProjectionToken& token, const AuxLinkIndex& aux_links);

// One aggregate per node definition, in definition id order. Throws
// std::invalid_argument for an occurrence of a missing definition, a
// coverage row of a missing occurrence, or one past the tokens.
std::vector<DefinitionCostAggregate> aggregate_definition_costs(const StructuralOccurrenceGraph& graph,
                                                                const std::vector<StructuralProjectionToken>& tokens,
                                                                const AuxLinkIndex& aux_links);

// What both report trees of one device's graph start from, once the graph
// is validated against its tokens and the root's cost is found conserved.
struct ReportTreeBasis {
  std::uint32_t device_id = 0;  // of the first token; 0 without tokens
  std::vector<DefinitionCostAggregate> aggregates;
  std::vector<StructuralNodeOccurrenceId> first_occurrence;
  std::vector<std::string> node_ids;  // per definition
};
ReportTreeBasis build_report_tree_basis(const StructuralOccurrenceGraph& graph,
                                        const std::vector<StructuralProjectionToken>& tokens,
                                        const AuxLinkIndex& aux_links, bool device_qualified);

// A parent-child pair of definitions with the local order of its first edge.
struct DefinitionEdge {
  std::uint32_t parent_def = 0;
  std::uint32_t child_def = 0;
  std::uint32_t local_order = 0;
};

// The distinct definition pairs of the graph's edges, in edge order.
std::vector<DefinitionEdge> distinct_definition_edges(const StructuralOccurrenceGraph& graph);

// The tree of one device's graph over the tokens it was built from, its
// rows stamped with db_idx and the view name. The graph is validated and its
// root's cost must add up to the tokens' wall clock; failures throw
// std::invalid_argument.
// Without `with_anchor_rows` the node-anchor and primary-node rows, one per
// token and covering occurrence, are left out (the Markdown report reads
// none of them).
NativeReportTree build_native_report_tree(const StructuralOccurrenceGraph& graph,
                                          const std::vector<StructuralProjectionToken>& tokens,
                                          const AuxLinkIndex& aux_links, std::uint32_t db_idx,
                                          const std::string& view_name, bool device_qualified,
                                          bool with_anchor_rows = true);
NativeReportTree build_native_report_tree(const StructuralOccurrenceGraph& graph,
                                          const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                          const std::string& view_name, bool device_qualified);

// The node-anchor and primary-node rows build_native_report_tree gives the
// same graph, made when read from the graph, the tokens and the links, which
// must outlive the lists unchanged; the graph must have been validated
// against the tokens. Rows are read from one thread at a time.
VizNodeAnchorRows make_viz_node_anchor_rows(const StructuralOccurrenceGraph& graph,
                                            const std::vector<StructuralProjectionToken>& tokens,
                                            const AuxLinkIndex& aux_links, std::uint32_t db_idx,
                                            const std::string& view_name, bool device_qualified);

// The trees of a whole profile's flat graphs (same-symbol runs folded), one
// per device in ascending device id, appended list by list.
NativeReportTree build_profile_native_report_tree(const NativeIr& profile, std::uint32_t db_idx,
                                                  const std::string& view_name);

// Sets a node row's pooled compute, communication, idle and total time, their
// averages over `divisor` and its self time from the definition's aggregate.
template <class Row>
void set_pooled_costs(Row& row, const DefinitionCostAggregate& aggregate, double divisor) {
  row.compute_us = aggregate.compute_us;
  row.comm_us = aggregate.comm_us;
  row.idle_us = aggregate.idle_us;
  row.total_us = aggregate.compute_us + aggregate.comm_us + aggregate.idle_us;
  row.avg_compute_us = row.compute_us / divisor;
  row.avg_comm_us = row.comm_us / divisor;
  row.avg_idle_us = row.idle_us / divisor;
  row.avg_total_us = row.total_us / divisor;
  row.self_us = aggregate.self_us;
}

// Moves the rows of `from` to the end of `into`.
template <class Row>
void append_rows(std::vector<Row>& into, std::vector<Row>& from) {
  if (into.empty()) {
    into.swap(from);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

VizNodeAnchorRows collect_viz_node_anchor_rows(const NativeReportTree& tree);

// "Seq", "Repeat", "Atom"; "Unknown" otherwise.
std::string_view report_node_type_name(StructuralNodeKind kind);
// "seq", "repeat", "atom"; "unknown" otherwise.
std::string_view report_node_kind_name(StructuralNodeKind kind);

// (end_ns - start_ns) / 1000 without overflow whatever the two times.
inline double report_span_us(std::int64_t start_ns, std::int64_t end_ns) {
  return static_cast<double>(static_cast<__int128>(end_ns) - start_ns) / 1000.0;
}

// What the averages of a definition are divided by: its occurrences, times
// its iterations for a repeat.
double report_average_divisor(const StructuralNodeDef& def, std::uint32_t occurrence_count);

}  // namespace quillmoth
