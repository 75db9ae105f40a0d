/*
 * Writes one device's markdown "Compact Grammar Summary" section. It folds the atom rows among the
 * selected report-tree nodes into operator families keyed by symbol and category, ranks the
 * families by self time, and prints a bounded table whose percentages are taken against a root
 * cost. When grammar recovery stats are present and available, it also prints state bullets and
 * tables of live grammar nodes and macro definitions. Otherwise it prints only an unavailable
 * state. The section ends with an SQL query for the full drill-down. write_compact_grammar_summary
 * is the only function outside the anonymous namespace and calls the helpers in a fixed order.
 */
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "loop_tree/loop_tree_markdown.hpp"

namespace quillmoth {

namespace {

// The atoms of one symbol and category, summed.
struct OperatorFamilyRow {
  std::string family;
  std::string category;
  // node_defs counts the selected atom rows folded into this family. occurrences sums their
  // occurrence_count.
  std::uint64_t node_defs = 0;
  std::uint64_t occurrences = 0;
  double self_us = 0;
  double aux_us = 0;
};

// Rows whose kind is not "atom" are skipped. Because the key is the (symbol, category) pair, one
// symbol seen under two categories yields two families. For example, atoms (add, math, self 3) and
// (add, math, self 2) become one family with node_defs 2 and self_us 5.
std::vector<OperatorFamilyRow> operator_families(const std::vector<const VizNodeRow*>& selected) {
  std::map<std::pair<std::string, std::string>, OperatorFamilyRow> by_key;
  for (const VizNodeRow* row : selected) {
    if (row->kind != "atom") continue;
    // operator[] creates a zeroed row the first time a key is seen. Later rows rewrite family and
    // category with the same values.
    OperatorFamilyRow& family = by_key[{row->symbol, row->category}];
    family.family = row->symbol;
    family.category = row->category;
    family.node_defs += 1;
    family.occurrences += row->occurrence_count;
    family.self_us += row->self_us;
    family.aux_us += row->aux_us;
  }
  std::vector<OperatorFamilyRow> families;
  families.reserve(by_key.size());
  // The families are moved out of the map, which is not read again.
  for (auto& [key, family] : by_key) families.push_back(std::move(family));
  // The map already orders by family, then category: only self time remains.
  std::stable_sort(families.begin(), families.end(),
                   [](const OperatorFamilyRow& a, const OperatorFamilyRow& b) { return a.self_us > b.self_us; });
  // std::stable_sort keeps the map's (family, category) order among equal self times, so ties
  // print in a fixed order.
  return families;
}

// What the root percentages are of: the largest sequence total, else the
// largest total of any row.
double root_cost(const std::vector<const VizNodeRow*>& selected) {
  // Starting from zero means negative totals never win. With seq totals 40 and 100 and an atom
  // total of 120, the root is 100.
  double root = 0;
  for (const VizNodeRow* row : selected) {
    if (row->kind == "seq") root = std::max(root, row->total_us);
  }
  // Zero means there is no seq row or no seq total above zero, so the largest total of any kind is
  // used instead.
  if (root != 0) return root;
  for (const VizNodeRow* row : selected) root = std::max(root, row->total_us);
  return root;
}

std::string root_percent(double self_us, double root) {
  // A zero root prints 0 rather than dividing by zero. With self 25 and root 200, the cell reads
  // 12.5 as formatted by format_report_number.
  return format_report_number(root == 0 ? 0.0 : 100.0 * self_us / root);
}

void write_bullet(std::ostream& out, std::string_view key, const std::string& value) {
  // The value goes between backticks as given; callers pass numbers or stop reasons, and neither
  // is escaped.
  out << "- " << key << ": `" << value << "`\n";
}

void write_grammar_state(std::ostream& out, const GrammarRecoveryStats* stats) {
  // A null pointer and an unavailable result both print `unavailable`. Only a non-null result with
  // a non-empty stop reason adds that reason.
  if (stats == nullptr || !stats->available) {
    out << "- compact_grammar_state: `unavailable`\n";
    if (stats != nullptr && !stats->stop_reason.empty()) {
      write_bullet(out, "compact_grammar_stop_reason", stats->stop_reason);
    }
    return;
  }
  out << "- compact_grammar_state: `available`\n";
  // In the available case the stop reason is always printed, even when it is empty.
  write_bullet(out, "compact_grammar_stop_reason", stats->stop_reason);
  write_bullet(out, "source_token_count", std::to_string(stats->source_token_count));
  write_bullet(out, "grammar_engine_steps", std::to_string(stats->grammar_engine_steps));
  write_bullet(out, "live_grammar_nodes", std::to_string(stats->live_nodes.size()));
  write_bullet(out, "macro_definitions", std::to_string(stats->macro_definitions.size()));
}

void write_family_table(std::ostream& out, const std::vector<OperatorFamilyRow>& families, double root,
                        std::uint64_t row_limit) {
  out << "\n### Operator families by exact leaf self cost\n\n"
      << "Leaf self costs are additive across this table. Inclusive macro spans below are nested and are not "
         "additive.\n\n"
      << "| Family | Category | Node defs | Occurrences | Self us | Root % | Aux us |\n"
      << "| --- | --- | ---: | ---: | ---: | ---: | ---: |\n";
  // With a row_limit of 0 no family row is shown, and every family falls into the summary row.
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(families.size(), row_limit));
  // This writes the five numeric cells after the caller has written the first two. It is shared by
  // the family rows and the summary row so both use the same formatting.
  const auto write_figures = [&](std::uint64_t node_defs, std::uint64_t occurrences, double self_us, double aux_us) {
    out << node_defs << " | " << occurrences << " | " << format_report_number(self_us) << " | "
        << root_percent(self_us, root) << "% | " << format_report_number(aux_us) << " |\n";
  };
  for (std::size_t i = 0; i < shown; ++i) {
    const OperatorFamilyRow& family = families[i];
    out << "| `" << escape_markdown_cell(family.family) << "` | `" << escape_markdown_cell(family.category) << "` | ";
    write_figures(family.node_defs, family.occurrences, family.self_us, family.aux_us);
  }
  // When nothing is hidden there is no summary row.
  if (families.size() <= shown) return;
  // rest starts from the member defaults (all zero), and its names stay empty because the row
  // prints its own label. For example, with 12 families and a limit of 10 the row reads "_other 2
  // families_" and sums the two lowest self times.
  OperatorFamilyRow rest;
  for (std::size_t i = shown; i < families.size(); ++i) {
    rest.node_defs += families[i].node_defs;
    rest.occurrences += families[i].occurrences;
    rest.self_us += families[i].self_us;
    rest.aux_us += families[i].aux_us;
  }
  out << "| _other " << families.size() - shown << " families_ |  | ";
  write_figures(rest.node_defs, rest.occurrences, rest.self_us, rest.aux_us);
}

// The first items of a right-hand side, escaped, with how many were left out.
std::string rhs_prefix(const std::vector<std::string>& rhs, std::uint64_t limit) {
  // With rhs [a, b, c, d] and a limit of 2 the result is "a b ... +2". With a limit of 0 and a
  // non-empty rhs it is " ... +N" with a leading blank, so the result is empty only when rhs is
  // empty.
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(rhs.size(), limit));
  std::string prefix;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i != 0) prefix += ' ';
    prefix += escape_markdown_cell(rhs[i]);
  }
  if (shown < rhs.size()) prefix += " ... +" + std::to_string(rhs.size() - shown);
  return prefix;
}

