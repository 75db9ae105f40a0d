#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "grammar/grammar_snapshot.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// One node of a grammar template: which definition its occurrences get, how
// many tokens it covers, and its parts. A transparent node is no node of the
// graph: its parts are laid directly below the parent it is laid under.
struct GrammarTemplateNode {
  StructuralNodeDefId definition;  // absent while transparent
  SymbolId symbol;                 // the token symbol an atom must match; absent otherwise
  std::uint64_t length = 0;        // tokens covered
  bool transparent = false;
  std::uint32_t first_child = 0;  // into GrammarTemplate::child_nodes
  std::uint32_t child_count = 0;
};

// The subtree one grammar symbol stands for, made once and laid over any
// number of spans so that all its occurrences share its definitions. Nodes
// are held flat (node 0 is the root, every node's parts a contiguous range
// of child_nodes), so nesting as deep as a grammar's macros goes costs no
// call depth to build, copy, lay or free.
struct GrammarTemplate {
  std::vector<GrammarTemplateNode> nodes;
  std::vector<std::uint32_t> child_nodes;

  GrammarTemplateNode& root() { return nodes.front(); }
  const GrammarTemplateNode& root() const { return nodes.front(); }
  const GrammarTemplateNode& child(const GrammarTemplateNode& node, std::uint32_t index) const {
    return nodes[child_nodes[node.first_child + index]];
  }
};

// What expanding a grammar reads: the stream's tokens, the snapshot and its
// macro definitions by symbol, with every symbol's expanded length kept once
// computed (lengths never change within one grammar).
class GrammarExpansionContext {
 public:
  // Throws std::invalid_argument "grammar macro has invalid symbol" or
  // "duplicate grammar macro symbol".
  GrammarExpansionContext(const std::vector<StructuralProjectionToken>& tokens, const GrammarSnapshot& snapshot);

  const std::vector<StructuralProjectionToken>& tokens() const { return tokens_; }
  const FirstTokenOfSymbol& first_token() const { return first_token_; }
  const GrammarSnapshot& snapshot() const { return snapshot_; }
  // The macro of a symbol; null for a terminal (a token symbol).
  const GrammarMacroDef* macro(SymbolId symbol) const;

  // The number of tokens the symbol stands for: 1 for a terminal, the sum
  // over the body for a macro (0 for an empty body), saturating at the
  // largest 64-bit value. Throws std::invalid_argument "grammar macro
  // expansion cycle" for a macro that reaches itself.
  std::uint64_t expanded_symbol_length(SymbolId symbol);

 private:
  const std::vector<StructuralProjectionToken>& tokens_;
  FirstTokenOfSymbol first_token_;
  const GrammarSnapshot& snapshot_;
  std::unordered_map<SymbolId, const GrammarMacroDef*> macros_;
  std::unordered_map<SymbolId, std::uint64_t> lengths_;
};

// The template of a symbol whose node lies at `depth` with `repeat_depth`
// enclosing repeats, adding its definitions to the graph: an atom for a
// terminal; a semantic unit (its runs of equal body symbols as repeats) for a
// semantic macro; a repeat for an LP macro of one repeated symbol; a
// transparent node over its body for any other macro.
GrammarTemplate expand_grammar_macros(GrammarExpansionContext& context, StructuralOccurrenceGraph& graph,
                                      SymbolId symbol, std::int32_t depth, std::int32_t repeat_depth);

// Lays the template over the tokens [begin, end) below `parent` at
// `local_order`, adding an occurrence with its coverage row per
// non-transparent node and checking every atom against its token; returns
// the local order of the next sibling. Throws std::invalid_argument when the
// template does not fit the span or the tokens.
std::uint32_t match_grammar_template(StructuralOccurrenceGraph& graph, const GrammarExpansionContext& context,
                                     const GrammarTemplate& grammar_template, StructuralNodeOccurrenceId parent,
                                     std::uint32_t local_order, std::uint32_t begin, std::uint32_t end,
                                     std::uint32_t iteration);

}  // namespace quillmoth
