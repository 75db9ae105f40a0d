/*
 * Builds the occurrence graph through its adders. Definitions get dense ids and a key text. Each
 * occurrence gets a dense id, the next per-definition index from the cached counts and, when it
 * has a parent, a parent edge; the covered variant also adds the matching coverage row. The
 * checked accessors and occurrence_count read the result, and FirstTokenOfSymbol indexes a token
 * stream once so that add_atom_def_for_symbol can label an atom definition from the first token
 * carrying its symbol.
 */
#include "structure/occurrence_graph.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillmoth {

namespace {

constexpr std::size_t kMaxGraphEntries = 0xFFFFFFFFull;

// Sizes at or above the bound are refused, so every id handed out stays below it and the
// static_cast to std::uint32_t in the adders never truncates.
void ensure_room(std::size_t size) {
  if (size >= kMaxGraphEntries) throw std::overflow_error("typed id space exhausted");
}

}  // namespace

StructuralNodeDefId StructuralOccurrenceGraph::add_node_def(StructuralNodeKind kind, std::string label,
                                                            std::string category, SymbolId symbol,
                                                            std::uint32_t repeat_count, std::int32_t depth,
                                                            std::int32_t repeat_depth, std::string origin) {
  ensure_room(node_defs.size());
  const StructuralNodeDefId id{static_cast<std::uint32_t>(node_defs.size())};
  // def_index repeats id.value, and the key text comes from node_def_key_text, so the first
  // definition is N001.
  node_defs.push_back({id, node_def_key_text(id), kind, std::move(label), std::move(category), symbol, repeat_count,
                       id.value, depth, repeat_depth, std::move(origin)});
  // Keeps occurrence_counts as long as node_defs, which lets add_occurrence skip its recount.
  occurrence_counts.push_back(0);
  return id;
}

StructuralNodeDefId StructuralOccurrenceGraph::add_atom_def(std::string label, std::string category, SymbolId symbol,
                                                            std::int32_t depth, std::int32_t repeat_depth,
                                                            std::string origin) {
  return add_node_def(StructuralNodeKind::atom, std::move(label), std::move(category), symbol, 0, depth,
                      repeat_depth, std::move(origin));
}

StructuralNodeOccurrenceId StructuralOccurrenceGraph::add_occurrence(StructuralNodeDefId node_def,
                                                                     StructuralNodeOccurrenceId parent,
                                                                     std::uint32_t local_order,
                                                                     std::uint32_t token_begin,
                                                                     std::uint32_t token_end, std::uint32_t iteration) {
  ensure_room(occurrences.size());
  // Checked before the recount below, which indexes occurrence_counts by this value.
  if (!node_def.valid() || node_def.value >= node_defs.size()) {
    throw std::invalid_argument("occurrence references bad node def");
  }
  if (occurrence_counts.size() < node_defs.size()) {
    // A graph assembled without the adders: recount before trusting the cache.
    occurrence_counts.assign(node_defs.size(), 0);
    for (const StructuralNodeOccurrence& existing : occurrences) {
      // Occurrences whose definition id lies past the counts are skipped rather than indexed.
      if (existing.node_def_id.value < occurrence_counts.size()) occurrence_counts[existing.node_def_id.value] += 1;
    }
  }
  // Post-increment gives a definition's occurrences the indexes 0, 1, 2, ... in insertion order,
  // the dense numbering validate demands.
  const std::uint32_t def_occurrence_index = occurrence_counts[node_def.value]++;
  const StructuralNodeOccurrenceId id{static_cast<std::uint32_t>(occurrences.size())};
  occurrences.push_back({id, node_def, parent, local_order, def_occurrence_index, token_begin, token_end, iteration});
  // Roots, whose parent is invalid, get no edge, so the adders produce exactly one edge per
  // non-root occurrence.
  if (parent.valid()) edges.push_back({parent, id, local_order});
  return id;
}

StructuralNodeOccurrenceId StructuralOccurrenceGraph::add_covered_occurrence(
    StructuralNodeDefId node_def, StructuralNodeOccurrenceId parent, std::uint32_t local_order,
    std::uint32_t token_begin, std::uint32_t token_end, std::uint32_t iteration) {
  const StructuralNodeOccurrenceId id = add_occurrence(node_def, parent, local_order, token_begin, token_end, iteration);
  // Indexing is safe because add_occurrence has already thrown for a bad definition id; atoms get
  // coverage kind 1, other kinds 0.
  const bool atom = node_defs[node_def.value].kind == StructuralNodeKind::atom;
  coverage_rows.push_back({id, token_begin, token_end, atom ? 1u : 0u});
  return id;
}

const StructuralNodeDef& StructuralOccurrenceGraph::node_def(StructuralNodeDefId id) const {
  if (!id.valid() || id.value >= node_defs.size()) throw std::out_of_range("StructuralNodeDefId out of range");
  return node_defs[id.value];
}

const StructuralNodeOccurrence& StructuralOccurrenceGraph::occurrence(StructuralNodeOccurrenceId id) const {
  if (!id.valid() || id.value >= occurrences.size()) {
    throw std::out_of_range("StructuralNodeOccurrenceId out of range");
  }
  return occurrences[id.value];
}

std::uint64_t StructuralOccurrenceGraph::occurrence_count(StructuralNodeDefId id) const {
  // Ids within the cache answer in constant time; any other id falls back to a linear scan
  // comparing node_def_id, so a graph filled without the adders is still counted.
  if (id.valid() && id.value < occurrence_counts.size()) return occurrence_counts[id.value];
  return static_cast<std::uint64_t>(std::count_if(occurrences.begin(), occurrences.end(),
                                                  [&](const StructuralNodeOccurrence& o) { return o.node_def_id == id; }));
}

std::string node_def_key_text(StructuralNodeDefId id) {
  // Widening to 64 bits keeps id + 1 from wrapping at the largest 32-bit value; e.g. value 41
  // gives "42", padded to "042", so N042.
  std::string number = std::to_string(std::uint64_t{id.value} + 1);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "N" + number;
}

FirstTokenOfSymbol::FirstTokenOfSymbol(const std::vector<StructuralProjectionToken>& tokens) : tokens_(tokens) {
  // emplace leaves an existing key untouched, so a later token with the same symbol never replaces
  // the first index.
  for (std::size_t i = 0; i < tokens.size(); ++i) first_.emplace(tokens[i].symbol, i);
}

const StructuralProjectionToken* FirstTokenOfSymbol::find(SymbolId symbol) const {
  const auto found = first_.find(symbol);
  return found == first_.end() ? nullptr : &tokens_[found->second];
}

StructuralNodeDefId add_atom_def_for_symbol(StructuralOccurrenceGraph& graph, const FirstTokenOfSymbol& tokens,
                                            SymbolId symbol, std::int32_t depth, std::int32_t repeat_depth,
                                            std::string origin) {
  const StructuralProjectionToken* token = tokens.find(symbol);
  if (token == nullptr) throw std::invalid_argument("grammar references a missing token symbol");
  // The token's symbol text becomes the label and its anchor kind text the category; add_atom_def
  // gives the atom repeat_count 0.
  return graph.add_atom_def(std::string(token->symbol_text), std::string(token->anchor_kind_text), symbol, depth,
                            repeat_depth,
                            std::move(origin));
}

}  // namespace quillmoth
