#include "cli/run_one_input.hpp"

#include <iostream>
#include <stdexcept>

#include "cli/analysis_options.hpp"
#include "cli/input_discovery.hpp"
#include "anchors/flat_anchors.hpp"
#include "cli/input_loading.hpp"
#include "cli/output_paths.hpp"
#include "grammar/grammar_engine.hpp"
#include "grammar/grammar_state.hpp"
#include "loop_tree/grammar_debug_json.hpp"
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

RulePolicySet assemble_input_rule_set(const RunOptions& options) {
  RulePolicySet rules;
  rules.fold_communication_tasks = true;
  rules.exclude_replay_covered_tasks = false;
  rules.exclude_replay_covered_events = true;
  rules.classify_tasks = true;
  rules.pair_host_launches = options.structural_order == "host-launch";
  assemble_rule_policy_set(options, options.program_path, rules);
  return rules;
}

namespace {

// The grammar debug document compresses the whole profile (all devices in
// token order) under fixed settings of its own, whatever the loop-tree
// options say.
void write_grammar_debug_output(const RunOptions& options, const NativeIr& profile) {
  GrammarStateOptions settings;
  settings.mode = GrammarProfile::analysis_quality_v1;
  settings.target_nodes_per_chunk = 4096;
  settings.worker_count = options.threads;
  settings.full_discovery_cap = 50000;
  settings.match_rules = options.match_rules;
  GrammarState state = build_grammar_state(profile, settings);
  constexpr std::uint64_t kMaxRounds = 10000;
  const GrammarEngineResult result = run_grammar_engine(state, {state.config->full_discovery_cap, kMaxRounds});
  write_text_output(options.grammar_debug_output_path,
                    render_grammar_debug_json(profile.symbols, state, result, {true, kMaxRounds}));
}

}  // namespace

// `index` picks the input's default output names once the output stages run.
void run_one_input(const RunOptions& options, const std::string& input, [[maybe_unused]] std::uint64_t index) {
  const std::string resolved_kind = resolve_source_kind(options.source_kind, input);
  const std::string input_format = input_format_label(input, resolved_kind);

  NativeIr profile = run_timed(options.timings, "load_ms", [&] {
    return load_profile_of_kind(resolved_kind, input, options.threads, options.timings);
  });
  if (options.timings) std::cerr << "timing source_kind=" << resolved_kind << "\n";

  // A rule file of the separate options is read again for every input, so
  // its faults surface only now, after the profile has loaded.
  const RulePolicySet rules = assemble_input_rule_set(options);
  run_timed(options.timings, "build_anchor_tokens_ms", [&] {
    RulePolicySet anchor_rules = rules;
    build_flat_anchors(profile, anchor_rules);
  });
  [[maybe_unused]] const AnalysisOptions analysis =
      build_analysis_options(options, input, resolved_kind, input_format, rules);
  check_scheduler_step_partition(options);

  // The output stages follow in their fixed order; each ends the run here
  // until it can be written.
  if (!options.compat_db_output_path.empty()) {
    throw std::invalid_argument("compatibility database output is not available yet");
  }
  if (options.aug_db_enabled) throw std::invalid_argument("augmented database output is not available yet");
  if (options.loop_tree_requested) throw std::invalid_argument("loop-tree report output is not available yet");
  if (!options.grammar_debug_output_path.empty()) write_grammar_debug_output(options, profile);
}

}  // namespace quillmoth
