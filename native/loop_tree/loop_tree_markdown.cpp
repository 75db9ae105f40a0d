/*
 * Renders the Markdown loop-tree report from the rows of the native_report_tree view.
 * write_loop_tree_markdown picks a device, selects that device's node rows, and orders them with
 * report_node_less. It then writes the header bullets, the ACLGraph section, the compact grammar
 * summary, and the Expanded Root, as the view asks. build_expanded_tree_rows turns the view's
 * edges into a depth-first listing with depths. The text helpers escape, cut and pad profile
 * strings so that every cell keeps valid UTF-8 and a fixed byte width. Selected rows are pointers
 * into `rows`, which must outlive them and the expanded rows.
 */
#include "loop_tree/loop_tree_markdown.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "model/json_text.hpp"

namespace quillmoth {

namespace {

constexpr std::string_view kReportView = "native_report_tree";
// Both column widths count bytes, not characters, so a row with multi-byte names shows fewer
// characters in the same width.
constexpr std::size_t kTreeWidth = 48;
constexpr std::size_t kCategoryWidth = 14;

// Invalid UTF-8 in a profile's names becomes U+FFFD in cells and in the
// Expanded Root, and long names are cut at a character boundary, so that
// the report is always valid UTF-8.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Profile texts as they may stand inside the Expanded Root's code fence:
// well-formed UTF-8, on one line. Each byte that starts no valid sequence
// becomes U+FFFD rather than passing through, so that the report is always
// valid UTF-8 whatever bytes the profiler stored in a name.
std::string fence_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The callback handles only line feeds and carriage returns, turning each into one blank, so
  // each table row stays on one line of the fence.
  append_utf8_replacing_invalid(out, text, kReplacementCharacter, [](std::string& escaped, char byte) {
    if (byte != '\n' && byte != '\r') return false;
    escaped += ' ';
    return true;
  });
  return out;
}

// The text cut to `width` bytes, a longer one to its first width - 3 bytes
// (backed off to a character boundary, so that no multi-byte character is
// split and the report stays valid UTF-8) and "...", padded with blanks to
// `width` bytes.
std::string fit_column(std::string text, std::size_t width) {
  if (text.size() > width) {
    // Needs width >= 3; the callers pass 48 and 14. Example: a 60-byte ASCII name at width 48
    // keeps 45 bytes plus "...", which is 48 bytes. If byte 45 is a UTF-8 continuation byte, cut
    // moves back to the lead byte of that character.
    std::size_t cut = width - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  // Padding after the cut restores exactly `width` bytes when the cut backed off a character
  // boundary.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  // Right-aligns the text; a longer text is kept whole and pushes the later columns right.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Reads the first run of digits, so "n12a7" gives 12 and "root" gives kNone.
std::uint32_t node_number(std::string_view local_node_id) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint32_t>::max();
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto first = std::find_if(local_node_id.begin(), local_node_id.end(), digit);
  if (first == local_node_id.end()) return kNone;
  std::uint64_t value = 0;
  for (auto it = first; it != local_node_id.end() && digit(*it); ++it) {
    value = value * 10 + static_cast<std::uint64_t>(*it - '0');
    // The check after each digit keeps value no greater than 4294967295 before the next multiply,
    // so the uint64 never overflows. A longer number sorts with the numberless ids.
    if (value > kNone) return kNone;
  }
  return static_cast<std::uint32_t>(value);
}

// The "db" bullet: the label, else the input's last path component, else
// "native".
std::string db_display_name(const LoopTreeReportHeader& header) {
  if (!header.db_label.empty()) return header.db_label;
  const std::string& source = header.source_db;
  // Both slash kinds count as separators. A source ending in a separator, or an empty one, gives
  // "native".
  const std::size_t separator = source.find_last_of("/\\");
  const std::string name = separator == std::string::npos ? source : source.substr(separator + 1);
  return name.empty() ? "native" : name;
}

struct DeviceChoice {
  std::uint32_t device = 0;
  // With filter false, rows of every device of this db_idx are rendered together.
  bool filter = false;
};

// The header's device wins. Otherwise the smallest device id in this view's rows is chosen, and
// filtering is on only when it is the only one. Example: devices {3, 5} give device 3 with filter
// off, so both devices' rows render and the device_id bullet is empty.
DeviceChoice choose_device(const LoopTreeRows& rows, const LoopTreeReportHeader& header) {
  if (header.has_device) return {header.device_id, true};
  std::set<std::uint32_t> devices;
  for (const VizNodeRow& row : rows.nodes) {
    if (row.view_name == kReportView && row.db_idx == header.db_idx) {
      devices.insert(static_cast<std::uint32_t>(row.device_id));
    }
  }
  return {devices.empty() ? 0 : *devices.begin(), devices.size() == 1};
}

std::vector<const VizNodeRow*> select_rows(const LoopTreeRows& rows, std::uint32_t db_idx, const DeviceChoice& choice) {
  std::vector<const VizNodeRow*> selected;
  for (const VizNodeRow& row : rows.nodes) {
    if (row.view_name != kReportView || row.db_idx != db_idx) continue;
    if (choice.filter && static_cast<std::uint32_t>(row.device_id) != choice.device) continue;
    selected.push_back(&row);
  }
  // report_node_less ties only on identical local_node_id, and the stable sort keeps those rows in
  // input order.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const VizNodeRow* a, const VizNodeRow* b) { return report_node_less(*a, *b); });
  return selected;
}

void write_bullet(std::ostream& out, std::string_view key, std::string_view value) {
  // Profile texts reach this inside backticks only after escape_markdown_cell has turned their
  // backticks into apostrophes.
  out << "- " << key << ": `" << value << "`\n";
}

void write_header(std::ostream& out, const LoopTreeReportHeader& header, const DeviceChoice& choice) {
  out << "# Loop Tree (v2)\n\n";
  write_bullet(out, "db", escape_markdown_cell(db_display_name(header)));
  write_bullet(out, "source_db", escape_markdown_cell(header.source_db));
  write_bullet(out, "device_id", choice.filter ? std::to_string(choice.device) : "");
  write_bullet(out, "stream_scope", "device_compute_sequence");
  write_bullet(out, "db_idx", std::to_string(static_cast<std::uint32_t>(header.db_idx)));
  write_bullet(out, "global_rank", "native");
  write_bullet(out, "report_view", kReportView);
  write_bullet(out, "human_view", loop_tree_human_view_name(header.human_view));
  write_bullet(out, "renderer", "native_loop_tree_markdown_v1");
  write_bullet(out, "source_kind", escape_markdown_cell(header.source_kind));
  write_bullet(out, "input_format", escape_markdown_cell(header.input_format));
  write_bullet(out, "input_evidence_contract", escape_markdown_cell(header.input_evidence_contract));
  write_bullet(out, "input_scope", escape_markdown_cell(header.input_scope));
  write_bullet(out, "input_evidence_state", escape_markdown_cell(header.input_evidence_state));
  write_bullet(out, "input_missing_components", escape_markdown_cell(header.input_missing_components));
  write_bullet(out, "trace_event_count", std::to_string(header.trace_event_count));
  write_bullet(out, "anchor_count", std::to_string(header.anchor_count));
}

void write_aclgraph_section(std::ostream& out, const LoopTreeReportHeader& header) {
  // The subtraction is clamped at zero so that a header with more exact units than units prints 0,
  // not a wrapped unsigned value.
  const std::uint64_t legacy = header.replay_unit_count > header.exact_replay_unit_count
                                   ? header.replay_unit_count - header.exact_replay_unit_count
                                   : 0;
  out << "\n## ACLGraph Reconstruction\n\n"
      << "- regions: `" << header.region_count << "` (`" << header.recognized_region_count << "` recognized, `"
      << header.unrecognized_region_count << "` unrecognized)\n"
      << "- replay_units: `" << header.replay_unit_count << "` (`" << header.exact_replay_unit_count << "` exact, `"
      << legacy << "` legacy)\n\n"
      << "| Status | Regions |\n| --- | ---: |\n";
  // The rows follow the header's order; build_loop_tree_report_header sorts them by status name.
  for (const auto& [status, count] : header.region_status_counts) {
    out << "| `" << escape_markdown_cell(status) << "` | " << count << " |\n";
  }
}

void write_expanded_root(std::ostream& out, const std::vector<ExpandedTreeRow>& lines) {
  out << "\n## Expanded Root\n\n```\n"
      << fit_column("tree", kTreeWidth) << "  " << fit_column("cat", kCategoryWidth)
      << "  |  occ   total_us    avg_us  avg_idle  avg_aux avg_self\n"
      << std::string(kTreeWidth, '-') << "  " << std::string(kCategoryWidth, '-')
      << "  | ---- ---------- --------- --------- -------- --------\n";
  for (const ExpandedTreeRow& line : lines) {
    const VizNodeRow& node = *line.node;
    // Two blanks per depth level; a negative depth is treated as 0.
    std::string tree(2 * static_cast<std::size_t>(std::max(line.depth, 0)), ' ');
    tree += node.local_node_id;
    if (!node.label.empty()) tree += " " + node.label;
    // aux and self are totals, so they are divided per occurrence here, and for a repeat node also
    // per repeat; a zero count divides by 1. Example: aux_us 120, 4 occurrences, repeat_count 3
    // prints 10. avg_total_us and avg_idle_us are printed as stored.
    double divisor = node.occurrence_count == 0 ? 1.0 : static_cast<double>(node.occurrence_count);
    if (node.kind == "repeat" && node.repeat_count != 0) divisor *= static_cast<double>(node.repeat_count);
    // fence_text runs before fit_column so that the cut and the padding measure the final bytes,
    // replacement characters included.
    out << fit_column(fence_text(tree), kTreeWidth) << "  " << fit_column(fence_text(node.category), kCategoryWidth)
        << "  | " << pad_left(std::to_string(node.occurrence_count), 4) << ' '
        << pad_left(format_report_number(node.total_us), 10) << ' '
        << pad_left(format_report_number(node.avg_total_us), 9) << ' '
        << pad_left(format_report_number(node.avg_idle_us), 9) << ' '
        << pad_left(format_report_number(node.aux_us / divisor), 8) << ' '
        << pad_left(format_report_number(node.self_us / divisor), 8) << '\n';
  }
  out << "```\n";
}

}  // namespace

// Example: "n2" sorts before "n10" because 2 < 10, although "n10" is smaller bytewise.
bool report_node_less(const VizNodeRow& a, const VizNodeRow& b) {
  const std::uint32_t x = node_number(a.local_node_id);
  const std::uint32_t y = node_number(b.local_node_id);
  if (x != y) return x < y;
  return a.local_node_id < b.local_node_id;
}

std::string format_report_number(double value) {
  // 400 bytes hold any double under "%.0f", whose largest output is about 310 characters.
  char text[400];
  // At ±1000 or beyond, decimals are dropped with rounding: 1234.56 prints "1235".
  if (value >= 1000.0 || value <= -1000.0) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Zero, including -0.0, keeps "0.00"; the trimming below would otherwise shorten it to "0".
  if (value == 0.0) return "0.00";
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string number = text;
  while (!number.empty() && number.back() == '0') number.pop_back();
  if (!number.empty() && number.back() == '.') number.pop_back();
  return number;
}

// Malformed bytes become U+FFFD here too, for the same reason as in
// fence_text: a cell of the report is always valid UTF-8.
std::string escape_markdown_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Pipes are escaped so they do not split the table cell. Backticks become apostrophes so they do
  // not close the backticked bullet values. Line breaks become blanks so the row stays on one
  // line.
  append_utf8_replacing_invalid(out, text, kReplacementCharacter, [](std::string& escaped, char byte) {
    switch (byte) {
      case '|': escaped += "\\|"; return true;
      case '\n':
      case '\r': escaped += ' '; return true;
      case '`': escaped += '\''; return true;
      default: return false;
    }
  });
  return out;
}

