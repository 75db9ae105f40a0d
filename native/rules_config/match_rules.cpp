#include "rules_config/match_rules.hpp"

#include <yaml.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "rules/yaml_reader.hpp"

namespace quillmoth {

namespace {

constexpr const char* kMatchRulesSchema = "quillmoth-match-rules-v1";

// The entries of one mapping of a match rules file, keyed by key text.
using MatchRulesMapping = std::map<std::string, yaml_node_t*>;

// The text of a scalar node by its length: NUL bytes written as "\0"
// escapes stay part of it. Tags are not looked at.
std::string match_rules_text(const yaml_node_t* node) {
  if (node == nullptr || node->type != YAML_SCALAR_NODE) throw std::invalid_argument("match rules: expected a scalar");
  return std::string(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
}

MatchRulesMapping match_rules_mapping(yaml_document_t& document, const yaml_node_t* node,
                                      const std::set<std::string>& allowed_keys) {
  if (node == nullptr || node->type != YAML_MAPPING_NODE) throw std::invalid_argument("match rules: expected a mapping");
  MatchRulesMapping mapping;
  for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
    std::string key = match_rules_text(yaml_document_get_node(&document, pair->key));
    if (!allowed_keys.contains(key) || mapping.contains(key)) {
      throw std::invalid_argument("match rules: unknown or duplicate key: " + key);
    }
    mapping.emplace(std::move(key), yaml_document_get_node(&document, pair->value));
  }
  return mapping;
}

std::string match_rules_scalar(const MatchRulesMapping& mapping, const std::string& key) {
  const auto found = mapping.find(key);
  if (found == mapping.end()) throw std::invalid_argument("match rules: missing " + key);
  std::string text = match_rules_text(found->second);
  if (text.empty()) throw std::invalid_argument("match rules: empty " + key);
  return text;
}

// The entries of a sequence node; `message` names the list that must be one.
std::vector<yaml_node_t*> match_rules_sequence(yaml_document_t& document, const yaml_node_t* node,
                                               const char* message) {
  if (node == nullptr || node->type != YAML_SEQUENCE_NODE) throw std::invalid_argument(message);
  std::vector<yaml_node_t*> items;
  for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
    items.push_back(yaml_document_get_node(&document, *item));
  }
  return items;
}

// Owns the document that the parser loaded last.
class LoadedDocument {
 public:
  LoadedDocument() { std::memset(&document_, 0, sizeof document_); }
  ~LoadedDocument() { release(); }
  LoadedDocument(const LoadedDocument&) = delete;
  LoadedDocument& operator=(const LoadedDocument&) = delete;

  // Loads the parser's next document; false when it does not parse.
  bool load_next(YamlParser& parser) {
    release();
    if (yaml_parser_load(parser.get(), &document_) == 0) return false;
    loaded_ = true;
    return true;
  }
  void release() noexcept {
    if (loaded_) yaml_document_delete(&document_);
    loaded_ = false;
  }
  yaml_document_t& document() { return document_; }
  yaml_node_t* root() { return yaml_document_get_root_node(&document_); }

 private:
  yaml_document_t document_{};
  bool loaded_ = false;
};

std::string read_match_rules_file(const std::string& path) {
  return read_capped_file(path, kConfigurationByteLimit,
                          {"cannot open match rules: " + path, "cannot read match rules: " + path,
                           "match rules YAML exceeds 1 MiB"});
}

void read_marker_rules(yaml_document_t& document, const MatchRulesMapping& root, MatchRules& rules) {
  std::set<std::string> rule_ids;
  if (const auto found = root.find("ordered_markers"); found != root.end()) {
    for (const yaml_node_t* entry :
         match_rules_sequence(document, found->second, "match rules: ordered_markers must be a sequence")) {
      const MatchRulesMapping marker = match_rules_mapping(document, entry, {"id", "before", "after"});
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
    for (const yaml_node_t* entry :
         match_rules_sequence(document, found->second, "match rules: suffix_markers must be a sequence")) {
      const MatchRulesMapping marker = match_rules_mapping(document, entry, {"id", "marker"});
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

  YamlParser parser;
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(rules.yaml_text.data()),
                               rules.yaml_text.size());
  LoadedDocument document;
  if (!document.load_next(parser)) {
    const char* problem = parser.get()->problem;
    throw std::invalid_argument(std::string("match rules YAML: ") + (problem != nullptr ? problem : "parse error"));
  }

  const MatchRulesMapping root = match_rules_mapping(document.document(), document.root(),
                                                     {"schema", "partition_by", "ordered_markers", "suffix_markers"});
  if (match_rules_scalar(root, "schema") != kMatchRulesSchema) {
    throw std::invalid_argument("unsupported match rules schema");
  }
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
  if (document.root() != nullptr) throw std::invalid_argument("match rules: only one YAML document is allowed");
  return rules;
}

}  // namespace quillmoth
