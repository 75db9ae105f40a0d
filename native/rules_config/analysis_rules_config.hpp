#pragma once

#include <string>
#include <vector>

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

// The model of one "quillmoth-analysis-rules-v1" file. The three rule
// policies it also carries (classification, symbol normalisation, event
// reconciliation) join this record with the rule manifest types.
struct AnalysisRulesConfig {
  MatchRules macro_matching;
  MarkedStructureRules structure;
  std::string source_path;
  std::string yaml_text;
};

}  // namespace quillmoth
