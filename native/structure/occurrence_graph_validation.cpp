/*
 * Validates an occurrence graph as one tree laid exactly over the token stream and throws at the
 * first broken rule. validate runs the checks in a fixed order. Definitions come first, then
 * per-occurrence ids, definition ids and spans; later steps rely on these when they index
 * node_defs by an occurrence's definition id. check_occurrences also builds flat child lists by
 * counting sort, which check_tree_shape reuses together with the per-occurrence parent edge counts
 * from check_edges. Coverage rows are checked last against the occurrences they name.
 */
#include <algorithm>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "structure/occurrence_graph.hpp"

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// The children of every occurrence, grouped by parent in one flat list.
struct ChildLists {
  std::vector<std::uint32_t> offsets;  // per occurrence, into children; one past the end at the back
  std::vector<std::uint32_t> children;

  // Children of occurrence k lie in children[offsets[k], offsets[k + 1]); offsets has one entry
  // more than there are occurrences, so k + 1 is in range for every valid k.
  std::pair<const std::uint32_t*, const std::uint32_t*> of(std::uint32_t occurrence) const {
    return {children.data() + offsets[occurrence], children.data() + offsets[occurrence + 1]};
  }
};

void check_definitions(const StructuralOccurrenceGraph& graph) {
  for (std::size_t i = 0; i < graph.node_defs.size(); ++i) {
    const StructuralNodeDef& def = graph.node_defs[i];
    // Position i must hold id i, so node_defs[id.value] is always the definition with that id.
    if (def.node_def_id.value != i) fail("structural node definitions must use dense ordered ids");
    // Rejecting a zero repeat count here keeps the modulo in check_tree_shape from dividing by
    // zero.
    if (def.kind == StructuralNodeKind::repeat && def.repeat_count == 0) {
      fail("structural repeat definition has zero repeat count");
    }
  }
}

// Steps over every occurrence: ids, definitions, spans inside their parents;
// returns the child lists and the number of roots.
ChildLists check_occurrences(const StructuralOccurrenceGraph& graph, std::uint32_t token_count,
                             std::size_t& root_count) {
  const std::size_t count = graph.occurrences.size();
  ChildLists lists;
  lists.offsets.assign(count + 1, 0);
  root_count = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const StructuralNodeOccurrence& o = graph.occurrences[k];
    if (o.occurrence_id.value != k) fail("structural occurrences must use dense ordered ids");
    if (!o.node_def_id.valid() || o.node_def_id.value >= graph.node_defs.size()) {
      fail("occurrence node_def_id out of range");
    }
    // Spans are half-open; an empty span with token_begin == token_end passes this check.
    if (o.token_end < o.token_begin || o.token_end > token_count) fail("occurrence span out of range");
    if (!o.parent_occurrence_id.valid()) {
      root_count += 1;
      continue;
    }
    // graph.occurrence throws std::out_of_range for a bad parent id. The parent's own span is
    // checked when the loop reaches it, wherever it sits in the array.
    const StructuralNodeOccurrence& parent = graph.occurrence(o.parent_occurrence_id);
    if (o.token_begin < parent.token_begin || o.token_end > parent.token_end) fail("child span outside parent");
    // Counting into slot parent + 1 lets the prefix sum below turn counts into start offsets. E.g.
    // with four occurrences, 1 and 2 under 0 and 3 under 1, [0,2,1,0,0] becomes [0,2,3,3,3]:
    // occurrence 0 owns children [0,2) and occurrence 1 owns [2,3).
    lists.offsets[o.parent_occurrence_id.value + 1] += 1;
  }
  for (std::size_t k = 0; k < count; ++k) lists.offsets[k + 1] += lists.offsets[k];
  lists.children.resize(lists.offsets[count]);
  // fill holds each parent's next free slot, so children land in occurrence id order within their
  // group.
  std::vector<std::uint32_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    if (o.parent_occurrence_id.valid()) lists.children[fill[o.parent_occurrence_id.value]++] = o.occurrence_id.value;
  }
  return lists;
}

