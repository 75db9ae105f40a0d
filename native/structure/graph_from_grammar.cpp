/*
 * Builds the structural occurrence graph from a finished grammar state. A root sequence spans all
 * tokens, and each final-sequence node of the grammar snapshot is laid below it through a grammar
 * template. When folding is on, adjacent equal symbols are merged into repeat occurrences. If the
 * state is not done, has no live nodes, or its snapshot lacks nodes or macros, the graph is
 * instead built from the tokens alone. In a partitioned state, partition-bounded macros get a
 * cached template with a named root, so all their nodes share one set of definitions.
 */
#include "structure/graph_from_grammar.hpp"

#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "grammar/grammar_snapshot.hpp"
#include "structure/grammar_templates.hpp"

namespace quillmoth {

namespace {

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// A node's span must be ordered and lie within the n tokens, because later code casts its bounds
// to 32 bits and subtracts them.
void check_node_span(const SnapshotNode& node, std::uint64_t token_count) {
  if (node.source_end < node.source_begin || node.source_end > token_count) {
    fail("grammar node source span is out of range");
  }
}

// Whether a final-sequence node of this macro becomes a node of its own under
// token partitions: every macro but a semantic unit and an LP run of one
// symbol.
bool is_partition_bounded(const GrammarMacroDef& macro) {
  // For example, a semantic macro gives false, LP [a, a] gives false, LP [a, b] gives true, LP []
  // gives true, and a macro of any other level gives true.
  if (macro.level == MacroLevel::semantic) return false;
  if (macro.level != MacroLevel::LP || macro.rhs.empty()) return true;
  for (const SymbolId symbol : macro.rhs) {
    if (symbol != macro.rhs.front()) return true;
  }
  return false;
}

}  // namespace

StructuralOccurrenceGraph build_occurrence_graph_from_grammar(const std::vector<StructuralProjectionToken>& tokens,
                                                              const GrammarState& state,
                                                              StructuralOccurrenceBuildConfig config) {
  check_structural_build_input(tokens, config);
  const std::uint32_t n = structural_token_count(tokens);
  const bool ready = state.stage == GrammarStage::done && state.live_node_count != 0;
  const bool partitioned = !state.segment_of_position->empty();
  bool fold = config.fold_runs;
  // A partitioned state that is not ready falls back with folding forced off. When it is ready,
  // folding also needs at least one macro definition.
  if (partitioned) {
    if (!ready) return build_occurrence_graph_from_tokens(tokens, {false, config.min_run_length});
    fold = config.fold_runs && !state.macro_defs->empty();
  } else if (!ready) {
    return build_occurrence_graph_from_tokens(tokens, {fold, config.min_run_length});
  }

  const GrammarSnapshot snapshot = build_grammar_snapshot(state);
  if (snapshot.nodes.empty() || snapshot.macro_defs->empty()) {
    return build_occurrence_graph_from_tokens(tokens, {fold, config.min_run_length});
  }
  GrammarExpansionContext context(tokens, snapshot);
  const bool snapshot_partitioned = !snapshot.segment_of_position->empty();

  StructuralOccurrenceGraph graph;
  const StructuralNodeDefId root_def =
      graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 0, 0, "grammar_state_root");
  // The root occurrence covers [0, n) with no parent at order 0, and its children are numbered
  // from 1.
  const StructuralNodeOccurrenceId root = graph.add_covered_occurrence(root_def, {}, 0, 0, n, 0);
  std::unordered_map<SymbolId, GrammarTemplate> partition_macros;

