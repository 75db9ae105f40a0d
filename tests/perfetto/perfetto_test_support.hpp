#pragma once

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/tree_node_occurrences.hpp"

namespace quillmoth::testing {

// A node of device 0's view "v" in database 0 unless said otherwise; its
// local id is its node id.
struct NodeSpec {
  std::string node_id;
  std::string parent_node_id;
  std::string kind;
  std::int32_t display_order = 0;
  std::int32_t repeat_count = 0;
  std::int32_t tree_depth = 0;
  std::int32_t db_idx = 0;
  std::int32_t device_id = 0;
  std::string view_name = "v";
};

inline Node& add_node(NodeMap& nodes, const NodeSpec& spec) {
  Node node;
  node.node_id = spec.node_id;
  node.local_node_id = spec.node_id;
  node.parent_node_id = spec.parent_node_id;
  node.kind = spec.kind;
  node.label = spec.node_id + " label";
  node.path = "/" + spec.node_id;
  node.display_order = spec.display_order;
  node.repeat_count = spec.repeat_count;
  node.tree_depth = spec.tree_depth;
  node.db_idx = spec.db_idx;
  node.device_id = spec.device_id;
  node.view_name = spec.view_name;
  node.key = make_node_key(spec.db_idx, spec.device_id, spec.view_name, spec.node_id);
  if (!spec.parent_node_id.empty()) {
    node.parent_key = make_node_key(spec.db_idx, spec.device_id, spec.view_name, spec.parent_node_id);
  }
  const std::string key = node.key;
  return nodes.insert_or_assign(key, std::move(node)).first->second;
}

// An occurrence spanning [start_ns, end_ns) with one anchor.
inline TreeNodeOccurrence occurrence(std::int32_t idx, std::int64_t start_ns, std::int64_t end_ns,
                                     std::string repeat_context = "") {
  TreeNodeOccurrence o;
  o.occurrence_idx = idx;
  o.start_ns = start_ns;
  o.end_ns = end_ns;
  o.repeat_context = std::move(repeat_context);
  o.anchor_start_idx = start_ns;
  o.anchor_end_idx = end_ns;
  o.anchor_count = 1;
  return o;
}

// The text a gzip file holds; "<cannot open>" when it cannot be read.
inline std::string gunzip_file(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return "<cannot open>";
  std::string text;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return text;
}

inline std::string key_of(const std::string& node_id) { return make_node_key(0, 0, "v", node_id); }

// A db index and a device id at which a value read as a signed 32-bit
// integer turns negative; each pair gives both columns the other value too.
struct WideIds {
  std::int64_t db_idx;
  std::int64_t device_id;
};
inline constexpr WideIds kWideIds[] = {{4294967295, 2147483648}, {2147483648, 4294967295}};

// SQL that moves every row of the tables to the db index and device of `ids`.
inline std::string move_to_ids_sql(std::initializer_list<std::string_view> tables, const WideIds& ids) {
  std::string sql;
  for (const std::string_view table : tables) {
    sql += "UPDATE " + std::string(table) + " SET db_idx = " + std::to_string(ids.db_idx) +
           ", device_id = " + std::to_string(ids.device_id) + ";";
  }
  return sql;
}

}  // namespace quillmoth::testing