// Each definition's occurrences carry the indexes 0, 1, 2, ... once each.
void check_definition_occurrences(const StructuralOccurrenceGraph& graph) {
  const std::size_t def_count = graph.node_defs.size();
  std::vector<std::uint32_t> count(def_count, 0);
  // Indexing by definition id is safe because check_occurrences has already rejected ids out of
  // range.
  for (const StructuralNodeOccurrence& o : graph.occurrences) count[o.node_def_id.value] += 1;
  std::vector<std::size_t> first(def_count + 1, 0);
  for (std::size_t d = 0; d < def_count; ++d) first[d + 1] = first[d] + count[d];
  // One flag per occurrence, grouped by definition from first[d]. A definition has count[d] slots
  // and count[d] occurrences, so if no index is out of range or repeated, every index
  // 0..count[d]-1 is taken exactly once.
  std::vector<std::uint8_t> seen(first[def_count], 0);
  std::vector<std::uint8_t> dense(def_count, 1);
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    const std::uint32_t d = o.node_def_id.value;
    if (o.def_occurrence_index >= count[d] || seen[first[d] + o.def_occurrence_index] != 0) {
      dense[d] = 0;
    } else {
      seen[first[d] + o.def_occurrence_index] = 1;
    }
  }
  // The cache is compared only when it is non-empty.
  const bool cached = !graph.occurrence_counts.empty();
  for (std::size_t d = 0; d < def_count; ++d) {
    // Every definition must be realized by at least one occurrence.
    if (count[d] == 0) fail("structural node definition has no realized occurrence");
    if (dense[d] == 0) fail("structural per-definition occurrence indices are not dense");
    if (cached && (graph.occurrence_counts.size() != def_count || graph.occurrence_counts[d] != count[d])) {
      fail("structural cached occurrence count disagrees with occurrences");
    }
  }
}

std::vector<std::uint32_t> check_edges(const StructuralOccurrenceGraph& graph) {
  std::vector<std::uint32_t> parent_edges(graph.occurrences.size(), 0);
  std::unordered_set<std::uint64_t> sibling_orders;
  sibling_orders.reserve(graph.edges.size());
  for (const StructuralEdge& edge : graph.edges) {
    const StructuralNodeOccurrence& parent = graph.occurrence(edge.parent_occurrence_id);
    const StructuralNodeOccurrence& child = graph.occurrence(edge.child_occurrence_id);
    if (child.parent_occurrence_id != parent.occurrence_id) fail("edge disagrees with child parent id");
    if (edge.local_order != child.local_order) fail("edge disagrees with child local order");
    // Parent id in the high 32 bits and local order in the low ones gives one key per (parent,
    // order) pair, so two edges from one parent with the same order fail.
    const std::uint64_t key = (std::uint64_t{parent.occurrence_id.value} << 32) | edge.local_order;
    if (!sibling_orders.insert(key).second) fail("duplicate sibling edge order");
    // Counted per child so that check_tree_shape can demand exactly one edge for each non-root and
    // none for the root; a missing edge and a repeated edge both fail there.
    parent_edges[child.occurrence_id.value] += 1;
  }
  return parent_edges;
}

