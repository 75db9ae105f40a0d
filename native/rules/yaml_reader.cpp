/*
 * Reads configuration text and turns it into one libyaml document, with typed accessors over its
 * nodes. The file is read in pieces and cut off past a byte cap. Before the document is loaded, a
 * cheap event-only pass refuses over-deep nesting. A second load then checks that the stream holds
 * a single document. Accessor faults throw std::invalid_argument whose message starts with the
 * rules' subject.
 */
#include "rules/yaml_reader.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quillmoth {

namespace {

constexpr std::size_t kReadPieceBytes = 4096;

// A node with no tag never matches, so under the strict rules an untagged node is refused.
bool tag_is(const yaml_node_t* node, const char* tag) {
  return node->tag != nullptr && std::strcmp(reinterpret_cast<const char*>(node->tag), tag) == 0;
}

// For example, with kConfigurationNodes and the fault "missing rules", the message is
// "configuration: missing rules".
[[noreturn]] void throw_node_fault(const YamlNodeRules& rules, std::string_view fault) {
  std::string message(rules.subject);
  message += ": ";
  message += fault;
  throw std::invalid_argument(message);
}

}  // namespace

YamlParser::YamlParser(std::string_view text) {
  if (yaml_parser_initialize(&parser_) == 0) throw std::runtime_error("cannot initialize YAML parser");
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// libyaml leaves problem null when it gives no reason.
std::string YamlParser::problem() const { return parser_.problem != nullptr ? parser_.problem : "parse error"; }

std::string read_capped_file(const std::string& path, std::size_t limit, const CappedFileMessages& messages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(messages.cannot_open);
  std::string text;
  char buffer[kReadPieceBytes];
  while (true) {
    in.read(buffer, sizeof buffer);
    const auto delivered = static_cast<std::size_t>(in.gcount());
    // At end of file the stream fails but gcount still holds the last partial piece, which is
    // appended first; only the next read, delivering 0 bytes, returns. bad() tells a failed read
    // apart from the end of the file.
    if (!in && delivered == 0) {
      if (in.bad()) throw std::invalid_argument(messages.cannot_read);
      return text;
    }
    text.append(buffer, delivered);
    // The check follows each append, so exactly `limit` bytes pass. With the 1 MiB cap, a
    // 1048577-byte file throws on its 257th piece.
    if (text.size() > limit) throw std::invalid_argument(messages.too_large);
  }
}

std::string read_configuration_file(const std::string& path) {
  return read_capped_file(path, kConfigurationByteLimit,
                          {"cannot open configuration: " + path, "cannot read configuration: " + path,
                           "configuration exceeds 1 MiB: " + path});
}

bool yaml_nesting_within_limit(std::string_view text) {
  YamlParser parser(text);
  std::size_t depth = 0;
  for (;;) {
    yaml_event_t event;
    // Parse errors return true here so that the full load reports them with libyaml's problem
    // text.
    if (yaml_parser_parse(parser.get(), &event) == 0) return true;
    const yaml_event_type_t type = event.type;
    // The type is copied before the event is deleted, so each event is freed on every path out of
    // the loop.
    yaml_event_delete(&event);
    if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
      // The 65th open collection fails, whether sequences or mappings or a mix of both.
      if (++depth > kYamlNestingLimit) return false;
    } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
      --depth;
    } else if (type == YAML_STREAM_END_EVENT) {
      return true;
    }
  }
}

void parse_configuration_yaml(const std::string& text, yaml_document_t& document) {
  // The document is zeroed first so that on any throw the caller holds a zeroed document.
  std::memset(&document, 0, sizeof document);
  // The size check runs before the nesting pass, so oversized text is never scanned.
  if (text.size() > kConfigurationByteLimit) throw std::invalid_argument("configuration exceeds 1 MiB");
  if (!yaml_nesting_within_limit(text)) throw std::invalid_argument("configuration YAML: nesting is too deep");
  YamlParser parser(text);
  if (yaml_parser_load(parser.get(), &document) == 0) {
    std::memset(&document, 0, sizeof document);
    throw std::invalid_argument("configuration YAML: " + parser.problem());
  }
  // The stream must end after the first document: a second load has to
  // succeed with an empty (rootless) document.
  LoadedYamlDocument next;
  // The next document is released by its destructor whether the check passes or throws.
  if (!next.load_next(parser) || next.root() != nullptr) {
    yaml_document_delete(&document);
    std::memset(&document, 0, sizeof document);
    throw std::invalid_argument("configuration must contain one valid YAML document");
  }
}

