#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ids.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

enum class StructuralNodeKind : std::uint32_t {
  sequence = 0,
  repeat = 1,
  atom = 2,
};

// What a node is: a sequence, a repeat of `repeat_count` iterations, or an
// atom standing for one token's symbol. Many occurrences may share one.
struct StructuralNodeDef {
  StructuralNodeDefId node_def_id;
  std::string key_text;  // N001, N002, ...
  StructuralNodeKind kind = StructuralNodeKind::sequence;
  std::string label;
  std::string category;
  SymbolId symbol;  // the atom's token symbol; absent for other kinds
  std::uint32_t repeat_count = 0;
  std::uint32_t def_index = 0;  // the definition's own id once more
  std::int32_t depth = 0;
  std::int32_t repeat_depth = 0;  // enclosing repeats, a repeat itself included
  std::string origin;              // the rule that made the definition
};

// Where a node is: an instance of a definition over the tokens
// [token_begin, token_end) of its stream.
struct StructuralNodeOccurrence {
  StructuralNodeOccurrenceId occurrence_id;
  StructuralNodeDefId node_def_id;
  StructuralNodeOccurrenceId parent_occurrence_id;  // absent for the root
  std::uint32_t local_order = 0;                     // 1, 2, ... among siblings; 0 for the root
  std::uint32_t def_occurrence_index = 0;            // earlier occurrences of the same definition
  std::uint32_t token_begin = 0;
  std::uint32_t token_end = 0;
  std::uint32_t iteration = 0;  // 1, 2, ... inside a repeat; 0 outside
};

struct StructuralEdge {
  StructuralNodeOccurrenceId parent_occurrence_id;
  StructuralNodeOccurrenceId child_occurrence_id;
  std::uint32_t local_order = 0;
};

struct StructuralCoverageRow {
  StructuralNodeOccurrenceId occurrence_id;
  std::uint32_t token_begin = 0;
  std::uint32_t token_end = 0;
  std::uint32_t coverage_kind = 0;  // 1 for an atom, 0 otherwise
};

struct StructuralDiagnostic {
  std::int32_t level = 0;
  std::string code;
  std::string message;
};

// A tree of occurrences laid over the token positions 0..N-1 of one stream.
// Builders add definitions and occurrences through the adders (which keep
// ids dense, give every non-root occurrence its parent edge and keep the
// per-definition counts), append one coverage row right after each
// occurrence, and validate before handing the graph out.
struct StructuralOccurrenceGraph {
  std::vector<StructuralNodeDef> node_defs;
  std::vector<StructuralNodeOccurrence> occurrences;
  std::vector<StructuralEdge> edges;
  std::vector<StructuralCoverageRow> coverage_rows;
  std::vector<StructuralDiagnostic> diagnostics;
  std::vector<std::uint32_t> occurrence_counts;  // per definition

  // Throws std::overflow_error "typed id space exhausted" at 2^32 - 1 definitions.
  StructuralNodeDefId add_node_def(StructuralNodeKind kind, std::string label, std::string category, SymbolId symbol,
                                   std::uint32_t repeat_count, std::int32_t depth, std::int32_t repeat_depth,
                                   std::string origin);
  StructuralNodeDefId add_atom_def(std::string label, std::string category, SymbolId symbol, std::int32_t depth,
                                   std::int32_t repeat_depth, std::string origin);
  // Also adds the parent edge when `parent` is valid (the parent itself is
  // checked by validate). Throws std::invalid_argument "occurrence references
  // bad node def" and std::overflow_error "typed id space exhausted".
  StructuralNodeOccurrenceId add_occurrence(StructuralNodeDefId node_def, StructuralNodeOccurrenceId parent,
                                            std::uint32_t local_order, std::uint32_t token_begin,
                                            std::uint32_t token_end, std::uint32_t iteration);
  // add_occurrence followed by the occurrence's coverage row.
  StructuralNodeOccurrenceId add_covered_occurrence(StructuralNodeDefId node_def, StructuralNodeOccurrenceId parent,
                                                    std::uint32_t local_order, std::uint32_t token_begin,
                                                    std::uint32_t token_end, std::uint32_t iteration);

  // std::out_of_range "StructuralNodeDefId out of range" /
  // "StructuralNodeOccurrenceId out of range".
  const StructuralNodeDef& node_def(StructuralNodeDefId id) const;
  const StructuralNodeOccurrence& occurrence(StructuralNodeOccurrenceId id) const;
  // The cached count, or a count over the occurrences for an id the cache
  // does not hold.
  std::uint64_t occurrence_count(StructuralNodeDefId id) const;

  // Checks that the graph is one well-formed tree laid exactly over
  // `token_count` tokens; throws std::invalid_argument (std::out_of_range
  // for a bad occurrence id) naming the first broken invariant.
  void validate(std::uint32_t token_count) const;
};

// "N" and id + 1, widened to at least three digits: N001, ..., N999, N1000.
std::string node_def_key_text(StructuralNodeDefId id);

// The first token of a stream that carries each symbol, found once so that
// labelling atoms by symbol stays linear.
class FirstTokenOfSymbol {
 public:
  explicit FirstTokenOfSymbol(const std::vector<StructuralProjectionToken>& tokens);
  // Null when no token carries the symbol.
  const StructuralProjectionToken* find(SymbolId symbol) const;

 private:
  const std::vector<StructuralProjectionToken>& tokens_;
  std::unordered_map<SymbolId, std::size_t> first_;
};

// An atom definition labelled from the first token carrying `symbol`;
// std::invalid_argument "grammar references a missing token symbol" when no
// token does.
StructuralNodeDefId add_atom_def_for_symbol(StructuralOccurrenceGraph& graph, const FirstTokenOfSymbol& tokens,
                                            SymbolId symbol, std::int32_t depth, std::int32_t repeat_depth,
                                            std::string origin);

}  // namespace quillmoth
