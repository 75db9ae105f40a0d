#include "cli/run_one_input.hpp"

#include <iostream>
#include <stdexcept>

#include "cli/input_loading.hpp"
#include "model/native_ir.hpp"
#include "model/timing.hpp"

namespace quillmoth {

void check_scheduler_step_partition(const RunOptions& options) {
  if (options.match_rules.partition_by.empty()) return;
  if (options.context_paths.empty() || !options.aug_db_enabled || !options.compat_db_output_path.empty() ||
      options.loop_tree_requested || !options.grammar_debug_output_path.empty()) {
    throw std::invalid_argument(
        "scheduler_step partition requires --context and AugDB output only (Perfetto supported)");
  }
}

// `index` picks the input's default output names once the output stages run.
void run_one_input(const RunOptions& options, const std::string& input, [[maybe_unused]] std::uint64_t index) {
  const std::string resolved_kind = resolve_source_kind(options.source_kind, input);

  NativeIr profile = run_timed(options.timings, "load_ms", [&] {
    return load_profile_of_kind(resolved_kind, input, options.threads, options.timings);
  });
  if (options.timings) std::cerr << "timing source_kind=" << resolved_kind << "\n";

  throw std::invalid_argument("analysis rule set assembly is not available yet");
}

}  // namespace quillmoth
