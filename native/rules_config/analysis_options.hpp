#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/diagnostics.hpp"
#include "rules_config/analysis_rules_config.hpp"
#include "rules_config/match_rules.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// The per-input description of a run that every stage after the anchors
// receives: the loop-tree recovery and rows, the compatibility database and
// the augmented database, with its own copy of the input's rule set.
struct AnalysisOptions {
  std::uint32_t db_index = 0;
  std::string source_kind = "native_ir";
  std::string input_format = "unknown";
  std::string source_path;
  std::string input_evidence_contract = "not_evaluated";
  std::string input_scope = "not_evaluated";
  std::string input_evidence_state = "not_evaluated";
  std::string input_missing_components;
  bool structural_views_enabled = true;
  bool collectives_enabled = true;
  bool loop_tree_aux = true;
  std::string run_name;
  std::string db_label;
  std::uint32_t expected_world_size = 0;
  bool loop_tree_grammar = true;
  MatchRules match_rules;
  MarkedStructureRules model_structure;  // from a loaded --rules-config model
  std::string analysis_rules_yaml;       // that model's whole YAML text
  std::vector<std::string> context_paths;
  std::map<std::string, std::string> step_partition_map;
  std::uint64_t worker_count = 1;
  std::uint64_t target_nodes_per_chunk = 4096;
  std::uint64_t full_discovery_cap = 5000000;
  bool timings = false;
  DiagnosticsSink* diagnostics = &discarded_diagnostics();  // warnings, and timing lines under `timings`
  std::string artifact_kind = "compatibility_database";
  bool source_embedded = false;
  std::string source_sha256;
  std::uint64_t source_size_bytes = 0;
  std::string evidence_role_policy_id;
  std::string evidence_role_policy_version;
  std::string evidence_role_manifest_sha256;
  RulePolicySet rules;
};

}  // namespace quillmoth
