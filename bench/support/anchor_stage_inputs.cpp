#include "support/anchor_stage_inputs.hpp"

#include "ascend/ascend_loader.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth::bench {

namespace {

std::string shipped(const char* file) { return std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + file; }

}  // namespace

const RulePolicySet& program_rule_set() {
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

}  // namespace quillmoth::bench
