/*
 * Parses and checks one analysis rules YAML file into an AnalysisRulesConfig. load_analysis_rules
 * reads the file, checks the root schema, and hands each present section to its loader. The three
 * policy sections go through load_policy_section, which takes a small per-kind struct that
 * supplies parsing, the default policy, rule removal and extension. macro_matching and structure
 * have their own readers. After all sections are read, any policy section the file lacks is filled
 * with its kind's default, so every returned config holds all three policies; each loader throws
 * std::invalid_argument at the first fault and the whole load stops.
 */
#include "rules_config/analysis_rules_config.hpp"

#include <set>
#include <stdexcept>
#include <unordered_set>

#include "rules/classification_overrides.hpp"
#include "rules/policy_file.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/yaml_reader.hpp"

namespace quillmoth {

namespace {

// This is the only value the root schema key may hold; any other text makes load_analysis_rules
// throw.
constexpr const char* kAnalysisRulesSchema = "quillmoth-analysis-rules-v1";

// The file a policy section comes from: its path and whole text (every
// section's manifest carries the digest of the whole file).
struct RulesFile {
  // Both members are references into the AnalysisRulesConfig being built, so a RulesFile must be
  // made after that config's path and text are set and must not outlive it.
  const std::string& path;
  const std::string& text;
};

// The rules whose ids are not in `rule_ids`, in their order.
template <class Rule>
std::vector<Rule> rules_without(const std::vector<Rule>& rules, const std::set<std::string>& rule_ids) {
  std::vector<Rule> kept;
  kept.reserve(rules.size());
  for (const Rule& rule : rules) {
    // A rule is kept when its id is absent from the set; with an empty set the result holds every
    // rule in the same order.
    if (!rule_ids.contains(rule.rule_id)) kept.push_back(rule);
  }
  return kept;
}

// What a policy section needs of its kind: the parser of its manifest lines,
// the default policy, the default without some rules, and the extend
// operation.
struct ClassificationSection {
  using Policy = SignalPolicy;
  static constexpr const char* kind = kClassificationPolicyKind;
  static Policy parse(const PolicySource& source) { return parse_signal_ruleset(source); }
  static Policy load_default(const std::string& program_path) { return load_default_signal_ruleset(program_path); }
  // Rebuilds the policy from the base's SignalPolicyMetadata part and only the rules whose ids are
  // not listed, so the override step can add those ids back from the section.
  static Policy without(const Policy& base, const std::set<std::string>& rule_ids) {
    return build_signal_policy(static_cast<const SignalPolicyMetadata&>(base), rules_without(base.rules, rule_ids));
  }
  static Policy extend(const Policy& base, const Policy& section) { return extend_signal_policy(base, section); }
};

struct SymbolNormalizationSection {
  using Policy = StructuralSymbolManifest;
  static constexpr const char* kind = kSymbolNormalizationPolicyKind;
  static Policy parse(const PolicySource& source) { return parse_structural_symbol_manifest(source); }
  static Policy load_default(const std::string& program_path) {
    return load_default_structural_symbol_manifest(program_path);
  }
  // Keeps the base manifest's id, version, source manifest and digest; only the rule list shrinks.
  static Policy without(const Policy& base, const std::set<std::string>& rule_ids) {
    return StructuralSymbolManifest(base.policy_id, base.policy_version, base.source_manifest, base.manifest_sha256,
                                    rules_without(base.rules, rule_ids));
  }
  static Policy extend(const Policy& base, const Policy& section) {
    return extend_structural_symbol_manifest(base, section);
  }
};

struct EventReconciliationSection {
  using Policy = EventReconciliationPolicy;
  static constexpr const char* kind = kEventReconciliationPolicyKind;
  static Policy parse(const PolicySource& source) { return parse_event_reconciliation_manifest(source); }
  static Policy load_default(const std::string& program_path) {
    return load_default_event_reconciliation_manifest(program_path);
  }
  // Extending a reconciliation policy already drops the base rules whose ids
  // the overlay names.
  static Policy without(const Policy& base, const std::set<std::string>&) { return base; }
  static Policy extend(const Policy& base, const Policy& section) {
    return extend_event_reconciliation_policy(base, section);
  }
};

template <class Section>
typename Section::Policy load_policy_section(yaml_document_t& document, const yaml_node_t* node, const RulesFile& file,
                                             const std::string& program_path) {
  using Policy = typename Section::Policy;
  // A section is a mapping whose recognised keys are mode, metadata and rules; all three are then
  // required below.
  const ConfigurationMapping section = read_configuration_mapping(document, node, {"mode", "metadata", "rules"});
  const std::string mode = read_configuration_scalar(require_configuration_key(section, "mode"));
  if (mode != "extend" && mode != "override" && mode != "replace") {
    throw std::invalid_argument("policy mode must be extend, override, or replace");
  }
  const yaml_node_t* rules = require_configuration_key(section, "rules");
  const yaml_node_t* metadata = require_configuration_key(section, "metadata");
  // The section's metadata and rules become a manifest of this kind, tagged with the whole file's
  // path and text, and that manifest is parsed by the kind's own parser before the mode is
  // applied.
  Policy section_policy =
      Section::parse(convert_policy_yaml_to_manifest(document, metadata, rules, Section::kind, file.path, file.text));
  // replace returns before the default policy is loaded, so none of the section's rule ids is
  // compared with it.
  if (mode == "replace") return section_policy;

  // program_path only steers where the default policy is searched for; both extend and override
  // start from that default.
  const Policy base = Section::load_default(program_path);
  std::unordered_set<std::string> base_ids;
  base_ids.reserve(base.rules.size());
  for (const auto& rule : base.rules) base_ids.insert(rule.rule_id);
  std::set<std::string> section_ids;
  // Every section rule is checked against the default's ids. Example: with default ids {a, b},
  // extend with {c} passes and extend with {b} throws; override with {b} passes and override with
  // {c} throws.
  for (const auto& rule : section_policy.rules) {
    const bool in_base = base_ids.contains(rule.rule_id);
    if (mode == "extend" && in_base) {
      throw std::invalid_argument("extend duplicates rule ID; use override: " + rule.rule_id);
    }
    if (mode == "override" && !in_base) {
      throw std::invalid_argument("override references unknown rule ID: " + rule.rule_id);
    }
    section_ids.insert(rule.rule_id);
  }
  // Override first removes the default rules whose ids the section names, then extends with the
  // section, so each overridden id keeps only the section's version.
  if (mode == "override") return Section::extend(Section::without(base, section_ids), section_policy);
  return Section::extend(base, section_policy);
}

// Reads the macro_matching section into MatchRules. Ordered and suffix marker ids share one set,
// so an id used in ordered_markers cannot appear again in suffix_markers.
MatchRules load_macro_matching(yaml_document_t& document, const yaml_node_t* node, const RulesFile& file) {
  const ConfigurationMapping section =
      read_configuration_mapping(document, node, {"ordered_markers", "suffix_markers", "partition_by"});
  MatchRules rules;
  if (const auto found = section.find("partition_by"); found != section.end()) {
    rules.partition_by = read_configuration_scalar(found->second);
    // When partition_by is absent the MatchRules default is kept; when it is present,
    // scheduler_step is the only accepted value.
    if (rules.partition_by != "scheduler_step") {
      throw std::invalid_argument("macro_matching.partition_by must be scheduler_step");
    }
  }
  std::set<std::string> rule_ids;
  if (const auto found = section.find("ordered_markers"); found != section.end()) {
    for (const yaml_node_t* entry : read_configuration_sequence(document, found->second)) {
      const ConfigurationMapping marker = read_configuration_mapping(document, entry, {"id", "before", "after"});
      OrderedMarkerRule rule;
      rule.id = read_configuration_scalar(require_configuration_key(marker, "id"));
      rule.before = read_configuration_scalar(require_configuration_key(marker, "before"));
      rule.after = read_configuration_scalar(require_configuration_key(marker, "after"));
      // Rejects an empty id or marker, an ordered rule whose before and after are the same text,
      // and any id already seen; insert().second is false for a repeat.
      if (rule.id.empty() || rule.before.empty() || rule.after.empty() || rule.before == rule.after ||
          !rule_ids.insert(rule.id).second) {
        throw std::invalid_argument("invalid or duplicate ordered marker rule");
      }
      rules.ordered_markers.push_back(std::move(rule));
    }
  }
  if (const auto found = section.find("suffix_markers"); found != section.end()) {
    for (const yaml_node_t* entry : read_configuration_sequence(document, found->second)) {
      const ConfigurationMapping marker = read_configuration_mapping(document, entry, {"id", "marker"});
      SuffixMarkerRule rule;
      rule.id = read_configuration_scalar(require_configuration_key(marker, "id"));
      rule.marker = read_configuration_scalar(require_configuration_key(marker, "marker"));
      if (rule.id.empty() || rule.marker.empty() || !rule_ids.insert(rule.id).second) {
        throw std::invalid_argument("invalid or duplicate suffix marker rule");
      }
      rules.suffix_markers.push_back(std::move(rule));
    }
  }
  // The rules record the path and text of the whole analysis rules file, not just this section.
  rules.source_path = file.path;
  rules.yaml_text = file.text;
  return rules;
}

// Requires the key and rejects an empty text; the key name appears in the error.
std::string require_structure_field(const ConfigurationMapping& mapping, const std::string& key) {
  std::string text = read_configuration_scalar(require_configuration_key(mapping, key));
  if (text.empty()) throw std::invalid_argument("empty structure field: " + key);
  return text;
}

// These two names are kept out of both unit labels and composition labels.
bool is_reserved_label(const std::string& label) { return label == "ambiguous" || label == "unclassified"; }

// Builds the unit classifiers in file order. Each label must be non-empty, unreserved and unique,
// and each contains_any list must be non-empty with non-empty symbols. The list as a whole must
// hold at least one classifier.
std::vector<UnitClassifier> load_unit_labels(yaml_document_t& document, const yaml_node_t* node) {
  std::vector<UnitClassifier> classifiers;
  std::set<std::string> labels;
  for (const yaml_node_t* entry : read_configuration_sequence(document, node)) {
    const ConfigurationMapping mapping = read_configuration_mapping(document, entry, {"label", "contains_any"});
    UnitClassifier classifier;
    classifier.label = require_structure_field(mapping, "label");
    if (is_reserved_label(classifier.label) || !labels.insert(classifier.label).second) {
      throw std::invalid_argument("reserved or duplicate unit label");
    }
    for (const yaml_node_t* item :
         read_configuration_sequence(document, require_configuration_key(mapping, "contains_any"))) {
      std::string symbol = read_configuration_scalar(item);
      if (symbol.empty()) throw std::invalid_argument("empty unit classifier symbol");
      classifier.contains_any.push_back(std::move(symbol));
    }
    if (classifier.contains_any.empty()) throw std::invalid_argument("empty unit classifier");
    classifiers.push_back(std::move(classifier));
  }
  if (classifiers.empty()) throw std::invalid_argument("unit labels must not be empty");
  return classifiers;
}

// Reads composition rules against the unit labels already loaded, so load_structure must load the
// labels first.
std::vector<CompositionRule> load_compositions(yaml_document_t& document, const yaml_node_t* node,
                                               const std::vector<UnitClassifier>& units) {
  std::set<std::string> unit_labels;
  for (const UnitClassifier& unit : units) unit_labels.insert(unit.label);
  std::vector<CompositionRule> compositions;
  std::set<std::string> labels;
  std::set<std::vector<std::string>> sequences;
  for (const yaml_node_t* entry : read_configuration_sequence(document, node)) {
    const ConfigurationMapping mapping = read_configuration_mapping(document, entry, {"label", "sequence"});
    CompositionRule composition;
    composition.label = require_structure_field(mapping, "label");
    // A composition label may not reuse a unit label, a reserved label or another composition's
    // label.
    if (unit_labels.contains(composition.label) || is_reserved_label(composition.label) ||
        !labels.insert(composition.label).second) {
      throw std::invalid_argument("conflicting composition label");
    }
    for (const yaml_node_t* item : read_configuration_sequence(document, require_configuration_key(mapping, "sequence"))) {
      std::string label = read_configuration_scalar(item);
      if (!unit_labels.contains(label)) throw std::invalid_argument("composition references unknown unit label");
      composition.sequence.push_back(std::move(label));
    }
    // A sequence needs at least two unit labels and must differ from every earlier sequence,
    // though a label may repeat inside one sequence. Example: with units attn and mlp, [attn, mlp]
    // is accepted, [attn] is too short, and a second [attn, mlp] under another label is a
    // duplicate.
    if (composition.sequence.size() < 2 || !sequences.insert(composition.sequence).second) {
      throw std::invalid_argument("short or duplicate composition sequence");
    }
    compositions.push_back(std::move(composition));
  }
  return compositions;
}

// Once a structure section is present its unit mapping is required; compositions are optional and
// stay empty when missing.
MarkedStructureRules load_structure(yaml_document_t& document, const yaml_node_t* node) {
  const ConfigurationMapping section = read_configuration_mapping(document, node, {"unit", "compositions"});
  const ConfigurationMapping unit =
      read_configuration_mapping(document, require_configuration_key(section, "unit"), {"id", "begin", "end", "labels"});
  MarkedStructureRules structure;
  structure.unit_id = require_structure_field(unit, "id");
  structure.begin = require_structure_field(unit, "begin");
  structure.end = require_structure_field(unit, "end");
  // The begin and end markers must differ, and require_structure_field has already made all three
  // unit fields non-empty.
  if (structure.begin == structure.end) throw std::invalid_argument("identical unit markers");
  structure.labels = load_unit_labels(document, require_configuration_key(unit, "labels"));
  if (const auto found = section.find("compositions"); found != section.end()) {
    structure.compositions = load_compositions(document, found->second, structure.labels);
  }
  return structure;
}

}  // namespace

AnalysisRulesConfig load_analysis_rules(const std::string& path, const std::string& program_path) {
  AnalysisRulesConfig config;
  config.source_path = path;
  // The path and text are stored on the config before RulesFile is made, so every policy section's
  // manifest can refer to them.
  config.yaml_text = read_configuration_file(path);
  const RulesFile file{config.source_path, config.yaml_text};

  ConfigurationDocument parsed(config.yaml_text);
  yaml_document_t& document = parsed.document();
  const ConfigurationMapping root =
      read_configuration_mapping(document, parsed.root(),
                                 {"schema", "classification", "symbol_normalization", "event_reconciliation",
                                  "macro_matching", "structure"});
  // The schema is checked before any section, so a wrong schema is the error reported even when
  // sections are also faulty.
  if (read_configuration_scalar(require_configuration_key(root, "schema")) != kAnalysisRulesSchema) {
    throw std::invalid_argument("unsupported analysis rules schema");
  }
  // Sections load in a fixed order (classification, symbol_normalization, event_reconciliation,
  // macro_matching, structure), and the first fault in that order is the one thrown.
  if (const auto found = root.find("classification"); found != root.end()) {
    config.classification = load_policy_section<ClassificationSection>(document, found->second, file, program_path);
  }
  if (const auto found = root.find("symbol_normalization"); found != root.end()) {
    config.symbol_normalization =
        load_policy_section<SymbolNormalizationSection>(document, found->second, file, program_path);
  }
  if (const auto found = root.find("event_reconciliation"); found != root.end()) {
    config.event_reconciliation =
        load_policy_section<EventReconciliationSection>(document, found->second, file, program_path);
  }
  if (const auto found = root.find("macro_matching"); found != root.end()) {
    config.macro_matching = load_macro_matching(document, found->second, file);
  }
  if (const auto found = root.find("structure"); found != root.end()) {
    config.structure = load_structure(document, found->second);
  }

  // Missing policy sections get their kind's default only after every present section has loaded
  // without a fault.
  if (!config.classification) config.classification = load_default_signal_ruleset(program_path);
  if (!config.symbol_normalization) {
    config.symbol_normalization = load_default_structural_symbol_manifest(program_path);
  }
  if (!config.event_reconciliation) {
    config.event_reconciliation = load_default_event_reconciliation_manifest(program_path);
  }
  return config;
}

}  // namespace quillmoth
