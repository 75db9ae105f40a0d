/*
 * Builds the shared inputs for the anchor-stage benchmarks. These are a rule set read once from
 * the shipped YAML policies under QUILLMOTH_SOURCE_DATA_DIR, an Ascend load with a fixed source
 * kind and no fourth-option switch, and a load followed by flat anchoring together with the
 * analysis options built from a run description over the same path and thread count.
 */
#include "support/anchor_stage_inputs.hpp"

#include "anchors/flat_anchors.hpp"
#include "ascend/ascend_loader.hpp"
#include "cli/input_analysis_options.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth::bench {

namespace {

std::string shipped(const char* file) { return std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + file; }

}  // namespace

const RulePolicySet& program_rule_set() {
  // The function-local static is initialized by the lambda on the first call only, so the three
  // YAML files are read once and every later caller shares the same set.
  static const RulePolicySet rules = [] {
    RulePolicySet set;
    set.fold_communication_tasks = true;
    set.exclude_replay_covered_events = true;
    set.classify_tasks = true;
    set.signal_policy = load_signal_ruleset(shipped("default_signal_classification_rules.yaml"));
    set.symbol_manifest = load_structural_symbol_manifest(shipped("default_structural_symbol_rules.yaml"));
    set.reconciliation_policy = load_event_reconciliation_manifest(shipped("default_event_reconciliation_rules.yaml"));
    return set;
  }();
  return rules;
}

NativeIr load_ascend_database(const std::string& path, std::uint64_t threads) {
  return load_ascend_profile(AscendLoadOptions{path, "ascend_sqlite_hot_path", threads, false});
}

AnchoredAscendInput load_anchored_ascend_input(const std::string& path, std::uint64_t threads) {
  AnchoredAscendInput input;
  input.profile = load_ascend_database(path, threads);
  // Anchoring gets its own copy, so whatever it does to the rules never reaches the cached set
  // that build_analysis_options receives afterwards.
  RulePolicySet rules = program_rule_set();
  build_flat_anchors(input.profile, rules);
  RunOptions run;
  run.inputs = {path};
  run.input_path = path;
  run.threads = threads;
  input.options =
      build_analysis_options(run, path, "ascend_sqlite_hot_path", "ascend_profiler_sqlite", program_rule_set());
  return input;
}

}  // namespace quillmoth::bench
