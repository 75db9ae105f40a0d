/*
 * Turns one device's structural occurrence graph and its projection tokens into report rows. It
 * makes one node row per definition with pooled costs, one loop row per repeat definition and one
 * edge row per distinct parent–child definition pair, plus optional node-anchor and primary-node
 * rows computed on access. token_report_cost picks measured self time or span duration and routes
 * it to compute or comm by anchor kind. aggregate_definition_costs sums each definition's distinct
 * covered tokens with compensated sums, and build_report_tree_basis runs validation, aggregation
 * and the conservation check before any row is made. The anchor-row sources share one basis
 * holding raw pointers into the graph, tokens and aux index, so those must outlive the returned
 * lists.
 */
#include "loop_tree/report_tree.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "loop_tree/cost_conservation.hpp"
#include "model/row_id_prefixes.hpp"
#include "structure/graph_from_tokens.hpp"

namespace quillmoth {

namespace {

// A sum that carries its rounding error along (Neumaier's form of Kahan
// summation), so that the root of ten million tokens still adds up to the
// wall clock within a part per billion.
class CompensatedSum {
 public:
  void add(double value) {
    const double total = sum_ + value;
    // The lost low bits belong to the operand of smaller magnitude, so they are recovered from
    // that one. For example, sum_ 1e16 plus value 1 rounds total to 1e16, and compensation gains
    // exactly 1.
    if (std::fabs(sum_) >= std::fabs(value)) {
      compensation_ += (sum_ - total) + value;
    } else {
      compensation_ += (value - total) + sum_;
    }
    sum_ = total;
  }
  // The compensation is only added when read and is never folded back into sum_ while adding.
  double value() const { return sum_ + compensation_; }

 private:
  double sum_ = 0;
  double compensation_ = 0;
};

// One compensated sum per cost field of DefinitionCostAggregate, kept apart from the aggregate so
// each field is rounded once, when its definition is finished.
struct AggregateSums {
  CompensatedSum compute;
  CompensatedSum comm;
  CompensatedSum idle;
  CompensatedSum self;
  CompensatedSum aux_events;
  CompensatedSum aux_us;
};

// The cost of tokens without a measured cost, and the self time of tokens under self coverage.
double duration_us(const StructuralProjectionToken& token) { return report_span_us(token.start_ns, token.end_ns); }

// Adds token i, not yet counted for the definition, to its aggregate.
void add_token(DefinitionCostAggregate& aggregate, AggregateSums& sums, const StructuralProjectionToken& token,
               const AuxLinkIndex& aux_links) {
  const TokenReportCost cost = token_report_cost(token, aux_links);
  sums.compute.add(cost.compute_us);
  sums.comm.add(cost.comm_us);
  sums.idle.add(cost.idle_us);
  sums.aux_events.add(cost.aux_events);
  sums.aux_us.add(cost.aux_us);
  aggregate.anchor_count += 1;
  if (token.anchor_id.valid()) {
    // Anchor numbers are stored one-based, so 0 in first_anchor_idx means no anchor seen yet;
    // anchor id 0 becomes 1.
    const std::uint32_t number = token.anchor_id.value + 1;
    if (aggregate.first_anchor_idx == 0 || number < aggregate.first_anchor_idx) aggregate.first_anchor_idx = number;
    aggregate.last_anchor_idx = std::max(aggregate.last_anchor_idx, number);
  }
  // The first token sets the span outright, because start_ns and end_ns hold no bound before it.
  if (!aggregate.has_span) {
    aggregate.has_span = true;
    aggregate.start_ns = token.start_ns;
    aggregate.end_ns = token.end_ns;
  } else {
    aggregate.start_ns = std::min(aggregate.start_ns, token.start_ns);
    aggregate.end_ns = std::max(aggregate.end_ns, token.end_ns);
  }
}

// The repeat context of occurrences: for each repeat above an occurrence,
// the repeat's key and the iteration of the child on the way down, joined
// outermost first ("N002#1/N005#3"). An occurrence's context is its parent's
// context followed by the parent's record when the parent is a repeat, so
// siblings met one after another reuse their parent's text.
class RepeatContexts {
 public:
  explicit RepeatContexts(const StructuralOccurrenceGraph& graph) : graph_(graph) {}

