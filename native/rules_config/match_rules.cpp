/*
 * Loads a standalone match rules file into MatchRules. load_match_rules reads the capped file,
 * checks nesting depth, and reads the first YAML document's root mapping and schema.
 * read_marker_rules then fills both marker lists, and the loader finally requires that no second
 * document follows. Every node is read under kMatchRulesNodes, and every text goes through
 * match_rules_scalar, which rejects missing keys and empty values.
 */
#include "rules_config/match_rules.hpp"

#include <yaml.h>

#include <set>
#include <stdexcept>
#include <string_view>

#include "rules/yaml_reader.hpp"

namespace quillmoth {

namespace {

constexpr const char* kMatchRulesSchema = "quillmoth-match-rules-v1";

// Match rules files are read as written: tags are not looked at, and NUL
// bytes written as "\0" escapes stay part of a text.
constexpr YamlNodeRules kMatchRulesNodes{"match rules", false};

std::string match_rules_scalar(const ConfigurationMapping& mapping, const std::string& key) {
  const yaml_node_t* node = require_configuration_key(mapping, key, kMatchRulesNodes);
  std::string text = read_configuration_scalar(node, kMatchRulesNodes);
  if (text.empty()) throw std::invalid_argument("match rules: empty " + key);
  return text;
}

// The size cap and three error texts (open, read, too large) are handed to the shared capped
// reader.
std::string read_match_rules_file(const std::string& path) {
  return read_capped_file(path, kConfigurationByteLimit,
                          {"cannot open match rules: " + path, "cannot read match rules: " + path,
                           "match rules YAML exceeds 1 MiB"});
}

// One id set spans both lists, so each id appears once across ordered and suffix markers; empty
// texts are already refused by match_rules_scalar.
void read_marker_rules(yaml_document_t& document, const ConfigurationMapping& root, MatchRules& rules) {
  std::set<std::string> rule_ids;
  if (const auto found = root.find("ordered_markers"); found != root.end()) {
    for (const yaml_node_t* entry : read_configuration_sequence(document, found->second, kMatchRulesNodes,
                                                                "match rules: ordered_markers must be a sequence")) {
      const ConfigurationMapping marker =
          read_configuration_mapping(document, entry, {"id", "before", "after"}, kMatchRulesNodes);
      OrderedMarkerRule rule;
      rule.id = match_rules_scalar(marker, "id");
      rule.before = match_rules_scalar(marker, "before");
      rule.after = match_rules_scalar(marker, "after");
      if (rule.before == rule.after || !rule_ids.insert(rule.id).second) {
        throw std::invalid_argument("match rules: identical markers or duplicate rule id");
      }
      rules.ordered_markers.push_back(std::move(rule));
    }
  }
  if (const auto found = root.find("suffix_markers"); found != root.end()) {
    for (const yaml_node_t* entry : read_configuration_sequence(document, found->second, kMatchRulesNodes,
                                                                "match rules: suffix_markers must be a sequence")) {
      const ConfigurationMapping marker =
          read_configuration_mapping(document, entry, {"id", "marker"}, kMatchRulesNodes);
      SuffixMarkerRule rule;
      rule.id = match_rules_scalar(marker, "id");
      rule.marker = match_rules_scalar(marker, "marker");
      if (!rule_ids.insert(rule.id).second) throw std::invalid_argument("match rules: duplicate rule id");
      rules.suffix_markers.push_back(std::move(rule));
    }
  }
}

}  // namespace

MatchRules load_match_rules(const std::string& path) {
  MatchRules rules;
  rules.source_path = path;
  rules.yaml_text = read_match_rules_file(path);

  // Depth is checked on the raw text before the parser is built or any document is loaded.
  if (!yaml_nesting_within_limit(rules.yaml_text)) throw std::invalid_argument("match rules YAML: nesting is too deep");
  YamlParser parser(rules.yaml_text);
  LoadedYamlDocument document;
  // A failed first load reports the parser's own problem text.
  if (!document.load_next(parser)) throw std::invalid_argument("match rules YAML: " + parser.problem());

  const ConfigurationMapping root =
      read_configuration_mapping(document.document(), document.root(),
                                 {"schema", "partition_by", "ordered_markers", "suffix_markers"}, kMatchRulesNodes);
  if (match_rules_scalar(root, "schema") != kMatchRulesSchema) {
    throw std::invalid_argument("unsupported match rules schema");
  }
  // partition_by is optional; when given, it must be scheduler_step.
  if (root.contains("partition_by")) {
    rules.partition_by = match_rules_scalar(root, "partition_by");
    if (rules.partition_by != "scheduler_step") {
      throw std::invalid_argument("match rules: partition_by must be scheduler_step");
    }
  }
  read_marker_rules(document.document(), root, rules);

  // Whatever follows the first document is looked at only once that
  // document has passed: a fault inside it is reported first.
  if (!document.load_next(parser)) throw std::invalid_argument("match rules YAML: invalid trailing document");
  // A second load that succeeds with a null root means the stream has ended; a non-null root is a
  // second document and is refused.
  if (document.root() != nullptr) throw std::invalid_argument("match rules: only one YAML document is allowed");
  return rules;
}

}  // namespace quillmoth