void check_tree_shape(const StructuralOccurrenceGraph& graph, const ChildLists& lists,
                      const std::vector<std::uint32_t>& parent_edges) {
  // Reused across occurrences so each parent does not allocate afresh.
  std::vector<std::uint32_t> sorted;
  for (const StructuralNodeOccurrence& o : graph.occurrences) {
    const std::uint32_t expected_edges = o.parent_occurrence_id.valid() ? 1 : 0;
    if (parent_edges[o.occurrence_id.value] != expected_edges) {
      fail("structural occurrence does not have exactly one parent edge");
    }
    const StructuralNodeDef& def = graph.node_def(o.node_def_id);
    const auto [begin, end] = lists.of(o.occurrence_id.value);
    if (def.kind == StructuralNodeKind::atom) {
      // An atom spans exactly one token, e.g. [4, 5), and has no entries in the child lists.
      if (begin != end || o.token_end != o.token_begin + 1) {
        fail("structural atom must own exactly one token and no children");
      }
      continue;
    }
    // repeat_count is nonzero by check_definitions; e.g. a span of 6 tokens with repeat_count 3
    // passes and 7 fails.
    if (def.kind == StructuralNodeKind::repeat && (o.token_end - o.token_begin) % def.repeat_count != 0) {
      fail("structural repeat span is not divisible by repeat count");
    }
    sorted.assign(begin, end);
    // Sorted by start, then by local order, so zero-width children at the same position keep their
    // sibling order.
    std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
      const StructuralNodeOccurrence& x = graph.occurrences[a];
      const StructuralNodeOccurrence& y = graph.occurrences[b];
      if (x.token_begin != y.token_begin) return x.token_begin < y.token_begin;
      return x.local_order < y.local_order;
    });
    // The cursor walks the parent span, and each child must start where the previous one ended.
    // E.g. parent [2, 7) with children [2, 4) and [4, 7) passes, while a gap or an overlap fails.
    // A non-atom without children passes only with an empty span.
    std::uint32_t cursor = o.token_begin;
    for (const std::uint32_t child : sorted) {
      if (graph.occurrences[child].token_begin != cursor) fail("structural children do not exactly tile parent span");
      cursor = graph.occurrences[child].token_end;
    }
    if (cursor != o.token_end) fail("structural children do not exactly tile parent span");
  }
}

void check_coverage(const StructuralOccurrenceGraph& graph, std::uint32_t token_count) {
  std::vector<std::uint32_t> rows(graph.occurrences.size(), 0);
  for (const StructuralCoverageRow& row : graph.coverage_rows) {
    if (!row.occurrence_id.valid() || row.occurrence_id.value >= graph.occurrences.size()) {
      fail("coverage occurrence id out of range");
    }
    if (row.token_end < row.token_begin || row.token_end > token_count) fail("coverage span out of range");
    // Indexing node_defs below relies on check_occurrences having already validated this
    // occurrence's definition id.
    const StructuralNodeOccurrence& o = graph.occurrences[row.occurrence_id.value];
    if (o.token_begin != row.token_begin || o.token_end != row.token_end) {
      fail("coverage span disagrees with occurrence");
    }
    const bool atom = graph.node_defs[o.node_def_id.value].kind == StructuralNodeKind::atom;
    if (row.coverage_kind != (atom ? 1u : 0u)) fail("coverage kind disagrees with node kind");
    rows[row.occurrence_id.value] += 1;
  }
  // Zero rows and duplicate rows for one occurrence both fail.
  for (const std::uint32_t count : rows) {
    if (count != 1) fail("structural occurrence must have exactly one coverage row");
  }
}

}  // namespace

void StructuralOccurrenceGraph::validate(std::uint32_t token_count) const {
  // Both emptiness checks run before any step that reads a definition or looks for the root.
  if (node_defs.empty()) fail("structural occurrence graph has no node defs");
  if (occurrences.empty()) fail("structural occurrence graph has no occurrences");
  check_definitions(*this);
  std::size_t root_count = 0;
  const ChildLists lists = check_occurrences(*this, token_count, root_count);
  if (root_count != 1) fail("structural occurrence graph must have exactly one root");
  check_definition_occurrences(*this);
  // Exactly one root is known to exist here, so find_if never returns end.
  const auto root = std::find_if(occurrences.begin(), occurrences.end(),
                                 [](const StructuralNodeOccurrence& o) { return !o.parent_occurrence_id.valid(); });
  if (root->token_begin != 0 || root->token_end != token_count) {
    fail("structural occurrence root does not cover all tokens");
  }
  const std::vector<std::uint32_t> parent_edges = check_edges(*this);
  check_tree_shape(*this, lists, parent_edges);
  check_coverage(*this, token_count);
}

}  // namespace quillmoth
