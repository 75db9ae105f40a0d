#pragma once

#include <yaml.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoth {

// Configuration files and texts larger than this are rejected unread.
inline constexpr std::size_t kConfigurationByteLimit = 1048576;

// Texts nesting sequences and mappings deeper than this are refused before
// they are loaded: libyaml's scanner looks again at every open level for each
// token, so a text of a million "[" would keep it busy for hours. No
// configuration format needs more than a few levels.
inline constexpr std::size_t kYamlNestingLimit = 64;

// The entries of one YAML mapping, keyed by key text in byte order. The
// value nodes are borrowed from the document and die with it.
using ConfigurationMapping = std::map<std::string, yaml_node_t*>;

// How a reader walks a document's nodes: the word its messages start with,
// and whether it holds them to the strict rules (core str/int/float/bool
// scalar tags only, no NUL bytes, seq- and map-tagged collections).
struct YamlNodeRules {
  std::string_view subject;
  bool strict = true;
};

// Configuration files (--rules-config, policy files) are read strictly.
inline constexpr YamlNodeRules kConfigurationNodes{"configuration", true};

// The messages a rule file reader reports a failed read with.
struct CappedFileMessages {
  std::string cannot_open;
  std::string cannot_read;  // a read failed: never taken for the end of the file
  std::string too_large;
};

// Reads a file's bytes unchanged, in 4096-byte pieces, and stops as soon as
// the text passes `limit` bytes; each failure throws std::invalid_argument
// with its message.
std::string read_capped_file(const std::string& path, std::size_t limit, const CappedFileMessages& messages);

// Reads a configuration file's bytes unchanged, in 4096-byte pieces, and
// stops as soon as the text passes the 1 MiB cap.
std::string read_configuration_file(const std::string& path);

// Parses the text into exactly one YAML document, which the caller then owns
// and releases with delete_yaml_document. On failure nothing is left to
// release.
void parse_configuration_yaml(const std::string& text, yaml_document_t& document);

// False when the text nests sequences and mappings more than
// kYamlNestingLimit deep; a text that does not parse passes, so that the
// load reports its fault.
bool yaml_nesting_within_limit(std::string_view text);

// The root node, or nullptr for a document without content.
yaml_node_t* get_yaml_root_node(yaml_document_t& document);

void delete_yaml_document(yaml_document_t& document) noexcept;

// Typed access under `rules`; mapping keys must be allowed and unique.
// Each fault throws std::invalid_argument "SUBJECT: ..."; a node that is no
// sequence throws `not_a_sequence` instead when one is given.
std::string read_configuration_scalar(const yaml_node_t* node, const YamlNodeRules& rules = kConfigurationNodes);
std::vector<yaml_node_t*> read_configuration_sequence(yaml_document_t& document, const yaml_node_t* node,
                                                      const YamlNodeRules& rules = kConfigurationNodes,
                                                      std::string_view not_a_sequence = {});
ConfigurationMapping read_configuration_mapping(yaml_document_t& document, const yaml_node_t* node,
                                                const std::set<std::string>& allowed_keys,
                                                const YamlNodeRules& rules = kConfigurationNodes);
yaml_node_t* require_configuration_key(const ConfigurationMapping& mapping, const std::string& key,
                                       const YamlNodeRules& rules = kConfigurationNodes);

// Owns a libyaml parser over a text for the length of one parse; the text
// must outlive it.
class YamlParser {
 public:
  explicit YamlParser(std::string_view text);
  ~YamlParser() { yaml_parser_delete(&parser_); }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  yaml_parser_t* get() { return &parser_; }

  // Why the last load failed, in libyaml's words ("parse error" when it
  // gives none).
  std::string problem() const;

 private:
  yaml_parser_t parser_{};
};

// Owns the document that a parser loaded last.
class LoadedYamlDocument {
 public:
  LoadedYamlDocument() = default;
  ~LoadedYamlDocument() { release(); }
  LoadedYamlDocument(const LoadedYamlDocument&) = delete;
  LoadedYamlDocument& operator=(const LoadedYamlDocument&) = delete;

  // Loads the parser's next document; false when it does not parse. A
  // stream past its last document loads an empty (rootless) one.
  bool load_next(YamlParser& parser);
  void release() noexcept;

  yaml_document_t& document() { return document_; }
  yaml_node_t* root() { return yaml_document_get_root_node(&document_); }

 private:
  yaml_document_t document_{};
  bool loaded_ = false;
};

// Owns one parsed configuration document and releases it on every way out.
class ConfigurationDocument {
 public:
  explicit ConfigurationDocument(const std::string& text) { parse_configuration_yaml(text, document_); }
  ~ConfigurationDocument() { delete_yaml_document(document_); }
  ConfigurationDocument(const ConfigurationDocument&) = delete;
  ConfigurationDocument& operator=(const ConfigurationDocument&) = delete;

  yaml_document_t& document() { return document_; }
  yaml_node_t* root() { return get_yaml_root_node(document_); }

 private:
  yaml_document_t document_{};
};

}  // namespace quillmoth