  std::string of(const StructuralNodeOccurrence& occurrence) {
    // A root occurrence has no repeat above it, so its context is empty.
    if (!occurrence.parent_occurrence_id.valid()) return "";
    const StructuralNodeOccurrence& parent = graph_.occurrence(occurrence.parent_occurrence_id);
    // The cache is keyed by the parent only, so the child's own record is still appended on every
    // call. Consecutive siblings then walk the parent chain once between them.
    if (parent.occurrence_id != cached_parent_) {
      cached_parent_ = parent.occurrence_id;
      cached_context_ = walk(parent);
    }
    const StructuralNodeDef& parent_def = graph_.node_def(parent.node_def_id);
    // Under a non-repeat parent, the child inherits the parent's context unchanged.
    if (parent_def.kind != StructuralNodeKind::repeat) return cached_context_;
    std::string context = cached_context_;
    if (!context.empty()) context += '/';
    // A child at iteration 3 under repeat N005, whose parent context is N002#1, gets
    // N002#1/N005#3.
    context += parent_def.key_text + "#" + std::to_string(occurrence.iteration);
    return context;
  }

 private:
  std::string walk(const StructuralNodeOccurrence& start) const {
    std::vector<std::string> records;
    const StructuralNodeOccurrence* current = &start;
    std::size_t steps = 0;
    while (current->parent_occurrence_id.valid()) {
      // A chain longer than the occurrence count must revisit an occurrence, so this bound turns a
      // cycle into an exception instead of an endless loop.
      if (++steps > graph_.occurrences.size()) {
        throw std::invalid_argument("StructuralOccurrenceGraph parent chain does not reach the root");
      }
      const StructuralNodeOccurrence& parent = graph_.occurrence(current->parent_occurrence_id);
      const StructuralNodeDef& parent_def = graph_.node_def(parent.node_def_id);
      if (parent_def.kind == StructuralNodeKind::repeat) {
        // Each record uses the iteration of the child on the way down (current), not the repeat's
        // own iteration.
        records.push_back(parent_def.key_text + "#" + std::to_string(current->iteration));
      }
      current = &parent;
    }
    std::string context;
    // Records were gathered innermost first, so they are joined in reverse to put the outermost
    // repeat first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (!context.empty()) context += '/';
      context += *it;
    }
    return context;
  }

  const StructuralOccurrenceGraph& graph_;
  // Occurrence whose context cached_context_ holds, compared against each call's parent id.
  StructuralNodeOccurrenceId cached_parent_;
  std::string cached_context_;
};

// Coverage kind 1 is the self coverage whose tokens add self time in this file; any other value
// besides 0 prints as unknown.
std::string_view coverage_kind_name(std::uint32_t coverage_kind) {
  switch (coverage_kind) {
    case 0: return "body";
    case 1: return "self";
    default: return "unknown";
  }
}

// What one device's node-anchor and primary-node rows are made from: the
// structure, and per row the coverage row, the token and the anchor's order
// in the coverage.
struct NodeAnchorRecord {
  std::uint32_t coverage_row = 0;
  std::uint32_t token = 0;
  // One-based position of the anchor among the anchored tokens of its coverage row, restarting at
  // 1 for each row.
  std::int32_t anchor_order = 0;
};

// A token and the definition of the first self-coverage occurrence that covers its anchor.
struct PrimaryNodeRecord {
  std::uint32_t token = 0;
  std::uint32_t node_def = 0;
};

// Shared by both row sources. The three pointers borrow from the caller and are not owned, so the
// graph, tokens and aux index must outlive every list built on this basis.
struct DeviceNodeAnchorBasis {
  const StructuralOccurrenceGraph* graph = nullptr;
  const std::vector<StructuralProjectionToken>* tokens = nullptr;
  const AuxLinkIndex* aux_links = nullptr;
  std::uint32_t db_idx = 0;
  std::uint32_t device_id = 0;
  std::string view_name;
  std::vector<std::string> node_ids;  // per definition
  std::vector<NodeAnchorRecord> anchors;
  std::vector<PrimaryNodeRecord> primary;
};

// The node-anchor rows of one device. Rows of one coverage row share its
// repeat context, found once while the rows are read in order.
class DeviceNodeAnchorRows final : public RowSource<VizNodeAnchorRow> {
 public:
  explicit DeviceNodeAnchorRows(std::shared_ptr<const DeviceNodeAnchorBasis> basis)
      : basis_(std::move(basis)), contexts_(*basis_->graph) {}

