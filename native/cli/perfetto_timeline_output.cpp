/*
 * Writes the Perfetto timeline of an augmented database and reports its summary on standard error.
 * Before an input loads, it also gathers every path the export reads or the run writes and hands
 * that list to check_perfetto_output_differs, so the timeline cannot replace any of them.
 */
#include "cli/perfetto_timeline_output.hpp"

#include <iostream>
#include <vector>

#include "cli/output_paths.hpp"
#include "perfetto/distributed_alignment.hpp"
#include "perfetto/perfetto_export.hpp"
#include "perfetto/perfetto_output_sink.hpp"

namespace quillmoth {

void write_perfetto_timeline_output(const RunOptions& options, const std::string& database,
                                    const std::string& output) {
  // The whole export, including distributed ranks and any clock model, is driven by
  // options.perfetto_export; the output path is passed separately.
  const PerfettoExportSummary summary = export_perfetto_timeline(database, output, options.perfetto_export);
  std::cerr << "wrote Perfetto timeline: " << output << "\n"
            << "  repeat_body_slices: " << summary.repeat_body_slices << "\n"
            << "  raw_slices: " << summary.raw_slices << "\n"
            << "  distributed_rank_tracks: " << summary.distributed_rank_tracks << "\n"
            << "  distributed_timeline_slices: " << summary.distributed_timeline_slices << "\n"
            << "  distributed_alignment: " << summary.distributed_alignment << "\n";
  // The clock-model hash line appears only when the summary carries a hash.
  if (!summary.distributed_clock_model_sha256.empty()) {
    std::cerr << "  distributed_clock_model_sha256: " << summary.distributed_clock_model_sha256 << "\n";
  }
}

void check_perfetto_output_of_input(const RunOptions& options, const std::string& input, std::uint64_t index) {
  // The check applies only when a Perfetto output was named and the augmented database it is
  // exported from will be written.
  if (options.perfetto_output_path.empty() || !options.aug_db_enabled) return;
  std::vector<std::string> inputs = distributed_input_paths(options.perfetto_export);
  inputs.insert(inputs.end(), options.context_paths.begin(), options.context_paths.end());
  inputs.push_back(input);
  // This uses the same augmented path as the write: an explicit --aug-db-out, or else the numbered
  // default for this index.
  inputs.push_back(options.aug_db_output_path.empty() ? default_analysis_db_path(options, index)
                                                      : options.aug_db_output_path);
  check_perfetto_output_differs(options.perfetto_output_path, inputs);
}

}  // namespace quillmoth
