#pragma once

#include <yaml.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillmoth {

// The manifest lines of one rule policy file, whichever form it had. A
// TAB-separated manifest arrives line for line; a YAML policy arrives
// converted into the same forms:
//   # policy_id=default-cls                (metadata line)
//   rule_id<TAB>priority<TAB>...            (header: the kind's field names)
//   compute.kernel<TAB>100<TAB>...          (one rule row per YAML rule)
struct PolicySource {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> line_numbers;  // 1-based source line of each entry of `lines`
  std::string source_path;                  // as the caller gave it
  std::string sha256;                       // digest of the file's bytes as read
  std::string format;                       // "flat_tsv" or "yaml"
};

inline constexpr const char* kPolicyFormatFlatTsv = "flat_tsv";
inline constexpr const char* kPolicyFormatYaml = "yaml";

// The three policy kinds.
inline constexpr const char* kClassificationPolicyKind = "classification";
inline constexpr const char* kSymbolNormalizationPolicyKind = "symbol_normalization";
inline constexpr const char* kEventReconciliationPolicyKind = "event_reconciliation";

// Reads a policy file (1 MiB cap for both forms). A path ending in ".yaml" or
// ".yml" is a YAML policy of schema "quillmoth-policy-v1" that must be of the
// given kind; every other path is a TAB-separated manifest, not checked here.
PolicySource load_policy_file(const std::string& path, const std::string& kind);

// Converts the metadata mapping and rules sequence of a parsed YAML policy
// (or of a rules-configuration section) of the given kind into manifest
// lines; `text` is the YAML text the digest is taken of.
PolicySource convert_policy_yaml_to_manifest(yaml_document_t& document, const yaml_node_t* metadata,
                                             const yaml_node_t* rules, const std::string& kind, const std::string& path,
                                             const std::string& text);

// A YAML policy value: a scalar on one line without white space at its ends.
std::string read_policy_value(const yaml_node_t* node);

// The rule field names (header columns, in order) and the metadata keys of a
// kind; an unknown kind throws std::out_of_range.
const std::vector<std::string>& policy_rule_fields(const std::string& kind);
const std::set<std::string>& policy_metadata_keys(const std::string& kind);

// The path made absolute against the current directory and normalised
// lexically ("." dropped, ".." taken with the component before it, repeated
// separators collapsed), as the policies record their sources.
std::string absolute_policy_path(const std::string& path);

}  // namespace quillmoth