  std::size_t size() const override { return basis_->anchors.size(); }
  VizNodeAnchorRow row(std::size_t index) const override {
    const DeviceNodeAnchorBasis& basis = *basis_;
    const NodeAnchorRecord& record = basis.anchors[index];
    const StructuralCoverageRow& coverage = basis.graph->coverage_rows[record.coverage_row];
    const StructuralNodeOccurrence& occurrence = basis.graph->occurrences[coverage.occurrence_id.value];
    // The cache holds one coverage row's context. Reading rows in index order, which groups them
    // by coverage row, computes each context once, while random access recomputes it.
    if (!has_context_ || context_row_ != record.coverage_row) {
      context_ = contexts_.of(occurrence);
      context_row_ = record.coverage_row;
      has_context_ = true;
    }
    const StructuralProjectionToken& token = (*basis.tokens)[record.token];
    const TokenReportCost cost = token_report_cost(token, *basis.aux_links);
    const bool self = coverage.coverage_kind == 1;
    VizNodeAnchorRow row;
    row.node_id = basis.node_ids[occurrence.node_def_id.value];
    row.anchor_id = format_anchor_id(token.anchor_id);
    row.db_idx = basis.db_idx;
    row.device_id = basis.device_id;
    row.view_name = basis.view_name;
    // occurrence_idx is one-based, from the occurrence's index among its definition's occurrences.
    row.occurrence_idx = static_cast<std::int32_t>(occurrence.def_occurrence_index + 1);
    row.anchor_order = record.anchor_order;
    row.coverage_kind = coverage_kind_name(coverage.coverage_kind);
    row.repeat_context = context_;
    row.compute_us = cost.compute_us;
    row.comm_us = cost.comm_us;
    row.idle_us = cost.idle_us;
    // total_us is the plain sum of the three parts. self_us is filled only for self coverage and
    // uses the span duration, not the measured self time.
    row.total_us = cost.compute_us + cost.comm_us + cost.idle_us;
    row.self_us = self ? duration_us(token) : 0.0;
    row.aux_events = cost.aux_events;
    row.aux_us = cost.aux_us;
    return row;
  }

 private:
  std::shared_ptr<const DeviceNodeAnchorBasis> basis_;
  mutable RepeatContexts contexts_;
  mutable bool has_context_ = false;
  mutable std::uint32_t context_row_ = 0;
  mutable std::string context_;
};

class DevicePrimaryNodeRows final : public RowSource<AnchorPrimaryNodeRow> {
 public:
  explicit DevicePrimaryNodeRows(std::shared_ptr<const DeviceNodeAnchorBasis> basis) : basis_(std::move(basis)) {}

  std::size_t size() const override { return basis_->primary.size(); }
  AnchorPrimaryNodeRow row(std::size_t index) const override {
    const DeviceNodeAnchorBasis& basis = *basis_;
    const PrimaryNodeRecord& record = basis.primary[index];
    // Every primary row carries the relation name atom_leaf.
    return {format_anchor_id((*basis.tokens)[record.token].anchor_id), basis.node_ids[record.node_def], basis.db_idx,
            basis.device_id, basis.view_name, "atom_leaf"};
  }

 private:
  std::shared_ptr<const DeviceNodeAnchorBasis> basis_;
};

}  // namespace

