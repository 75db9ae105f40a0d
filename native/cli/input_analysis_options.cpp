/*
 * Gathers one input's analysis settings from the run options, its resolved kind and format, and
 * its rule set into a single AnalysisOptions that the writers read.
 */
#include "cli/input_analysis_options.hpp"

#include "ascend/ascend_probe.hpp"

namespace quillmoth {

AnalysisOptions build_analysis_options(const RunOptions& options, const std::string& input,
                                       const std::string& resolved_kind, const std::string& input_format,
                                       const RulePolicySet& rules) {
  AnalysisOptions analysis;
  analysis.source_kind = resolved_kind;
  analysis.input_format = input_format;
  analysis.source_path = input;
  analysis.loop_tree_aux = options.loop_tree_aux;
  analysis.loop_tree_grammar = options.loop_tree_grammar;
  analysis.match_rules = options.match_rules;
  // Without --analysis-rules, model_structure and analysis_rules_yaml keep their AnalysisOptions
  // defaults.
  if (options.analysis_rules) {
    analysis.model_structure = options.analysis_rules->structure;
    analysis.analysis_rules_yaml = options.analysis_rules->yaml_text;
  }
  analysis.context_paths = options.context_paths;
  analysis.worker_count = options.threads;
  analysis.full_discovery_cap = options.loop_tree_full_discovery_cap;
  analysis.timings = options.timings;
  analysis.diagnostics = options.diagnostics;
  // The signal policy's id, version and manifest hash are copied into their own fields, besides
  // the whole rule set copied just below.
  analysis.evidence_role_policy_id = rules.signal_policy.policy_id;
  analysis.evidence_role_policy_version = rules.signal_policy.policy_version;
  analysis.evidence_role_manifest_sha256 = rules.signal_policy.manifest_sha256;
  analysis.rules = rules;
  // Only the two Ascend kinds have their raw sources inventoried. For CUDA or Hygon inputs the
  // input_* evidence fields stay at their defaults. The inventory is a local, so its parts are
  // moved out.
  if (resolved_kind == "ascend_sqlite_hot_path" || resolved_kind == "ascend_sqlite_split") {
    AscendRawSourceInventory inventory = inventory_ascend_raw_sources(input);
    analysis.input_evidence_contract = std::move(inventory.contract);
    analysis.input_scope = std::move(inventory.layout);
    analysis.input_evidence_state = std::move(inventory.completeness);
    analysis.input_missing_components = std::move(inventory.missing);
  }
  return analysis;
}

}  // namespace quillmoth
