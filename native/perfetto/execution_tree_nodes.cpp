/*
 * Loads every tree node of a timeline database into a map keyed by database index, device, view
 * and node id. It then links each node to its children in display order and signs each subtree's
 * shape bottom-up with a SHA-256 digest. Repeat nodes whose shapes match share a letter alias.
 * Linking must come before signing and signing before naming, which link_and_sign_nodes enforces;
 * load_nodes runs that chain after reading the rows.
 */
#include "perfetto/execution_tree_nodes.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/sha256.hpp"
#include "perfetto/timeline_database.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

namespace {

// Rows come sorted by database, device and display order; a null parent reads as '' and a null
// repeat_count as 0.
constexpr const char* kNodeQuery =
    "SELECT node_id, COALESCE(parent_node_id, ''), local_node_id, path, kind, label, COALESCE(category, ''), "
    "db_idx, device_id, view_name, tree_depth, display_order, COALESCE(repeat_count, 0) "
    "FROM quillmoth_v_tree_node ORDER BY db_idx, device_id, display_order";

// Only one letter of the kind enters a signature; any kind other than the three known ones becomes
// 'U'.
char kind_letter(const std::string& kind) {
  if (kind == "seq") return 'S';
  if (kind == "repeat") return 'R';
  if (kind == "atom") return 'A';
  return 'U';
}

// A parent key naming no loaded node leaves the child unlinked, so that child roots its own
// subtree; children are sorted only after every link exists.
void link_children(NodeMap& nodes) {
  for (auto& [key, node] : nodes) {
    if (node.parent_key.empty()) continue;
    const auto parent = nodes.find(node.parent_key);
    if (parent != nodes.end()) parent->second.children.push_back(key);
  }
  for (auto& [key, node] : nodes) {
    std::sort(node.children.begin(), node.children.end(), [&](const std::string& a, const std::string& b) {
      return nodes.at(a).display_order < nodes.at(b).display_order;
    });
  }
}

// Signs every subtree bottom-up with an explicit stack, so that the depth of
// a tree never reaches the call stack. A child's text is dropped once its
// parent's is built. Every node of a parent cycle is the child of the next,
// so a walk from any of them comes back to a node whose subtree is open.
void sign_topologies(NodeMap& nodes) {
  enum class State : std::uint8_t { unseen, open, signed_ };
  // A default-constructed State is unseen, its first enumerator, so operator[] on a node not yet
  // visited reads as unseen.
  std::unordered_map<const Node*, State> states;
  struct Frame {
    Node* node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  for (auto& [key, start] : nodes) {
    if (states[&start] == State::signed_) continue;
    stack.push_back({&start, 0});
    states[&start] = State::open;
    while (!stack.empty()) {
      // frame is fetched again on each pass because the push_back below can reallocate the stack;
      // the continue right after that push keeps the stale reference from being used.
      Frame& frame = stack.back();
      Node& node = *frame.node;
      if (frame.next_child < node.children.size()) {
        Node& child = nodes.at(node.children[frame.next_child++]);
        State& state = states[&child];
        if (state == State::open) throw std::invalid_argument("execution tree parent cycle at node " + child.key);
        if (state == State::unseen) {
          state = State::open;
          stack.push_back({&child, 0});
        }
        continue;
      }
      // For example, a seq over two atoms signs as "S(A(),A())"; only kinds and shape enter, so
      // subtrees with different labels but the same shape share a digest.
      std::string signature(1, kind_letter(node.kind));
      signature += '(';
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        Node& child = nodes.at(node.children[i]);
        if (i != 0) signature += ',';
        signature += child.topology_signature;
        std::string().swap(child.topology_signature);
      }
      signature += ')';
      node.topology_signature_sha256 = sha256_hex(signature);
      node.topology_signature = std::move(signature);
      states[&node] = State::signed_;
      stack.pop_back();
    }
  }
}

void name_motifs(NodeMap& nodes) {
  // Only repeat nodes are named. The digests sit sorted in a std::set, so aliases follow digest
  // order rather than tree order, and repeats of equal shape share one alias.
  std::set<std::string> digests;
  for (const auto& [key, node] : nodes) {
    if (node.kind == "repeat") digests.insert(node.topology_signature_sha256);
  }
  std::map<std::string, std::string, std::less<>> aliases;
  std::uint64_t number = 0;
  for (const std::string& digest : digests) aliases.emplace(digest, motif_alias_of(++number));
  for (auto& [key, node] : nodes) {
    if (node.kind == "repeat") node.motif_alias = aliases.at(node.topology_signature_sha256);
  }
}

}  // namespace

std::string make_node_key(std::int64_t db_idx, std::int64_t device_id, std::string_view view_name,
                          std::string_view node_id) {
  std::string key;
  key.reserve(view_name.size() + node_id.size() + 16);
  assign_node_key(key, db_idx, device_id, view_name, node_id);
  return key;
}

// Fields are written as decimals and texts joined by the 0x1f separator; the caller's buffer is
// cleared and reused, which make_node_key sizes in advance for two numbers beside the texts.
void assign_node_key(std::string& key, std::int64_t db_idx, std::int64_t device_id, std::string_view view_name,
                     std::string_view node_id) {
  key.clear();
  append_decimal(key, db_idx);
  key += '\x1f';
  append_decimal(key, device_id);
  key += '\x1f';
  key.append(view_name);
  key += '\x1f';
  key.append(node_id);
}

const char* node_query_sql() { return kNodeQuery; }

// Gives spreadsheet-column letters for a number counted from 1: 1 is "A", 26 is "Z", 27 is "AA",
// 53 is "BA". Tracing 27: e=26 gives 'A' and number 1, then e=0 gives 'A' and the loop stops.
std::string motif_alias_of(std::uint64_t number) {
  std::string alias;
  std::uint64_t e = 0;
  do {
    e = number - 1;
    alias.insert(alias.begin(), static_cast<char>('A' + e % 26));
    number = e / 26;
  } while (e >= 26);
  return alias;
}

void link_and_sign_nodes(NodeMap& nodes) {
  link_children(nodes);
  sign_topologies(nodes);
  name_motifs(nodes);
}

NodeMap load_nodes(const SqliteConnection& db) {
  NodeMap nodes;
  const SqliteStatement statement = prepare_timeline_statement(db, kNodeQuery);
  while (statement.step_row(kPerfettoQueryFailed)) {
    Node node;
    node.node_id = column_text(statement, 0);
    node.parent_node_id = column_text(statement, 1);
    node.local_node_id = column_text(statement, 2);
    node.path = column_text(statement, 3);
    node.kind = column_text(statement, 4);
    node.label = column_text(statement, 5);
    node.category = column_text(statement, 6);
    node.db_idx = column_int64_or(statement, 7, 0);
    node.device_id = column_int64_or(statement, 8, 0);
    node.view_name = column_text(statement, 9);
    node.tree_depth = column_int32(statement, 10);
    node.display_order = column_int32(statement, 11);
    node.repeat_count = column_int32(statement, 12);
    node.key = make_node_key(node.db_idx, node.device_id, node.view_name, node.node_id);
    if (!node.parent_node_id.empty()) {
      node.parent_key = make_node_key(node.db_idx, node.device_id, node.view_name, node.parent_node_id);
    }
    // The key is copied before the node is moved because moving node also empties node.key;
    // insert_or_assign lets a later row with the same key replace an earlier one.
    std::string key = node.key;
    nodes.insert_or_assign(std::move(key), std::move(node));
  }
  link_and_sign_nodes(nodes);
  return nodes;
}

}  // namespace quillmoth
