#include "rules/yaml_reader.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quillmoth {

namespace {

constexpr std::size_t kReadPieceBytes = 4096;

bool tag_is(const yaml_node_t* node, const char* tag) {
  return node->tag != nullptr && std::strcmp(reinterpret_cast<const char*>(node->tag), tag) == 0;
}

}  // namespace

YamlParser::YamlParser() {
  if (yaml_parser_initialize(&parser_) == 0) throw std::runtime_error("cannot initialize YAML parser");
}

std::string read_capped_file(const std::string& path, std::size_t limit, const CappedFileMessages& messages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(messages.cannot_open);
  std::string text;
  char buffer[kReadPieceBytes];
  while (true) {
    in.read(buffer, sizeof buffer);
    const auto delivered = static_cast<std::size_t>(in.gcount());
    if (!in && delivered == 0) {
      if (in.bad()) throw std::invalid_argument(messages.cannot_read);
      return text;
    }
    text.append(buffer, delivered);
    if (text.size() > limit) throw std::invalid_argument(messages.too_large);
  }
}

std::string read_configuration_file(const std::string& path) {
  return read_capped_file(path, kConfigurationByteLimit,
                          {"cannot open configuration: " + path, "cannot read configuration: " + path,
                           "configuration exceeds 1 MiB: " + path});
}

void parse_configuration_yaml(const std::string& text, yaml_document_t& document) {
  std::memset(&document, 0, sizeof document);
  if (text.size() > kConfigurationByteLimit) throw std::invalid_argument("configuration exceeds 1 MiB");
  YamlParser parser;
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (yaml_parser_load(parser.get(), &document) == 0) {
    std::memset(&document, 0, sizeof document);
    const char* problem = parser.get()->problem;
    throw std::invalid_argument(std::string("configuration YAML: ") + (problem != nullptr ? problem : "parse error"));
  }
  // The stream must end after the first document: a second load has to
  // succeed with an empty (rootless) document.
  yaml_document_t scratch{};
  const bool loaded = yaml_parser_load(parser.get(), &scratch) != 0;
  const bool second_document = loaded && yaml_document_get_root_node(&scratch) != nullptr;
  if (loaded) yaml_document_delete(&scratch);
  if (!loaded || second_document) {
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

std::string read_configuration_scalar(const yaml_node_t* node) {
  if (node == nullptr || node->type != YAML_SCALAR_NODE)
    throw std::invalid_argument("configuration: expected a scalar");
  if (!tag_is(node, YAML_STR_TAG) && !tag_is(node, YAML_INT_TAG) && !tag_is(node, YAML_FLOAT_TAG) &&
      !tag_is(node, YAML_BOOL_TAG)) {
    throw std::invalid_argument("configuration: unsupported scalar tag");
  }
  std::string value(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
  if (value.find('\0') != std::string::npos) throw std::invalid_argument("configuration: NUL is not allowed");
  return value;
}

std::vector<yaml_node_t*> read_configuration_sequence(yaml_document_t& document, const yaml_node_t* node) {
  if (node == nullptr || node->type != YAML_SEQUENCE_NODE || !tag_is(node, YAML_SEQ_TAG)) {
    throw std::invalid_argument("configuration: expected a sequence");
  }
  std::vector<yaml_node_t*> items;
  items.reserve(static_cast<std::size_t>(node->data.sequence.items.top - node->data.sequence.items.start));
  for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
    items.push_back(yaml_document_get_node(&document, *item));
  }
  return items;
}

ConfigurationMapping read_configuration_mapping(yaml_document_t& document, const yaml_node_t* node,
                                                const std::set<std::string>& allowed_keys) {
  if (node == nullptr || node->type != YAML_MAPPING_NODE || !tag_is(node, YAML_MAP_TAG)) {
    throw std::invalid_argument("configuration: expected a mapping");
  }
  ConfigurationMapping mapping;
  for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
    std::string key = read_configuration_scalar(yaml_document_get_node(&document, pair->key));
    if (!allowed_keys.contains(key)) throw std::invalid_argument("configuration: unknown or duplicate key: " + key);
    yaml_node_t* value = yaml_document_get_node(&document, pair->value);
    if (mapping.contains(key)) throw std::invalid_argument("configuration: unknown or duplicate key: " + key);
    mapping.emplace(std::move(key), value);
  }
  return mapping;
}

yaml_node_t* require_configuration_key(const ConfigurationMapping& mapping, const std::string& key) {
  const auto it = mapping.find(key);
  if (it == mapping.end()) throw std::invalid_argument("configuration: missing " + key);
  return it->second;
}

}  // namespace quillmoth
