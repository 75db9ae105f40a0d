#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_policy.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules_config/match_rules.hpp"

namespace quillmoth {

// A unit label and the symbols any one of which gives a unit that label.
struct UnitClassifier {
  std::string label;
  std::vector<std::string> contains_any;
};

// A label for an adjacent run of units whose labels follow `sequence`.
struct CompositionRule {
  std::string label;
  std::vector<std::string> sequence;
};

// The model structure of a run: units from a begin marker to an end marker,
// classified by label, and compositions of adjacent units. An empty unit_id
// means the run has no model structure.
struct MarkedStructureRules {
  std::string unit_id;
  std::string begin;
  std::string end;
  std::vector<UnitClassifier> labels;
  std::vector<CompositionRule> compositions;
};

// The model of one "quillmoth-analysis-rules-v1" file: the run's three rule
// policies, its macro-matching rules and its model structure. A loaded model
// holds all three policies (a section the file lacks gives the default
// policy of its kind); macro_matching carries the whole file's path and text
// when the file has that section, and is empty otherwise.
struct AnalysisRulesConfig {
  std::optional<SignalPolicy> classification;
  std::optional<StructuralSymbolManifest> symbol_normalization;
  std::optional<EventReconciliationPolicy> event_reconciliation;
  MatchRules macro_matching;
  MarkedStructureRules structure;
  std::string source_path;
  std::string yaml_text;
};

// Reads and checks an analysis rules file (at most 1 MiB, one document):
//   schema: quillmoth-analysis-rules-v1
//   classification:                        (likewise symbol_normalization,
//     mode: extend | override | replace     event_reconciliation)
//     metadata: {...}
//     rules: [...]
//   macro_matching: {partition_by, ordered_markers, suffix_markers}
//   structure:
//     unit: {id, begin, end, labels: [{label, contains_any: [...]}]}
//     compositions: [{label, sequence: [...]}]
// extend adds rules with new ids to the default policy of the section's
// kind, override swaps default rules for the section's rules of the same
// ids, replace stands alone. `program_path` is handed to the default-policy
// search. Throws std::invalid_argument on the first fault.
AnalysisRulesConfig load_analysis_rules(const std::string& path, const std::string& program_path);

}  // namespace quillmoth