std::string_view report_node_type_name(StructuralNodeKind kind) {
  switch (kind) {
    case StructuralNodeKind::sequence: return "Seq";
    case StructuralNodeKind::repeat: return "Repeat";
    case StructuralNodeKind::atom: return "Atom";
  }
  // Reached only for a kind value outside the three enumerators.
  return "Unknown";
}

std::string_view report_node_kind_name(StructuralNodeKind kind) {
  switch (kind) {
    case StructuralNodeKind::sequence: return "seq";
    case StructuralNodeKind::repeat: return "repeat";
    case StructuralNodeKind::atom: return "atom";
  }
  return "unknown";
}

// Repeats with a known count divide by repeat_count times occurrences, so a repeat of 4 seen 3
// times divides by 12. Other kinds, and repeats with count 0, divide by occurrences alone.
double report_average_divisor(const StructuralNodeDef& def, std::uint32_t occurrence_count) {
  const double occurrences = static_cast<double>(occurrence_count);
  if (def.kind == StructuralNodeKind::repeat && def.repeat_count != 0) {
    return static_cast<double>(def.repeat_count) * occurrences;
  }
  return occurrences;
}

std::string report_node_id(const StructuralNodeDef& def, std::uint32_t device_id, bool device_qualified) {
  // Qualification inserts d, the device id and a hyphen between the prefix and the key, so device
  // 2's N005 ends in d2-N005.
  if (device_qualified) return std::string(kReportNodeIdPrefix) + "d" + std::to_string(device_id) + "-" + def.key_text;
  return std::string(kReportNodeIdPrefix) + def.key_text;
}

// Joins the keys of the occurrence and all its ancestors, root first. The key-count bound rejects
// a parent chain that cycles.
std::string occurrence_key_path(const StructuralOccurrenceGraph& graph, StructuralNodeOccurrenceId occurrence) {
  if (!occurrence.valid()) return "";
  std::vector<const std::string*> keys;
  StructuralNodeOccurrenceId current = occurrence;
  while (current.valid()) {
    if (keys.size() >= graph.occurrences.size()) {
      throw std::invalid_argument("StructuralOccurrenceGraph parent chain does not reach the root");
    }
    const StructuralNodeOccurrence& o = graph.occurrence(current);
    keys.push_back(&graph.node_def(o.node_def_id).key_text);
    current = o.parent_occurrence_id;
  }
  std::string path;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += **it;
  }
  return path;
}

// Occurrences are scanned in stored order, so each definition gets its first-stored occurrence.
// Definitions with none keep a default-constructed id, and occurrences with invalid or
// out-of-range definitions are skipped.
std::vector<StructuralNodeOccurrenceId> first_occurrence_by_definition(const StructuralOccurrenceGraph& graph) {
  std::vector<StructuralNodeOccurrenceId> first(graph.node_defs.size());
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (o.node_def_id.valid() && o.node_def_id.value < first.size() && !first[o.node_def_id.value].valid()) {
      first[o.node_def_id.value] = o.occurrence_id;
    }
  }
  return first;
}

// Counts each link as one event and sums its duration per anchor id string; anchors with no links
// are absent from the index.
AuxLinkIndex index_aux_links_by_anchor(const AnchorWindows& windows) {
  AuxLinkIndex index;
  for (const AuxLinkRow& link : windows.aux_links) {
    AuxLinkTotals& totals = index[link.anchor_id];
    totals.events += 1.0;
    totals.aux_us += link.aux_dur_us;
  }
  return index;
}

