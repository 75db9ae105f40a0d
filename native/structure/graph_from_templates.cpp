/*
 * Builds a structural occurrence graph from an explicit macro grammar laid over a token stream. An
 * inexact tiling returns a graph that holds only a diagnostic. Otherwise the builder walks the
 * final sequence with a token cursor and checks each terminal and each macro expansion against the
 * tokens before placing nodes. Consecutive references to one loop macro become a repeat whose
 * iterations share one body definition and its atom definitions; other references are inlined as
 * separate root atoms. Any mismatch, unknown macro or leftover token throws std::invalid_argument
 * through fail.
 */
#include "structure/graph_from_templates.hpp"

#include <stdexcept>
#include <unordered_map>

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// An empty code comes from the status: 2 gives the gap code, 3 the overlap code, and anything else
// the ambiguous code. The caller only passes 2 to 4, so the fallback means 4. The one diagnostic
// has severity 2 and the graph has no nodes.
StructuralOccurrenceGraph inexact_tiling_graph(const GraphReplayTilingStatus& tiling) {
  std::string code = tiling.code;
  if (code.empty()) {
    code = tiling.status == 2   ? "graph_replay_tiling_gap"
           : tiling.status == 3 ? "graph_replay_tiling_overlap"
                                : "graph_replay_tiling_ambiguous";
  }
  StructuralOccurrenceGraph graph;
  graph.diagnostics.push_back(
      {2, std::move(code), "graph replay tiling is not exact; structural occurrence graph was not materialized"});
  return graph;
}

// Pointers refer into grammar.macros, so they stay valid only while grammar lives unchanged. Empty
// names, empty bodies and repeated names throw, so every later lookup finds exactly one nonempty
// body.
std::unordered_map<std::string, const NamedMacro*> index_macros(const MacroTemplateGrammar& grammar) {
  std::unordered_map<std::string, const NamedMacro*> macros;
  for (const NamedMacro& macro : grammar.macros) {
    if (macro.name.empty()) fail("macro name is empty");
    if (macro.body.empty()) fail("macro body is empty");
    if (!macros.emplace(macro.name, &macro).second) fail("duplicate macro name");
  }
  return macros;
}

}  // namespace

void check_macro_expansion_tokens(const std::vector<StructuralProjectionToken>& tokens, std::uint64_t position,
                                  const std::vector<SymbolId>& body) {
  // Position is compared first and the body is then compared against size minus position, so
  // position plus body size is never computed and cannot wrap.
  if (position > tokens.size() || body.size() > tokens.size() - position) {
    fail("grammar expansion exceeds token sequence");
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != tokens[position + i].symbol) fail("grammar expansion does not match tokens");
  }
}

