/*
 * Builds the header of the loop-tree report: it copies the input's descriptive fields from the
 * analysis options, counts the profile's trace events, anchors, replay regions and replay units,
 * and sets the view and the row limits. It also converts between the loop-tree view option and
 * LoopTreeHumanView, and picks the device a report covers.
 */
#include "loop_tree/loop_tree_report_header.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>


namespace quillmoth {

namespace {

std::string join_device_ids(const std::vector<std::uint32_t>& devices) {
  std::string joined;
  for (const std::uint32_t device : devices) {
    if (!joined.empty()) joined += ", ";
    joined += std::to_string(device);
  }
  return joined;
}

}  // namespace

std::string_view loop_tree_human_view_name(LoopTreeHumanView view) {
  switch (view) {
    case LoopTreeHumanView::compact_grammar: return "compact_grammar";
    case LoopTreeHumanView::expanded_tree: return "expanded_tree";
    case LoopTreeHumanView::compact_grammar_and_expanded_tree: return "compact_grammar_and_expanded_tree";
  }
  // Reached only for a value outside the three cases.
  return "unknown";
}

// Any other text, the empty string included, selects both views.
LoopTreeHumanView loop_tree_human_view_of(std::string_view loop_tree_view) {
  if (loop_tree_view == "compact") return LoopTreeHumanView::compact_grammar;
  if (loop_tree_view == "expanded") return LoopTreeHumanView::expanded_tree;
  return LoopTreeHumanView::compact_grammar_and_expanded_tree;
}

std::uint32_t select_loop_tree_device(const std::vector<std::uint32_t>& devices, bool device_asked,
                                      std::uint32_t asked_device) {
  // This is the same message write_loop_tree_markdown throws when it has no rows.
  if (devices.empty()) throw std::runtime_error("no native_report_tree rows to render");
  if (device_asked) {
    // binary_search needs `devices` sorted ascending. Example: asking for 7 among {0, 2} throws
    // "...device 7; available devices: 0, 2".
    if (std::binary_search(devices.begin(), devices.end(), asked_device)) return asked_device;
    throw std::runtime_error("no native_report_tree rows for device " + std::to_string(asked_device) +
                             "; available devices: " + join_device_ids(devices));
  }
  // Without an explicit device the choice must be unambiguous, so more than one device is an
  // error.
  if (devices.size() > 1) {
    throw std::runtime_error(
        "profile DB contains multiple devices; select one with --loop-tree-device-id when --loop-tree-out is given");
  }
  return devices.front();
}

LoopTreeReportHeader build_loop_tree_report_header(const NativeIr& profile, const AnalysisOptions& analysis,
                                                   const std::string& db_label, std::string_view loop_tree_view,
                                                   std::uint32_t device_id) {
  LoopTreeReportHeader header;
  header.db_label = db_label;
  header.source_kind = analysis.source_kind;
  header.input_format = analysis.input_format;
  header.source_db = analysis.source_path;
  header.input_evidence_contract = analysis.input_evidence_contract;
  header.input_scope = analysis.input_scope;
  header.input_evidence_state = analysis.input_evidence_state;
  header.input_missing_components = analysis.input_missing_components;
  header.db_idx = analysis.db_index;
  // has_device is always set here, so the Markdown writer renders device_id's rows only and never
  // picks a device itself.
  header.has_device = true;
  header.device_id = device_id;
  header.trace_event_count = profile.trace_events.size();
  header.anchor_count = profile.anchors.size();
  header.region_count = profile.replay_composition_regions.size();

  // Every status other than recognized_complete_pattern counts as unrecognized. The std::map sorts
  // the statuses by name, which fixes the order of the status table rows.
  std::map<std::string, std::uint64_t> regions_by_status;
  for (const ReplayCompositionRegionRow& region : profile.replay_composition_regions) {
    if (region.status == ReplayCompositionStatus::recognized_complete_pattern) {
      ++header.recognized_region_count;
    } else {
      ++header.unrecognized_region_count;
    }
    ++regions_by_status[std::string(replay_composition_status_name(region.status))];
  }
  header.region_status_counts.assign(regions_by_status.begin(), regions_by_status.end());

  header.replay_unit_count = profile.replay_units.size();
  // Units linked to a composition region count as exact, so this count never exceeds
  // replay_unit_count.
  header.exact_replay_unit_count = static_cast<std::uint64_t>(
      std::count_if(profile.replay_units.begin(), profile.replay_units.end(),
                    [](const ReplayUnitRow& unit) { return unit.replay_composition_region_id.valid(); }));
  header.human_view = loop_tree_human_view_of(loop_tree_view);
  header.family_row_limit = 40;
  header.rhs_prefix_limit = 8;
  return header;
}

}  // namespace quillmoth