// Measured tokens use their self time and others their span. Collective anchors put that time
// under comm and every other kind under compute, while aux compute and aux comm are added to their
// own fields either way.
TokenReportCost token_report_cost(const StructuralProjectionToken& token, const AuxLinkIndex& aux_links) {
  const double own = token.cost_measured ? token.self_us : duration_us(token);
  TokenReportCost cost;
  if (token.anchor_kind == AnchorKind::collective) {
    cost.compute_us = token.aux_compute_us;
    cost.comm_us = own + token.aux_comm_us;
  } else {
    cost.compute_us = own + token.aux_compute_us;
    cost.comm_us = token.aux_comm_us;
  }
  cost.idle_us = token.idle_us;
  // Aux figures come from the token when it is measured, otherwise from the index by formatted
  // anchor id; with neither, they keep the TokenReportCost defaults.
  if (token.cost_measured) {
    cost.aux_events = token.aux_events;
    cost.aux_us = token.aux_us;
  } else if (token.anchor_id.valid() && !aux_links.empty()) {
    if (const auto found = aux_links.find(format_anchor_id(token.anchor_id)); found != aux_links.end()) {
      cost.aux_events = found->second.events;
      cost.aux_us = found->second.aux_us;
    }
  }
  return cost;
}

std::vector<DefinitionCostAggregate> aggregate_definition_costs(const StructuralOccurrenceGraph& graph,
                                                                const std::vector<StructuralProjectionToken>& tokens,
                                                                const AuxLinkIndex& aux_links) {
  const std::size_t def_count = graph.node_defs.size();
  std::vector<DefinitionCostAggregate> aggregates(def_count);
  // This first pass counts occurrences per definition and rejects an occurrence without a valid
  // definition before any coverage row is read.
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (!o.node_def_id.valid() || o.node_def_id.value >= def_count) {
      throw std::invalid_argument("StructuralOccurrenceGraph occurrence references bad def");
    }
    aggregates[o.node_def_id.value].occurrence_count += 1;
  }

  // The coverage rows grouped by definition (a counting sort), each group
  // sorted by span start: a definition's distinct tokens are then the union
  // of its intervals, walked once, instead of a set of every token per level.
  struct Span {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t coverage_kind;
  };
  // offsets[d+1] first counts definition d's coverage rows; the prefix sum then makes offsets[d]
  // the start of d's block in spans. For example, counts 2, 0, 3 give offsets 0, 2, 2, 5.
  std::vector<std::size_t> offsets(def_count + 1, 0);
  for (const StructuralCoverageRow& row : graph.coverage_rows) {
    if (!row.occurrence_id.valid() || row.occurrence_id.value >= graph.occurrences.size()) {
      throw std::invalid_argument("StructuralOccurrenceGraph coverage references bad occurrence");
    }
    // Span bounds are checked here, so the token loops below can index tokens directly.
    if (row.token_begin > row.token_end || row.token_end > tokens.size()) {
      throw std::invalid_argument("StructuralOccurrenceGraph coverage token span is out of range");
    }
    offsets[graph.occurrences[row.occurrence_id.value].node_def_id.value + 1] += 1;
  }
  for (std::size_t d = 0; d < def_count; ++d) offsets[d + 1] += offsets[d];
  std::vector<Span> spans(offsets[def_count]);
  {
    // fill is each block's write cursor. Rows keep their graph order within a block, and the
    // stable sort keeps that order among equal starts.
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (const StructuralCoverageRow& row : graph.coverage_rows) {
      const std::uint32_t def = graph.occurrences[row.occurrence_id.value].node_def_id.value;
      spans[fill[def]++] = {row.token_begin, row.token_end, row.coverage_kind};
    }
  }

  for (std::size_t d = 0; d < def_count; ++d) {
    const auto first = spans.begin() + static_cast<std::ptrdiff_t>(offsets[d]);
    const auto last = spans.begin() + static_cast<std::ptrdiff_t>(offsets[d + 1]);
    const auto by_begin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    // Sorting is skipped when a block is already ordered by start.
    if (!std::is_sorted(first, last, by_begin)) std::stable_sort(first, last, by_begin);
    DefinitionCostAggregate& aggregate = aggregates[d];
    AggregateSums sums;
    // Spans come by start, so the tokens of a span below the furthest end
    // seen so far were counted by an earlier span.
    std::uint32_t covered_until = 0;
    for (auto span = first; span != last; ++span) {
      // Spans [0,5) then [3,8) add tokens 0–4 and then only 5–7, so a token under overlapping
      // coverage is counted once for the definition.
      for (std::uint32_t i = std::max(span->begin, covered_until); i < span->end; ++i) {
        add_token(aggregate, sums, tokens[i], aux_links);
      }
      covered_until = std::max(covered_until, span->end);
      // Self time is summed per self span from each token's span duration, independent of
      // covered_until.
      if (span->coverage_kind == 1) {
        for (std::uint32_t i = span->begin; i < span->end; ++i) sums.self.add(duration_us(tokens[i]));
      }
    }
    aggregate.compute_us = sums.compute.value();
    aggregate.comm_us = sums.comm.value();
    aggregate.idle_us = sums.idle.value();
    aggregate.self_us = sums.self.value();
    aggregate.aux_events = sums.aux_events.value();
    aggregate.aux_us = sums.aux_us.value();
  }
  return aggregates;
}

