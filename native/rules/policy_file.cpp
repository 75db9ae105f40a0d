/*
 * Reads a policy file into a PolicySource: its path, the SHA-256 of its raw text, its format, and
 * parallel lists of text lines and their line numbers. Tab-separated files are split into lines as
 * they are. Files with a YAML extension are checked for schema and kind and then rewritten into
 * the same line form: "# key=value" metadata lines, a tab-joined header from the kind's registered
 * field list, and one tab-joined row per rule. That way a line-based parser reads both formats
 * alike. A registry built once holds each kind's rule columns and metadata keys.
 */
#include "rules/policy_file.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string_view>

#include "model/normalised_path.hpp"
#include "model/sha256.hpp"
#include "rules/rule_text.hpp"
#include "rules/yaml_reader.hpp"

namespace quillmoth {

namespace {

// Every YAML policy's top-level schema key must equal this text, whatever its kind.
constexpr const char* kPolicySchema = "quillmoth-policy-v1";
// The same text as the reconciliation version 2 schema; YAML reconciliation policies must declare
// it as their manifest_schema.
constexpr const char* kReconciliationSchemaV2 = "quillmoth.event-reconciliation-policy/v2";

// Per policy kind, this holds the ordered rule columns, which become the header and column order
// of generated rows. It also holds the set of required metadata keys, which std::set iterates in
// sorted order.
struct PolicyRegistries {
  std::map<std::string, std::vector<std::string>> rule_fields;
  std::map<std::string, std::set<std::string>> metadata_keys;
};

// Built once on first use and never changed afterwards.
const PolicyRegistries& policy_registries() {
  // A function-local static is initialised on the first call, and that initialisation is
  // thread-safe. The reconciliation column list here is also the version 2 header the
  // reconciliation parser compares against.
  static const PolicyRegistries registries{
      {
          {kClassificationPolicyKind,
           {"rule_id", "priority", "provider_scope", "source_domain", "field", "match", "pattern", "role",
            "required_fields", "structural_participation", "cost_treatment", "context_treatment",
            "provenance_treatment", "missing_evidence_behavior", "concrete_identity_behavior", "note"}},
          {kSymbolNormalizationPolicyKind,
           {"priority", "rule_id", "provider_scope", "source_domain", "field", "match", "pattern", "structural_symbol",
            "note"}},
          {kEventReconciliationPolicyKind,
           {"priority", "rule_id", "provider_scope", "source_domain", "task_type", "generic_context_id",
            "concrete_context_id", "min_contained_fraction", "task_op_type", "communication_op_name_prefix",
            "identity_policy", "note"}},
      },
      {
          {kClassificationPolicyKind,
           {"fallback_context_treatment", "fallback_cost_treatment", "fallback_identity_role",
            "fallback_provenance_treatment", "manifest_schema", "missing_evidence_behavior", "policy_id",
            "policy_version", "provider_scopes"}},
          {kSymbolNormalizationPolicyKind, {"policy_id", "policy_version"}},
          {kEventReconciliationPolicyKind, {"manifest_schema", "policy_id", "policy_version", "unmatched_behavior"}},
      },
  };
  return registries;
}

// Fields a YAML rule may leave out; they become empty columns.
bool is_optional_rule_field(std::string_view field) {
  // Only these five may be absent from a YAML rule; for every other column the converter calls
  // require_configuration_key.
  return field == "note" || field == "task_type" || field == "task_op_type" || field == "required_fields" ||
         field == "communication_op_name_prefix";
}

// ".yaml" or ".yml" as the last component's extension, case-sensitive; a
// name whose only dot leads it (".yaml") has no extension.
bool is_yaml_policy_path(const std::string& path) {
  // filename() of "dir/rules.yaml" is "rules.yaml"; "." and ".." have no extension.
  const std::string name = std::filesystem::path(path).filename().string();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // rfind takes the last dot, so "a.tar.yml" gives ".yml". A name with no dot, or whose only dot
  // leads it, is read as tab-separated, and so is "rules.YAML".
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  return extension == ".yaml" || extension == ".yml";
}

// libyaml counts mark lines from zero, so one is added to give the line a person sees.
std::uint64_t source_line_of(const yaml_node_t* node) { return static_cast<std::uint64_t>(node->start_mark.line) + 1; }

// Both lists grow together, so index i of lines and of line_numbers always describe the same line.
void append_line(PolicySource& source, std::string line, std::uint64_t line_number) {
  source.lines.push_back(std::move(line));
  source.line_numbers.push_back(line_number);
}

PolicySource read_tab_separated_manifest(const std::string& path, const std::string& text) {
  PolicySource source;
  source.source_path = path;
  source.sha256 = sha256_hex(text);
  source.format = kPolicyFormatFlatTsv;
  std::size_t begin = 0;
  std::uint64_t line_number = 1;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    append_line(source, text.substr(begin, end - begin), line_number++);
    begin = end + 1;
  }
  return source;
}

PolicySource read_yaml_policy(const std::string& path, const std::string& kind, const std::string& text) {
  ConfigurationDocument parsed(text);
  // Only these four top-level keys are allowed. Schema and kind are checked before any rule is
  // read, and both failures share one message.
  const ConfigurationMapping root =
      read_configuration_mapping(parsed.document(), parsed.root(), {"schema", "kind", "metadata", "rules"});
  const std::string wrong_kind = "unsupported policy schema or wrong policy kind: " + path;
  if (read_configuration_scalar(require_configuration_key(root, "schema")) != kPolicySchema) {
    throw std::invalid_argument(wrong_kind);
  }
  if (read_configuration_scalar(require_configuration_key(root, "kind")) != kind) {
    throw std::invalid_argument(wrong_kind);
  }
  const yaml_node_t* rules = require_configuration_key(root, "rules");
  const yaml_node_t* metadata = require_configuration_key(root, "metadata");
  return convert_policy_yaml_to_manifest(parsed.document(), metadata, rules, kind, path, text);
}

}  // namespace

