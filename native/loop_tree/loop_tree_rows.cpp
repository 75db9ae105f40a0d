/*
 * Builds one input's loop-tree report rows by turning each recovered device structure into a
 * report tree and appending every tree's vectors in the order of `structures`. The auxiliary-link
 * index is built once and shared by all devices. When timings are on, two spans are reported: the
 * auxiliary index build, then the per-device tree building.
 */
#include "loop_tree/loop_tree_rows.hpp"

#include "anchors/anchor_windows.hpp"
#include "model/timing.hpp"

namespace quillmoth {

LoopTreeRows build_loop_tree_rows(const NativeIr& profile, const AnalysisOptions& options,
                                  const std::vector<DeviceStructureResult>& structures, bool with_anchor_rows,
                                  std::size_t device_count) {
  const Stopwatch aux_watch;
  // The auxiliary windows reach only tokens whose gap cost the projection
  // did not measure.
  const AuxLinkIndex aux_links =
      options.loop_tree_aux ? index_aux_links_by_anchor(build_attributed_anchor_windows(profile, options.rules,
                                                                                         options.db_index))
                            : AuxLinkIndex{};
  if (options.timings) options.diagnostics->timing(TimingKey::loop_tree_aux_rows_ms, aux_watch.elapsed_ms());

  const Stopwatch coverage_watch;
  LoopTreeRows rows;
  rows.device_stats.reserve(structures.size());
  // With device_count 3 and one structure, ids stay device-qualified as in a whole run. With
  // device_count 0, the structure count decides, so a single structure gives unqualified ids.
  const bool device_qualified = (device_count == 0 ? structures.size() : device_count) > 1;
  const std::uint32_t db_idx = options.db_index;
  for (const DeviceStructureResult& device : structures) {
    NativeReportTree tree =
        build_native_report_tree(device.graph, device.tokens, aux_links, db_idx, "native_report_tree", device_qualified,
                                 with_anchor_rows);
    append_rows(rows.nodes, tree.nodes);
    append_rows(rows.edges, tree.edges);
    append_rows(rows.node_anchors, tree.node_anchors);
    append_rows(rows.primary_nodes, tree.primary_nodes);
    append_rows(rows.loops, tree.loops);
    rows.device_stats.push_back(device.stats);
  }
  if (options.timings) {
    options.diagnostics->timing(TimingKey::loop_tree_coverage_rows_ms, coverage_watch.elapsed_ms());
  }
  return rows;
}

LoopTreeRows build_loop_tree_rows(const NativeIr& profile, const AnalysisOptions& options) {
  // Recovers every device's structure first, then builds rows with anchor rows and the structure
  // count deciding qualification.
  return build_loop_tree_rows(profile, options, recover_device_structures(profile, options));
}

}  // namespace quillmoth