  const std::vector<SnapshotNode>& sequence = snapshot.nodes;
  std::uint32_t order = 1;
  std::size_t m = 0;
  while (m < sequence.size()) {
    const SnapshotNode& node = sequence[m];
    check_node_span(node, n);
    const SymbolId symbol = node.symbol;

    std::size_t run = 1;
    if (fold) {
      // A run grows while the next node has the same symbol, starts where the previous one ends,
      // and keeps the run inside one segment. The run stops at the first node that breaks any of
      // these.
      for (std::size_t j = m + 1; j < sequence.size(); ++j) {
        check_node_span(sequence[j], n);
        if (!snapshot.span_within_one_segment(m, j + 1) || sequence[j].symbol != symbol ||
            sequence[j - 1].source_end != sequence[j].source_begin) {
          break;
        }
        run += 1;
      }
    }

    if (fold && run >= config.min_run_length) {
      const std::uint64_t b = node.source_begin;
      const std::uint64_t e = sequence[m + run - 1].source_end;
      const std::uint64_t length = context.expanded_symbol_length(symbol);
      // Each copy must be exactly one expansion long. For example, a run of 3 over [4, 10) needs a
      // length of 2. Checking the quotient first keeps run * length within e - b.
      if (length == 0 || length > (e - b) / run || b + run * length != e) fail("grammar symbol run span length mismatch");
      const StructuralNodeDefId run_def =
          graph.add_node_def(StructuralNodeKind::repeat, repeat_label(run), "", SymbolId{},
                             static_cast<std::uint32_t>(run), 1, 1, "grammar_state_adjacent_symbol_run");
      const StructuralNodeOccurrenceId run_occurrence = graph.add_covered_occurrence(
          run_def, root, order, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), 0);
      // The body template is expanded once per run and laid run times with iterations 1 through
      // run. body_order continues across copies, so their occurrences are numbered consecutively.
      const GrammarTemplate body = expand_grammar_macros(context, graph, symbol, 2, 1);
      std::uint64_t cursor = b;
      std::uint32_t body_order = 1;
      for (std::uint32_t i = 1; i <= run; ++i) {
        body_order = match_grammar_template(graph, context, body, run_occurrence, body_order,
                                            static_cast<std::uint32_t>(cursor),
                                            static_cast<std::uint32_t>(cursor + length), i);
        cursor += length;
      }
      // However many copies it has, a folded run takes one sibling position under the root.
      order += 1;
      m += run;
      continue;
    }

    // A single node is laid only over a span as long as its expansion, which
    // is checked before expanding so that a bad grammar never builds a
    // template larger than its span.
    if (context.expanded_symbol_length(symbol) != node.source_end - node.source_begin) {
      fail("grammar template span length mismatch");
    }
    const GrammarMacroDef* macro = context.macro(symbol);
    GrammarTemplate own_template;
    const GrammarTemplate* grammar_template = &own_template;
    // A partition-bounded macro's template always has a transparent root. That root is replaced by
    // a "Macro" sequence definition at depth 1, so the node appears on its own in the graph. The
    // template is then cached, so every node of the symbol reuses the same definitions.
    if (macro != nullptr && snapshot_partitioned && is_partition_bounded(*macro)) {
      auto cached = partition_macros.find(symbol);
      if (cached == partition_macros.end()) {
        GrammarTemplate made = expand_grammar_macros(context, graph, symbol, 2, 0);
        made.root().transparent = false;
        made.root().definition = graph.add_node_def(StructuralNodeKind::sequence, "Macro", "partition_macro", symbol,
                                                    0, 1, 0, "partition_bounded_macro");
        cached = partition_macros.emplace(symbol, std::move(made)).first;
      }
      grammar_template = &cached->second;
    } else {
      // Any other symbol gets a fresh template at depth 1 for each node, adding new definitions
      // every time.
      own_template = expand_grammar_macros(context, graph, symbol, 1, 0);
    }
    // A transparent root can lay several siblings, so the next order comes back from the match
    // rather than being order + 1.
    order = match_grammar_template(graph, context, *grammar_template, root, order,
                                   static_cast<std::uint32_t>(node.source_begin),
                                   static_cast<std::uint32_t>(node.source_end), 0);
    m += 1;
  }
  // The graph is validated against the token count only after every node has been laid.
  graph.validate(n);
  return graph;
}

}  // namespace quillmoth