ReportTreeBasis build_report_tree_basis(const StructuralOccurrenceGraph& graph,
                                        const std::vector<StructuralProjectionToken>& tokens,
                                        const AuxLinkIndex& aux_links, bool device_qualified) {
  // The device id is taken from the first token, so an empty token list gives device 0.
  graph.validate(structural_token_count(tokens));
  ReportTreeBasis basis;
  basis.device_id = tokens.empty() ? 0 : tokens.front().device_id;
  basis.aggregates = aggregate_definition_costs(graph, tokens, aux_links);
  check_structural_cost_conservation(graph, tokens, basis.aggregates);
  basis.first_occurrence = first_occurrence_by_definition(graph);
  basis.node_ids.reserve(graph.node_defs.size());
  for (const StructuralNodeDef& def : graph.node_defs) {
    basis.node_ids.push_back(report_node_id(def, basis.device_id, device_qualified));
  }
  return basis;
}

std::vector<DefinitionEdge> distinct_definition_edges(const StructuralOccurrenceGraph& graph) {
  std::vector<DefinitionEdge> edges;
  std::unordered_set<std::uint64_t> seen_pairs;
  for (const StructuralEdge& edge : graph.edges) {
    const std::uint32_t parent = graph.occurrence(edge.parent_occurrence_id).node_def_id.value;
    const std::uint32_t child = graph.occurrence(edge.child_occurrence_id).node_def_id.value;
    // Each pair is packed with the parent in the high and the child in the low 32 bits. The first
    // edge met for a pair is kept, along with its local_order.
    if (seen_pairs.insert((std::uint64_t{parent} << 32) | child).second) {
      edges.push_back({parent, child, edge.local_order});
    }
  }
  return edges;
}