void write_grammar_sections(std::ostream& out, const GrammarRecoveryStats& stats, std::uint64_t rhs_limit) {
  out << "\n### Live grammar sequence\n\n"
      << "Each `G*` entry is one final live grammar node. Token spans are half-open; anchor ranges give the exact "
         "expanded evidence window.\n\n"
      << "| Live ID | Macro | Symbol | Token span | Anchor range | Span us |\n"
      << "| --- | --- | --- | ---: | ---: | ---: |\n";
  // Nodes print in stored order. The macro cell stays empty when has_macro_def is false. The span
  // is begin..end, half-open as the heading states.
  for (const CompactLiveNode& node : stats.live_nodes) {
    out << "| `G" << node.node_id << "` | ";
    if (node.has_macro_def) out << "`M" << node.macro_def_id << "`";
    out << " | `" << escape_markdown_cell(node.display_name) << "` | `" << node.source_begin << ".."
        << node.source_end << "` | `" << node.first_anchor << ".." << node.last_anchor << "` | "
        << format_report_number(node.span_us) << " |\n";
  }
  out << "\n### Macro definitions\n\n"
      << "`Occurrences` counts exact grammar-node realizations. `Inclusive span us` includes nested bodies and gaps, "
         "so rows must not be summed. The anchor range is the coverage envelope; use the live sequence or expanded "
         "tree for exact positions.\n\n"
      << "| Macro | Level | Label / RHS prefix | Occurrences | Replacements | Gain | Inclusive span us | Anchor "
         "envelope |\n"
      << "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: |\n";
  for (const CompactMacroDefinition& macro : stats.macro_definitions) {
    out << "| `M" << macro.macro_def_id << "` | `" << escape_markdown_cell(macro.level) << "` | `"
        << escape_markdown_cell(macro.display_name);
    const std::string prefix = rhs_prefix(macro.rhs_names, rhs_limit);
    // The " := " part is left out only when the right-hand side is empty.
    if (!prefix.empty()) out << " := " << prefix;
    out << "` | " << macro.occurrence_count << " | " << macro.replace_count << " | " << macro.gain << " | "
        << format_report_number(macro.inclusive_span_us) << " | `" << macro.first_anchor << ".." << macro.last_anchor
        << "` |\n";
  }
}

}  // namespace