yaml_node_t* get_yaml_root_node(yaml_document_t& document) { return yaml_document_get_root_node(&document); }

void delete_yaml_document(yaml_document_t& document) noexcept {
  yaml_document_delete(&document);
  std::memset(&document, 0, sizeof document);
}

bool LoadedYamlDocument::load_next(YamlParser& parser) {
  // Releasing first means a failed load never leaves the previous document owned.
  release();
  if (yaml_parser_load(parser.get(), &document_) == 0) {
    std::memset(&document_, 0, sizeof document_);
    return false;
  }
  loaded_ = true;
  return true;
}

void LoadedYamlDocument::release() noexcept {
  if (loaded_) yaml_document_delete(&document_);
  std::memset(&document_, 0, sizeof document_);
  loaded_ = false;
}

// The text of a scalar node by its length, so that NUL bytes written as
// "\0" escapes are seen (and, under the strict rules, refused).
std::string read_configuration_scalar(const yaml_node_t* node, const YamlNodeRules& rules) {
  if (node == nullptr || node->type != YAML_SCALAR_NODE) throw_node_fault(rules, "expected a scalar");
  if (rules.strict && !tag_is(node, YAML_STR_TAG) && !tag_is(node, YAML_INT_TAG) && !tag_is(node, YAML_FLOAT_TAG) &&
      !tag_is(node, YAML_BOOL_TAG)) {
    throw_node_fault(rules, "unsupported scalar tag");
  }
  // The value is copied by its length, not up to a NUL, so embedded NUL bytes stay in the string.
  std::string value(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
  if (rules.strict && value.find('\0') != std::string::npos) throw_node_fault(rules, "NUL is not allowed");
  return value;
}

std::vector<yaml_node_t*> read_configuration_sequence(yaml_document_t& document, const yaml_node_t* node,
                                                      const YamlNodeRules& rules, std::string_view not_a_sequence) {
  // Under the strict rules a sequence with a non-seq tag is refused just like a node of the wrong
  // type.
  if (node == nullptr || node->type != YAML_SEQUENCE_NODE || (rules.strict && !tag_is(node, YAML_SEQ_TAG))) {
    if (!not_a_sequence.empty()) throw std::invalid_argument(std::string(not_a_sequence));
    throw_node_fault(rules, "expected a sequence");
  }
  std::vector<yaml_node_t*> items;
  // libyaml stores item ids between start and top, so their difference is the item count.
  items.reserve(static_cast<std::size_t>(node->data.sequence.items.top - node->data.sequence.items.start));
  for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
    items.push_back(yaml_document_get_node(&document, *item));
  }
  return items;
}

ConfigurationMapping read_configuration_mapping(yaml_document_t& document, const yaml_node_t* node,
                                                const std::set<std::string>& allowed_keys,
                                                const YamlNodeRules& rules) {
  if (node == nullptr || node->type != YAML_MAPPING_NODE || (rules.strict && !tag_is(node, YAML_MAP_TAG))) {
    throw_node_fault(rules, "expected a mapping");
  }
  ConfigurationMapping mapping;
  for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
    std::string key = read_configuration_scalar(yaml_document_get_node(&document, pair->key), rules);
    // Keys are read under the same rules as values, so a non-scalar or NUL-bearing key throws too.
    // The first repeated key stops the read.
    if (!allowed_keys.contains(key) || mapping.contains(key)) throw_node_fault(rules, "unknown or duplicate key: " + key);
    mapping.emplace(std::move(key), yaml_document_get_node(&document, pair->value));
  }
  return mapping;
}

// The node returned is borrowed from the document, as the mapping's values are.
yaml_node_t* require_configuration_key(const ConfigurationMapping& mapping, const std::string& key,
                                       const YamlNodeRules& rules) {
  const auto it = mapping.find(key);
  if (it == mapping.end()) throw_node_fault(rules, "missing " + key);
  return it->second;
}

}  // namespace quillmoth