NativeReportTree build_native_report_tree(const StructuralOccurrenceGraph& graph,
                                          const std::vector<StructuralProjectionToken>& tokens,
                                          const AuxLinkIndex& aux_links, std::uint32_t db_idx,
                                          const std::string& view_name, bool device_qualified,
                                          bool with_anchor_rows) {
  const ReportTreeBasis basis = build_report_tree_basis(graph, tokens, aux_links, device_qualified);
  const std::uint32_t device_id = basis.device_id;
  const std::vector<DefinitionCostAggregate>& aggregates = basis.aggregates;
  const std::vector<std::string>& node_ids = basis.node_ids;

  NativeReportTree tree;
  tree.nodes.reserve(graph.node_defs.size());
  for (std::size_t d = 0; d < graph.node_defs.size(); ++d) {
    const StructuralNodeDef& def = graph.node_defs[d];
    const DefinitionCostAggregate& aggregate = aggregates[d];
    // A definition with no occurrences is treated as having one, so averages and
    // anchors_per_occurrence never divide by zero.
    const std::uint32_t occurrences = std::max<std::uint32_t>(aggregate.occurrence_count, 1);
    const double divisor = report_average_divisor(def, occurrences);
    VizNodeRow row;
    row.node_id = node_ids[d];
    row.db_idx = db_idx;
    row.device_id = device_id;
    row.view_name = view_name;
    row.local_node_id = def.key_text;
    row.path = occurrence_key_path(graph, basis.first_occurrence[d]);
    row.node_type = report_node_type_name(def.kind);
    row.kind = report_node_kind_name(def.kind);
    row.symbol = def.label;
    row.label = def.label;
    row.category = def.category;
    row.depth = def.depth;
    row.level = def.depth;
    // repeat_label is set only for repeats; other kinds keep the row's default.
    if (def.kind == StructuralNodeKind::repeat) row.repeat_label = def.label;
    row.repeat_count = def.repeat_count;
    row.occurrence_count = occurrences;
    row.anchor_count = static_cast<std::uint32_t>(aggregate.anchor_count);
    row.anchors_per_occurrence = static_cast<double>(aggregate.anchor_count) / static_cast<double>(occurrences);
    row.first_anchor_idx = aggregate.first_anchor_idx;
    row.last_anchor_idx = aggregate.last_anchor_idx;
    set_pooled_costs(row, aggregate, divisor);
    row.aux_events = aggregate.aux_events;
    row.aux_us = aggregate.aux_us;
    if (def.kind == StructuralNodeKind::repeat) {
      LoopNodeRow loop;
      loop.node_id = row.node_id;
      loop.db_idx = db_idx;
      loop.device_id = device_id;
      loop.view_name = view_name;
      // loop_rank is the repeat's one-based position among this device's repeats, in definition
      // order.
      loop.loop_rank = static_cast<std::int32_t>(tree.loops.size() + 1);
      loop.repeat_label = def.label;
      loop.repeat_count = def.repeat_count;
      loop.occurrence_count = occurrences;
      loop.anchor_count = row.anchor_count;
      // Loop costs are copied after set_pooled_costs so they match the node row's.
      loop.total_us = row.total_us;
      loop.avg_total_us = row.avg_total_us;
      loop.compute_us = row.compute_us;
      loop.comm_us = row.comm_us;
      loop.idle_us = row.idle_us;
      tree.loops.push_back(std::move(loop));
    }
    tree.nodes.push_back(std::move(row));
  }

  for (const DefinitionEdge& edge : distinct_definition_edges(graph)) {
    VizEdgeRow row;
    row.parent_node_id = node_ids[edge.parent_def];
    row.child_node_id = node_ids[edge.child_def];
    row.db_idx = db_idx;
    row.device_id = device_id;
    row.view_name = view_name;
    row.edge_order = static_cast<std::int32_t>(edge.local_order);
    tree.edges.push_back(std::move(row));
  }

  // Without anchor rows both vectors stay empty and no per-token row is ever produced.
  if (!with_anchor_rows) return tree;
  // The on-demand lists are read out at once here, while the graph, tokens and aux_links they
  // point into are still alive.
  const VizNodeAnchorRows made = make_viz_node_anchor_rows(graph, tokens, aux_links, db_idx, view_name, device_qualified);
  tree.node_anchors.reserve(made.node_anchors.size());
  tree.node_anchors.assign(made.node_anchors.begin(), made.node_anchors.end());
  tree.primary_nodes.reserve(made.primary_nodes.size());
  tree.primary_nodes.assign(made.primary_nodes.begin(), made.primary_nodes.end());
  return tree;
}

NativeReportTree build_native_report_tree(const StructuralOccurrenceGraph& graph,
                                          const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                          const std::string& view_name, bool device_qualified) {
  // Uses an empty aux index, so unmeasured tokens get no aux events or aux time.
  return build_native_report_tree(graph, tokens, AuxLinkIndex{}, db_idx, view_name, device_qualified);
}

