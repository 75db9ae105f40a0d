#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// One node of a published execution tree (a row of quillmoth_v_tree_node),
// addressed across the export by its node key.
struct Node {
  std::string key;
  std::string node_id;
  std::string local_node_id;  // short id within its tree; names slices and repeat contexts
  std::string parent_key;     // empty for a root
  std::string parent_node_id;
  std::string view_name;
  std::string path;
  std::string kind;  // "seq", "repeat" or "atom"
  std::string label;
  std::string category;
  // Unsigned 32-bit values in the tables, held whole so that 2147483648 and
  // above stay positive in keys, names and arguments.
  std::int64_t db_idx = 0;
  std::int64_t device_id = 0;
  std::int32_t tree_depth = 0;
  std::int32_t display_order = 0;
  std::int32_t repeat_count = 0;  // bodies of each occurrence of a repeat node
  std::vector<std::string> children;  // node keys, ascending by display order
  // The shape of the subtree, e.g. S(A(),R(A(),A()),A()); kept only for the
  // roots once their descendants' digests are known.
  std::string topology_signature;
  std::string topology_signature_sha256;
  std::string motif_alias;  // letter code of a repeat node's shape; empty for others
};

// Node keys, in ascending byte order: several outputs walk the map so.
using NodeMap = std::map<std::string, Node>;

// db_idx, device_id, view_name and node_id joined by the unit separator
// 0x1F: node ids are unique only within one database, device and view.
std::string make_node_key(std::int64_t db_idx, std::int64_t device_id, std::string_view view_name,
                          std::string_view node_id);
// The same into `key`, whose storage is reused row after row.
void assign_node_key(std::string& key, std::int64_t db_idx, std::int64_t device_id, std::string_view view_name,
                     std::string_view node_id);

// The nodes of quillmoth_v_tree_node, linked to their children, with their
// topology signatures, digests and motif aliases. A parent cycle throws
// std::invalid_argument "execution tree parent cycle at node " + key; a
// failed query throws SqliteError "Perfetto export query failed: ".
NodeMap load_nodes(const SqliteConnection& db);

// The query load_nodes steps, for benchmarks that time it bare.
const char* node_query_sql();

// Links, signs and names the motifs of nodes already in the map (the part
// of load_nodes after the query).
void link_and_sign_nodes(NodeMap& nodes);

// The motif alias of the n-th distinct shape (from 1): A to Z, then AA.
std::string motif_alias_of(std::uint64_t number);

}  // namespace quillmoth
