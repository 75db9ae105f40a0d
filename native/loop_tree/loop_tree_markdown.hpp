#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "loop_tree/grammar_recovery.hpp"
#include "loop_tree/loop_tree_report_header.hpp"
#include "loop_tree/loop_tree_rows.hpp"

namespace quillmoth {

// One line of the Expanded Root table: a node row at its depth in the walk.
struct ExpandedTreeRow {
  const VizNodeRow* node = nullptr;
  std::int32_t depth = 0;
};

// Writes the "# Loop Tree (v2)" Markdown report of one input and device:
// the header bullets, the ACLGraph reconstruction summary when the profile
// has replay regions, then the compact grammar summary, the expanded root
// tree, or both, as the header's view asks. `stats` is the shown device's
// grammar summary, or null. Throws std::runtime_error "no native_report_tree
// rows to render", before writing anything, when no row is selected.
void write_loop_tree_markdown(std::ostream& out, const LoopTreeRows& rows, const LoopTreeReportHeader& header,
                              const GrammarRecoveryStats* stats);

// The rows of the Expanded Root table: the selected rows (in node order)
// walked from their roots along the accepted edges, a node listed under each
// of its parents, an edge back into the current path not followed, rows the
// walk never reaches listed after it at their own depths.
std::vector<ExpandedTreeRow> build_expanded_tree_rows(const LoopTreeRows& rows,
                                                      const std::vector<const VizNodeRow*>& selected,
                                                      std::uint32_t db_idx, bool device_filter, std::uint32_t device);

// Node order: by the first decimal number in local_node_id (none, or one
// above 4294967295, counts as 4294967295), then by the local_node_id bytes.
bool report_node_less(const VizNodeRow& a, const VizNodeRow& b);

// A measured number as the report shows it: whole beyond +-1000, "0.00" for
// zero, else two decimals without trailing zeros ("12.5", "3", "0").
std::string format_report_number(double value);

// A text made safe for a table cell or a backticked value: "|" becomes
// "\|", line feeds and carriage returns blanks, backticks apostrophes, and
// each byte of malformed UTF-8 the replacement character U+FFFD.
std::string escape_markdown_cell(std::string_view text);

// The "## Compact Grammar Summary" section: operator families by exact leaf
// self cost, the device's final grammar when it is usable, and the query
// that drills into the queryable database.
void write_compact_grammar_summary(std::ostream& out, const std::vector<const VizNodeRow*>& selected,
                                   const LoopTreeReportHeader& header, const GrammarRecoveryStats* stats,
                                   std::uint32_t device);

}  // namespace quillmoth