std::vector<ExpandedTreeRow> build_expanded_tree_rows(const LoopTreeRows& rows,
                                                      const std::vector<const VizNodeRow*>& selected,
                                                      std::uint32_t db_idx, bool device_filter, std::uint32_t device) {
  // Node keys: the position of the first selected row of each node id.
  std::unordered_map<std::string_view, std::size_t> key_of;
  key_of.reserve(selected.size());
  // emplace keeps the first position, so a repeated node_id shares the first row's key, children
  // and emitted flag.
  for (std::size_t i = 0; i < selected.size(); ++i) key_of.emplace(selected[i]->node_id, i);

  // edge_order is kept beside the child key so each parent's children can be ordered by it.
  struct Child {
    std::uint32_t edge_order;
    std::size_t key;
  };
  std::vector<std::vector<Child>> children(selected.size());
  std::vector<std::uint8_t> has_parent(selected.size(), 0);
  bool any_edge = false;
  for (const VizEdgeRow& edge : rows.edges) {
    // Edges are filtered like the rows. Edges whose parent or child is not among the selected rows
    // are dropped below.
    if (edge.view_name != kReportView || edge.db_idx != db_idx) continue;
    if (device_filter && static_cast<std::uint32_t>(edge.device_id) != device) continue;
    const auto parent = key_of.find(edge.parent_node_id);
    const auto child = key_of.find(edge.child_node_id);
    if (parent == key_of.end() || child == key_of.end()) continue;
    children[parent->second].push_back({static_cast<std::uint32_t>(edge.edge_order), child->second});
    has_parent[child->second] = 1;
    any_edge = true;
  }

  std::vector<ExpandedTreeRow> result;
  // With no accepted edge, the selected rows are listed in node order at their stored depths.
  if (!any_edge) {
    for (const VizNodeRow* row : selected) result.push_back({row, row->depth});
    return result;
  }
  for (std::vector<Child>& list : children) {
    // Children are ordered by edge_order; children with equal edge_order are ordered by node
    // order.
    std::stable_sort(list.begin(), list.end(), [&](const Child& a, const Child& b) {
      if (a.edge_order != b.edge_order) return a.edge_order < b.edge_order;
      return report_node_less(*selected[a.key], *selected[b.key]);
    });
  }

  std::vector<const VizNodeRow*> roots;
  for (const VizNodeRow* row : selected) {
    if (has_parent[key_of.at(row->node_id)] == 0) roots.push_back(row);
  }
  // When every node has a parent, as when all of them lie on cycles, the first row in node order
  // becomes the only root.
  if (roots.empty()) roots.push_back(selected.front());
  std::stable_sort(roots.begin(), roots.end(),
                   [](const VizNodeRow* a, const VizNodeRow* b) { return report_node_less(*a, *b); });

  // A depth-first walk on an explicit stack: the tree's depth is the
  // profile's to decide.
  std::vector<std::uint8_t> on_path(selected.size(), 0);
  std::vector<std::uint8_t> emitted(selected.size(), 0);
  struct Frame {
    std::size_t key;
    std::int32_t depth;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  const auto enter = [&](const VizNodeRow* row, std::size_t key, std::int32_t depth) {
    on_path[key] = 1;
    emitted[key] = 1;
    result.push_back({row, depth});
    stack.push_back({key, depth, 0});
  };
  const auto walk = [&](const VizNodeRow* start, std::int32_t depth) {
    const std::size_t start_key = key_of.at(start->node_id);
    if (on_path[start_key] != 0) return;
    enter(start, start_key, depth);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      // A finished node leaves the path, so a node that has a second parent is listed again under
      // that parent.
      if (frame.next_child == children[frame.key].size()) {
        on_path[frame.key] = 0;
        stack.pop_back();
        continue;
      }
      // The child key and its depth are read before enter, because enter's push can reallocate the
      // stack and leave `frame` dangling; the next pass takes stack.back() afresh.
      const std::size_t child = children[frame.key][frame.next_child++].key;
      const std::int32_t child_depth = frame.depth + 1;
      // A child already on the path would close a cycle, so it is skipped and the walk ends.
      if (on_path[child] == 0) enter(selected[child], child, child_depth);
    }
  };
  for (const VizNodeRow* root : roots) walk(root, 0);
  // Rows never reached from a root, such as a cycle hanging off no root, are walked from their own
  // stored depth.
  for (const VizNodeRow* row : selected) {
    if (emitted[key_of.at(row->node_id)] == 0) walk(row, row->depth);
  }
  return result;
}

void write_loop_tree_markdown(std::ostream& out, const LoopTreeRows& rows, const LoopTreeReportHeader& header,
                              const GrammarRecoveryStats* stats) {
  const DeviceChoice choice = choose_device(rows, header);
  const std::vector<const VizNodeRow*> selected = select_rows(rows, header.db_idx, choice);
  // The check comes before any output, so a failed call writes nothing.
  if (selected.empty()) throw std::runtime_error("no native_report_tree rows to render");

  write_header(out, header, choice);
  if (header.region_count != 0) write_aclgraph_section(out, header);
  const LoopTreeHumanView view = header.human_view;
  if (view == LoopTreeHumanView::compact_grammar || view == LoopTreeHumanView::compact_grammar_and_expanded_tree) {
    write_compact_grammar_summary(out, selected, header, stats, choice.device);
  }
  // The compact-only view stops here and has no Expanded Root.
  if (view == LoopTreeHumanView::compact_grammar) return;
  write_expanded_root(out, build_expanded_tree_rows(rows, selected, header.db_idx, choice.filter, choice.device));
}

}  // namespace quillmoth