const std::vector<std::string>& policy_rule_fields(const std::string& kind) {
  // at() throws std::out_of_range for a kind with no registered entry.
  return policy_registries().rule_fields.at(kind);
}

const std::set<std::string>& policy_metadata_keys(const std::string& kind) {
  return policy_registries().metadata_keys.at(kind);
}

PolicySource load_policy_file(const std::string& path, const std::string& kind) {
  // The text is read once and feeds both the hash and the parse; the format is chosen by the
  // extension alone.
  const std::string text = read_configuration_file(path);
  if (is_yaml_policy_path(path)) return read_yaml_policy(path, kind, text);
  return read_tab_separated_manifest(path, text);
}

std::string read_policy_value(const yaml_node_t* node) {
  std::string value = read_configuration_scalar(node);
  // Tabs would split a value into extra columns, and line breaks would split it into extra lines,
  // once it is joined into manifest rows. Leading or trailing whitespace is rejected too; an empty
  // value passes.
  const bool multi_line = value.find_first_of("\t\r\n") != std::string::npos;
  const bool padded = !value.empty() && (is_manifest_whitespace(value.front()) || is_manifest_whitespace(value.back()));
  if (multi_line || padded) {
    throw std::invalid_argument("policy values must be single-line without surrounding whitespace");
  }
  return value;
}

PolicySource convert_policy_yaml_to_manifest(yaml_document_t& document, const yaml_node_t* metadata,
                                             const yaml_node_t* rules, const std::string& kind, const std::string& path,
                                             const std::string& text) {
  PolicySource source;
  source.source_path = path;
  source.sha256 = sha256_hex(text);
  source.format = kPolicyFormatYaml;

  const std::set<std::string>& metadata_keys = policy_metadata_keys(kind);
  const ConfigurationMapping metadata_values = read_configuration_mapping(document, metadata, metadata_keys);
  std::string manifest_schema;
  // Every registered key is required and becomes a "# key=value" line, the form
  // read_manifest_metadata searches for, at the YAML line of its value.
  for (const std::string& key : metadata_keys) {
    const yaml_node_t* value_node = require_configuration_key(metadata_values, key);
    std::string value = read_policy_value(value_node);
    if (key == "manifest_schema") manifest_schema = value;
    append_line(source, "# " + key + "=" + value, source_line_of(value_node));
  }
  // The YAML form always yields the reconciliation manifest's version 2 layout.
  if (kind == kEventReconciliationPolicyKind && manifest_schema != kReconciliationSchemaV2) {
    throw std::invalid_argument("YAML reconciliation requires policy/v2");
  }

  const std::vector<std::string>& fields = policy_rule_fields(kind);
  const std::set<std::string> field_set(fields.begin(), fields.end());
  std::string header;
  // The header is the registered columns joined by tabs, so for reconciliation it always equals
  // the version 2 header; it takes the line of the rules node.
  for (const std::string& field : fields) header += (header.empty() ? "" : "\t") + field;
  append_line(source, std::move(header), source_line_of(rules));

  for (const yaml_node_t* rule : read_configuration_sequence(document, rules)) {
    // A rule mapping may hold only registered column names.
    const ConfigurationMapping values = read_configuration_mapping(document, rule, field_set);
    std::string line;
    std::string first_value;
    for (const std::string& field : fields) {
      std::string value;
      // A present optional field is read and checked like any other. An absent one stays empty, so
      // each row still has one column per field.
      if (!is_optional_rule_field(field) || values.contains(field)) {
        value = read_policy_value(require_configuration_key(values, field));
      }
      // Comparing addresses marks the first column: it gets no tab before it, and its value is
      // kept for the check below.
      if (&field == &fields.front()) {
        first_value = value;
      } else {
        line += '\t';
      }
      line += value;
    }
    // A row starting with "#" would read back as a comment or metadata line.
    if (!first_value.empty() && first_value.front() == '#') {
      throw std::invalid_argument("policy first field cannot begin with #");
    }
    // Each row takes the line of its rule mapping, so row errors from the manifest parser point
    // into the YAML file.
    append_line(source, std::move(line), source_line_of(rule));
  }
  return source;
}

std::string absolute_policy_path(const std::string& path) {
  return normalised_path(path).string();
}

}  // namespace quillmoth
