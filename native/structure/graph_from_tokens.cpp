/*
 * Builds the flat occurrence graph of a token stream and supplies the input check, token count and
 * repeat label used by the other graph builders. The builder checks its input, sizes the graph's
 * lists with reserve_flat_graph and adds a root spanning every token. It then scans maximal runs
 * of fold-equal tokens. A long enough run becomes a repeat over one shared body atom; otherwise
 * each token becomes its own atom definition. reserve_flat_graph must split runs exactly as the
 * build loop does, or its reservation will not match.
 */
#include "structure/graph_from_tokens.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace quillmoth {

namespace {

// Tokens fold together only when the symbol, both texts and the anchor kind all agree. The same
// symbol with different text stays separate.
bool fold_equal(const StructuralProjectionToken& a, const StructuralProjectionToken& b) {
  return a.symbol == b.symbol && a.symbol_text == b.symbol_text && a.anchor_kind_text == b.anchor_kind_text &&
         a.anchor_kind == b.anchor_kind;
}

// Sizes the graph's lists once for the flat graph of `tokens`: a folded run
// of r tokens takes two definitions and r + 1 occurrences, any other token
// one of each, and the root one more.
void reserve_flat_graph(StructuralOccurrenceGraph& graph, const std::vector<StructuralProjectionToken>& tokens,
                        StructuralOccurrenceBuildConfig config) {
  std::size_t defs = 1;
  std::size_t occurrences = 1;
  for (std::size_t i = 0; i < tokens.size();) {
    std::size_t k = i + 1;
    while (k < tokens.size() && fold_equal(tokens[k], tokens[i])) ++k;
    const std::size_t run = k - i;
    if (config.fold_runs && run >= config.min_run_length) {
      defs += 2;
      occurrences += run + 1;
    } else {
      defs += run;
      occurrences += run;
    }
    i = k;
  }
  graph.node_defs.reserve(defs);
  graph.occurrence_counts.reserve(defs);
  graph.occurrences.reserve(occurrences);
  graph.coverage_rows.reserve(occurrences);
  // Each occurrence except the root has one edge to its parent. occurrences starts at 1, so
  // subtracting one never wraps.
  graph.edges.reserve(occurrences - 1);
}

}  // namespace

void check_structural_build_input(const std::vector<StructuralProjectionToken>& tokens,
                                  const StructuralOccurrenceBuildConfig& config) {
  if (config.min_run_length == 0) throw std::invalid_argument("StructuralOccurrenceBuildConfig min_run_length is zero");
  for (const StructuralProjectionToken& token : tokens) {
    if (token.anchor_kind == AnchorKind::graph_launch_activity) {
      throw std::invalid_argument("graph launch/activity metadata cannot become a structural anchor");
    }
  }
}

std::string repeat_label(std::uint64_t count) { return "Rep x" + std::to_string(count); }

std::uint32_t structural_token_count(const std::vector<StructuralProjectionToken>& tokens) {
  if (tokens.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("structural token stream is too long");
  }
  return static_cast<std::uint32_t>(tokens.size());
}

StructuralOccurrenceGraph build_occurrence_graph_from_tokens(const std::vector<StructuralProjectionToken>& tokens,
                                                             StructuralOccurrenceBuildConfig config) {
  check_structural_build_input(tokens, config);
  // n is taken before any node is added, so a stream too long for 32-bit spans throws before the
  // graph is touched.
  const std::uint32_t n = structural_token_count(tokens);
  StructuralOccurrenceGraph graph;
  reserve_flat_graph(graph, tokens, config);
  const StructuralNodeDefId root_def =
      graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 0, 0, "root");
  // An empty stream still gets a root covering [0, 0) with no children.
  const StructuralNodeOccurrenceId root = graph.add_covered_occurrence(root_def, {}, 0, 0, n, 0);

  std::uint32_t child_order = 1;
  std::uint32_t i = 0;
  // Example: tokens a a a b with fold_runs and min_run_length 2 give a Rep x3 child at order 1,
  // then b at order 2. With min_run_length 4 they give four separate atoms at orders 1 to 4.
  while (i < n) {
    std::uint32_t k = i + 1;
    while (k < n && fold_equal(tokens[k], tokens[i])) ++k;
    const std::uint32_t run = k - i;
    if (config.fold_runs && run >= config.min_run_length) {
      const StructuralNodeDefId run_def = graph.add_node_def(StructuralNodeKind::repeat, repeat_label(run), "",
                                                             SymbolId{}, run, 1, 1, "adjacent_same_symbol_run");
      const StructuralNodeOccurrenceId run_occurrence = graph.add_covered_occurrence(run_def, root, child_order, i, k, 0);
      // Every token in the run is fold-equal to the first, so the first stands for each
      // iteration's shared body atom one level deeper.
      const StructuralProjectionToken& first = tokens[i];
      const StructuralNodeDefId body =
          graph.add_atom_def(std::string(first.symbol_text), std::string(first.anchor_kind_text), first.symbol, 2, 1,
                              "repeat_body_atom");
      // Iteration j covers token i + j - 1; both its order and its final argument count from 1.
      for (std::uint32_t j = 1; j <= run; ++j) graph.add_covered_occurrence(body, run_occurrence, j, i + j - 1, i + j, j);
      child_order += 1;
    } else {
      for (std::uint32_t t = i; t < k; ++t) {
        const StructuralNodeDefId atom =
            graph.add_atom_def(std::string(tokens[t].symbol_text), std::string(tokens[t].anchor_kind_text),
                               tokens[t].symbol, 1, 0, "atom");
        graph.add_covered_occurrence(atom, root, child_order, t, t + 1, 0);
        child_order += 1;
      }
    }
    i = k;
  }
  graph.validate(n);
  return graph;
}

}  // namespace quillmoth
