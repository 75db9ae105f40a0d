#pragma once

#include <vector>

#include "loop_tree/device_structures.hpp"
#include "loop_tree/report_tree.hpp"
#include "model/native_ir.hpp"
#include "rules_config/analysis_options.hpp"

namespace quillmoth {

// The report rows of every device of one input, device after device in
// ascending id, with each device's grammar summary.
struct LoopTreeRows {
  std::vector<VizNodeRow> nodes;
  std::vector<VizEdgeRow> edges;
  std::vector<VizNodeAnchorRow> node_anchors;
  std::vector<AnchorPrimaryNodeRow> primary_nodes;
  std::vector<LoopNodeRow> loops;
  std::vector<GrammarRecoveryStats> device_stats;
};

// The "native_report_tree" rows of the recovered structures (node ids
// device-qualified when there are several devices), under
// "timing loop_tree_aux_rows_ms" and "loop_tree_coverage_rows_ms".
// Without `with_anchor_rows` the node-anchor and primary-node vectors stay
// empty, which is all the Markdown report needs and saves a row per token
// and covering occurrence. `device_count` is the number of devices of the
// profile when `structures` holds only some of them (0: as many as there are
// structures), so that one device's rows keep the ids of a whole run.
LoopTreeRows build_loop_tree_rows(const NativeIr& profile, const AnalysisOptions& options,
                                  const std::vector<DeviceStructureResult>& structures, bool with_anchor_rows = true,
                                  std::size_t device_count = 0);

// The same over structures recovered here.
LoopTreeRows build_loop_tree_rows(const NativeIr& profile, const AnalysisOptions& options);

}  // namespace quillmoth