// Every section is written to `out` in sequence: heading and note, two count bullets, grammar
// state, family table, the grammar tables (only when stats are available), and the SQL drill-down.
void write_compact_grammar_summary(std::ostream& out, const std::vector<const VizNodeRow*>& selected,
                                   const LoopTreeReportHeader& header, const GrammarRecoveryStats* stats,
                                   std::uint32_t device) {
  const std::vector<OperatorFamilyRow> families = operator_families(selected);
  out << "\n## Compact Grammar Summary\n\n"
      << "This is the bounded reading surface. Repeated atom realizations are aggregated below; the "
         "`native_report_tree` rows remain the authoritative positional drill-down. Infrastructure and profiler "
         "markers are retained observations, not causal explanations for an adjacent gap.\n\n";
  // This counts every selected row, not only the atoms that feed the family table.
  write_bullet(out, "expanded_node_def_count", std::to_string(selected.size()));
  write_bullet(out, "operator_family_count", std::to_string(families.size()));
  write_grammar_state(out, stats);
  // The root is found over all selected rows, including the sequences that the families exclude.
  write_family_table(out, families, root_cost(selected), header.family_row_limit);
  // stats is dereferenced only after both the null check and the availability check pass.
  if (stats != nullptr && stats->available) write_grammar_sections(out, *stats, header.rhs_prefix_limit);
  out << "\n### Expanded evidence drill-down\n\n"
      << "The queryable database keeps every expanded position. For this device, start with:\n\n"
      << "```sql\n"
      << "SELECT node_id, local_node_id, path, kind, symbol, category,\n"
      << "       occurrence_count, self_us, total_us\n"
      << "FROM quillmoth_viz_node\n"
      << "WHERE view_name = 'native_report_tree' AND device_id = " << device << "\n"
      << "ORDER BY self_us DESC, total_us DESC;\n"
      << "```\n";
}

}  // namespace quillmoth
