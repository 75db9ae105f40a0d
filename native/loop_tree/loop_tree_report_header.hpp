#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/native_ir.hpp"
#include "rules_config/analysis_options.hpp"

namespace quillmoth {

// Which sections the Markdown loop-tree report shows after its header.
enum class LoopTreeHumanView : std::uint32_t {
  compact_grammar = 0,
  expanded_tree = 1,
  compact_grammar_and_expanded_tree = 2,
};

// What the Markdown loop-tree report prints at its top.
struct LoopTreeReportHeader {
  std::string db_label;
  std::string source_kind = "native_ir";
  std::string input_format = "unknown";
  std::string source_db;
  std::string input_evidence_contract;
  std::string input_scope;
  std::string input_evidence_state;
  std::string input_missing_components;
  std::uint32_t db_idx = 0;
  bool has_device = false;
  std::uint32_t device_id = 0;
  std::uint64_t trace_event_count = 0;
  std::uint64_t anchor_count = 0;
  std::uint64_t region_count = 0;
  std::uint64_t recognized_region_count = 0;
  std::uint64_t unrecognized_region_count = 0;
  std::uint64_t replay_unit_count = 0;
  std::uint64_t exact_replay_unit_count = 0;
  std::vector<std::pair<std::string, std::uint64_t>> region_status_counts;  // ascending by status name
  LoopTreeHumanView human_view = LoopTreeHumanView::expanded_tree;
  std::uint64_t family_row_limit = 0;
  std::uint64_t rhs_prefix_limit = 0;
};

// "compact_grammar", "expanded_tree", "compact_grammar_and_expanded_tree";
// "unknown" for other values.
std::string_view loop_tree_human_view_name(LoopTreeHumanView view);

// The view of a --loop-tree-view word: "compact", "expanded", anything else
// (that is "both") shows both.
LoopTreeHumanView loop_tree_human_view_of(std::string_view loop_tree_view);

// The device the report shows, from the ascending device ids that have
// report rows: the asked device (--loop-tree-device-id), or else the only
// one. Throws std::runtime_error when there is no device, the asked one is
// absent, or several are present and none was asked for.
std::uint32_t select_loop_tree_device(const std::vector<std::uint32_t>& devices, bool device_asked,
                                      std::uint32_t asked_device);

// The report header of one input for the selected device, labelled
// `db_label`, showing the sections of `loop_tree_view`.
LoopTreeReportHeader build_loop_tree_report_header(const NativeIr& profile, const AnalysisOptions& analysis,
                                                   const std::string& db_label, std::string_view loop_tree_view,
                                                   std::uint32_t device_id);

}  // namespace quillmoth