NativeReportTree build_profile_native_report_tree(const NativeIr& profile, std::uint32_t db_idx,
                                                  const std::string& view_name) {
  const StructuralProjectionStreams streams = build_projection_streams(profile);
  const AuxLinkIndex aux_links =
      index_aux_links_by_anchor(build_anchor_windows(profile, static_cast<std::uint32_t>(db_idx)));
  // Ids are device-qualified only when the profile yields more than one projection stream.
  const bool device_qualified = streams.size() > 1;
  NativeReportTree whole;
  for (const StructuralProjectionStream& stream : streams) {
    const StructuralOccurrenceGraph graph = build_occurrence_graph_from_tokens(stream.tokens, {true, 2});
    NativeReportTree tree =
        build_native_report_tree(graph, stream.tokens, aux_links, db_idx, view_name, device_qualified);
    append_rows(whole.nodes, tree.nodes);
    append_rows(whole.edges, tree.edges);
    append_rows(whole.node_anchors, tree.node_anchors);
    append_rows(whole.primary_nodes, tree.primary_nodes);
    append_rows(whole.loops, tree.loops);
  }
  return whole;
}

VizNodeAnchorRows make_viz_node_anchor_rows(const StructuralOccurrenceGraph& graph,
                                            const std::vector<StructuralProjectionToken>& tokens,
                                            const AuxLinkIndex& aux_links, std::uint32_t db_idx,
                                            const std::string& view_name, bool device_qualified) {
  auto basis = std::make_shared<DeviceNodeAnchorBasis>();
  basis->graph = &graph;
  basis->tokens = &tokens;
  basis->aux_links = &aux_links;
  basis->db_idx = db_idx;
  const std::uint32_t device_id = tokens.empty() ? 0 : tokens.front().device_id;
  basis->device_id = device_id;
  basis->view_name = view_name;
  basis->node_ids.reserve(graph.node_defs.size());
  for (const StructuralNodeDef& def : graph.node_defs) {
    basis->node_ids.push_back(report_node_id(def, device_id, device_qualified));
  }
  std::size_t covered = 0;
  // The reservations are upper bounds: one anchor record per covered token and one primary record
  // per token.
  for (const StructuralCoverageRow& coverage : graph.coverage_rows) covered += coverage.token_end - coverage.token_begin;
  basis->anchors.reserve(covered);
  basis->primary.reserve(tokens.size());
  // An anchor's primary node is the first atom covering it, in coverage order.
  std::vector<bool> primary_seen;
  for (std::uint32_t c = 0; c < graph.coverage_rows.size(); ++c) {
    const StructuralCoverageRow& coverage = graph.coverage_rows[c];
    const StructuralNodeOccurrence& occurrence = graph.occurrence(coverage.occurrence_id);
    const bool self = coverage.coverage_kind == 1;
    std::int32_t order = 1;
    for (std::uint32_t i = coverage.token_begin; i < coverage.token_end; ++i) {
      const AnchorId anchor = tokens[i].anchor_id;
      // Tokens without an anchor get no row and do not advance order.
      if (!anchor.valid()) continue;
      basis->anchors.push_back({c, i, order++});
      // Only self coverage can name a primary node, and only the first such row for each anchor
      // does.
      if (!self) continue;
      // primary_seen grows to the largest anchor value met and is indexed by anchor id across all
      // coverage rows of the device.
      if (anchor.value >= primary_seen.size()) primary_seen.resize(std::size_t{anchor.value} + 1, false);
      if (primary_seen[anchor.value]) continue;
      primary_seen[anchor.value] = true;
      basis->primary.push_back({i, occurrence.node_def_id.value});
    }
  }
  // Both sources hold the same basis, which lives as long as either list does.
  std::shared_ptr<const DeviceNodeAnchorBasis> shared = std::move(basis);
  return {SourcedRowList<VizNodeAnchorRow>(std::make_shared<const DeviceNodeAnchorRows>(shared)),
          SourcedRowList<AnchorPrimaryNodeRow>(std::make_shared<const DevicePrimaryNodeRows>(shared))};
}

// Packages rows already stored in a tree as the same list pair that make_viz_node_anchor_rows
// returns.
VizNodeAnchorRows collect_viz_node_anchor_rows(const NativeReportTree& tree) {
  return {tree.node_anchors, tree.primary_nodes};
}

}  // namespace quillmoth