StructuralOccurrenceGraph build_occurrence_graph_from_templates(const std::vector<StructuralProjectionToken>& tokens,
                                                                const MacroTemplateGrammar& grammar,
                                                                const GraphReplayTilingStatus& tiling,
                                                                StructuralOccurrenceBuildConfig config) {
  // An inexact tiling returns before any token or grammar check, so such input never throws here.
  if (tiling.status >= 2 && tiling.status <= 4) return inexact_tiling_graph(tiling);
  for (const StructuralProjectionToken& token : tokens) {
    if (token.anchor_kind == AnchorKind::graph_launch_activity) {
      fail("graph launch/activity metadata cannot become a structural anchor");
    }
  }
  // With no final sequence the flat token graph is returned, and that builder runs
  // check_structural_build_input.
  if (grammar.final_sequence.empty()) return build_occurrence_graph_from_tokens(tokens, config);
  const std::unordered_map<std::string, const NamedMacro*> macros = index_macros(grammar);
  const std::uint32_t n = structural_token_count(tokens);
  const FirstTokenOfSymbol first_token(tokens);

  StructuralOccurrenceGraph graph;
  const StructuralNodeDefId root_def =
      graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 0, 0, "root");
  const StructuralNodeOccurrenceId root = graph.add_covered_occurrence(root_def, {}, 0, 0, n, 0);
  const auto add_root_atom = [&](std::uint32_t position, const char* origin, std::uint32_t order) {
    const StructuralProjectionToken& token = tokens[position];
    const StructuralNodeDefId atom = graph.add_atom_def(std::string(token.symbol_text), std::string(token.anchor_kind_text), token.symbol, 1, 0, origin);
    graph.add_covered_occurrence(atom, root, order, position, position + 1, 0);
  };

  // p is the next token to cover, k the next child order under the root, x the next final-sequence
  // entry; p must equal n at the end.
  std::uint32_t p = 0;
  std::uint32_t k = 1;
  std::size_t x = 0;
  const std::vector<FinalSequenceEntry>& sequence = grammar.final_sequence;
  while (x < sequence.size()) {
    const FinalSequenceEntry& entry = sequence[x];
    if (entry.kind == 0) {
      check_macro_expansion_tokens(tokens, p, {entry.symbol});
      add_root_atom(p, "grammar_symbol", k);
      p += 1;
      k += 1;
      x += 1;
      continue;
    }
    // A reference that may not fold would need atoms for its whole body
    // while only one is placed; such grammars are refused rather than laid
    // over the wrong tokens.
    if (entry.kind != 1) fail("final sequence entry kind must be 0 or 1");
    const auto found = macros.find(entry.macro_name);
    if (found == macros.end()) fail("final sequence references unknown macro");
    const NamedMacro& macro = *found->second;
    const std::vector<SymbolId>& body = macro.body;
    const auto length = static_cast<std::uint32_t>(body.size());
    // g counts consecutive references to this same macro name, starting at 1 for the entry itself.
    // Offsets are computed in 64 bits so that p + j * length cannot wrap before the bounds check.
    std::size_t g = 1;
    while (x + g < sequence.size() && sequence[x + g].kind == 1 && sequence[x + g].macro_name == entry.macro_name) ++g;
    for (std::size_t j = 0; j < g; ++j) check_macro_expansion_tokens(tokens, p + j * std::uint64_t{length}, body);

    // Example: loop macro M with body [x, y], entries M M M and min_run_length 2 give g = 3. The
    // result is one Rep x3 node at order k covering six tokens, three body occurrences with orders
    // 1 to 3, and two shared atom definitions. p then advances by 6 and k by 1.
    if (macro.kind == 1 && g >= config.min_run_length) {
      const auto count = static_cast<std::uint32_t>(g);
      const StructuralNodeDefId run_def = graph.add_node_def(StructuralNodeKind::repeat, repeat_label(count), "",
                                                             SymbolId{}, count, 1, 1, "macro_run");
      const StructuralNodeOccurrenceId run =
          graph.add_covered_occurrence(run_def, root, k, p, p + count * length, 0);
      const StructuralNodeDefId body_def =
          graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 2, 1, "macro_body");
      std::vector<StructuralNodeDefId> atoms;
      atoms.reserve(body.size());
      for (const SymbolId symbol : body) {
        atoms.push_back(add_atom_def_for_symbol(graph, first_token, symbol, 3, 1, "macro_body_atom"));
      }
      for (std::uint32_t i = 1; i <= count; ++i) {
        const StructuralNodeOccurrenceId body_occurrence = graph.add_covered_occurrence(body_def, run, i, p, p + length, i);
        for (std::uint32_t b = 0; b < length; ++b) {
          graph.add_covered_occurrence(atoms[b], body_occurrence, b + 1, p, p + 1, i);
          p += 1;
        }
      }
      k += 1;
    } else {
      // Non-loop macros and loop runs shorter than min_run_length are inlined. g copies of a body
      // of length L give g * L root atoms, each with its own definition and child order.
      if (g == 1) {
        graph.diagnostics.push_back(
            {1, "macro_inlined_single_visible_reference", "macro was inlined because it has one visible reference"});
      }
      for (std::size_t i = 0; i < g * length; ++i) {
        add_root_atom(p, "inlined_macro_atom", k);
        p += 1;
        k += 1;
      }
    }
    x += g;
  }
  // A final sequence that spells only a prefix of the stream leaves tokens uncovered and throws.
  if (p != n) fail("grammar expansion did not consume all tokens");
  graph.validate(n);
  return graph;
}

StructuralOccurrenceGraph build_occurrence_graph_from_templates(const std::vector<StructuralProjectionToken>& tokens,
                                                                const MacroTemplateGrammar& grammar,
                                                                StructuralOccurrenceBuildConfig config) {
  // A default tiling status has status 0, which counts as exact.
  return build_occurrence_graph_from_templates(tokens, grammar, {}, config);
}

}  // namespace quillmoth
