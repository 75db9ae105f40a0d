/*
 * Builds the slice windows of the tree tracks and writes each window's JSON arguments. Each
 * occurrence of a node that is neither an atom nor a repeat becomes one window as it stands. Each
 * repeat occurrence becomes one window per body, whose occurrence is folded from that body's
 * member occurrences. Children are assigned to bodies by their parent occurrence index and member
 * order when these are set. Otherwise the repeat context is parsed and matched against the
 * contexts of the repeat's own occurrences.
 */
#include "perfetto/repeat_body_windows.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "model/huge_pages.hpp"
#include "perfetto/trace_writer.hpp"

namespace quillmoth {

namespace {

using Members = std::vector<const TreeNodeOccurrence*>;
// Body number → members, per occurrence index of the repeat node.
using Bodies = std::unordered_map<std::int32_t, std::map<std::int64_t, Members>>;

// Marks a repeat context that two or more repeat occurrences share, so a child found through that
// context cannot be assigned to one of them.
constexpr std::int32_t kAmbiguous = -1;

const std::vector<TreeNodeOccurrence>* occurrences_of(const OccurrenceMap& occurrences, const std::string& key) {
  const auto found = occurrences.find(key);
  return found == occurrences.end() ? nullptr : &found->second;
}

// "outer#2/inner#1" under the repeat "inner": the parent context "outer#2"
// and the body 1. False when the last segment is not "<local id>#<digits>".
bool split_repeat_context(std::string_view context, std::string_view local_node_id, std::string_view& parent,
                          std::string_view& digits) {
  // Example: context "outer#2/inner#1" with local id "inner" splits at the last slash into parent
  // "outer#2" and digits "1". Without a slash, the parent is empty and the whole context is the
  // last segment.
  const std::size_t slash = context.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? context : context.substr(slash + 1);
  parent = slash == std::string_view::npos ? std::string_view() : context.substr(0, slash);
  // Requiring the length to be above id length + 1 guarantees at least one digit after '#'. This
  // means "inner#" is rejected, as is any segment for another id.
  if (last.size() <= local_node_id.size() + 1 || last.substr(0, local_node_id.size()) != local_node_id ||
      last[local_node_id.size()] != '#') {
    return false;
  }
  digits = last.substr(local_node_id.size() + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int32_t body_number(std::string_view digits, const std::string& child_key) {
  // Folds the digits in decimal and throws as soon as the running value passes INT32_MAX. So
  // "2147483648" throws, and "007" gives 7. Checking after every digit keeps the uint64 product
  // from ever overflowing.
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw std::invalid_argument("invalid repeat body number for " + child_key);
    }
  }
  return static_cast<std::int32_t>(value);
}

// The members of every body of the repeat node's occurrences.
Bodies collect_bodies(const Node& repeat, const std::vector<TreeNodeOccurrence>& repeat_occurrences,
                      const OccurrenceMap& occurrences) {
  // The string_view keys point into repeat_occurrences, which outlives this map.
  std::unordered_map<std::string_view, std::int32_t> by_context;
  for (const TreeNodeOccurrence& q : repeat_occurrences) {
    // A second occurrence with the same context replaces the stored index with kAmbiguous.
    const auto [entry, inserted] = by_context.emplace(q.repeat_context, q.occurrence_idx);
    if (!inserted) entry->second = kAmbiguous;
  }
  Bodies bodies;
  for (const std::string& child_key : repeat.children) {
    const auto* child_occurrences = occurrences_of(occurrences, child_key);
    if (child_occurrences == nullptr) continue;
    for (const TreeNodeOccurrence& o : *child_occurrences) {
      // Membership already recorded in the child takes precedence: its member_order is used
      // directly as the body number. The range of member_order is checked later, in
      // append_body_windows.
      if (o.parent_occurrence_idx >= 0) {
        bodies[o.parent_occurrence_idx][o.member_order].push_back(&o);
        continue;
      }
      std::string_view parent;
      std::string_view digits;
      // Children whose last context segment is not "<repeat local id>#<digits>" belong to no body
      // and are skipped.
      if (!split_repeat_context(o.repeat_context, repeat.local_node_id, parent, digits)) continue;
      const auto entry = by_context.find(parent);
      // A child that reaches this point cannot be placed. This happens when its parent context
      // matches no repeat occurrence or matches several.
      if (entry == by_context.end() || entry->second == kAmbiguous) {
        throw std::runtime_error("ambiguous repeat parent without HPO membership for " + child_key);
      }
      bodies[entry->second][body_number(digits, child_key)].push_back(&o);
    }
  }
  return bodies;
}

TreeNodeOccurrence aggregate_body(const TreeNodeOccurrence& q, const Node& repeat, std::int32_t body,
                                  const Members& members) {
  TreeNodeOccurrence a;
  a.node_id = q.node_id;
  a.occurrence_idx = q.occurrence_idx;
  a.parent_occurrence_idx = q.parent_occurrence_idx;
  a.member_order = q.member_order;
  a.repeat_context = q.repeat_context;
  // The body's context extends the repeat occurrence's context. For example, "outer#2" with
  // "inner" and body 3 gives "outer#2/inner#3", and an empty context gives "inner#3".
  if (!a.repeat_context.empty()) a.repeat_context += '/';
  a.repeat_context += repeat.local_node_id;
  a.repeat_context += '#';
  a.repeat_context += std::to_string(body);
  // These sentinels let the first member set every bound. The caller never passes an empty member
  // list.
  a.start_ns = std::numeric_limits<std::int64_t>::max();
  a.end_ns = std::numeric_limits<std::int64_t>::min();
  a.anchor_start_idx = std::numeric_limits<std::int64_t>::max();
  a.anchor_end_idx = std::numeric_limits<std::int64_t>::min();
  for (const TreeNodeOccurrence* m : members) {
    a.start_ns = std::min(a.start_ns, m->start_ns);
    a.end_ns = std::max(a.end_ns, m->end_ns);
    a.anchor_start_idx = std::min(a.anchor_start_idx, m->anchor_start_idx);
    a.anchor_end_idx = std::max(a.anchor_end_idx, m->anchor_end_idx);
    a.anchor_count += m->anchor_count;
    a.aux_events += m->aux_events;
    a.compute_us += m->compute_us;
    a.comm_us += m->comm_us;
    a.idle_us += m->idle_us;
    a.total_us += m->total_us;
    a.self_us += m->self_us;
    a.aux_us += m->aux_us;
  }
  return a;
}

void append_body_windows(const Node& repeat, const std::vector<TreeNodeOccurrence>& repeat_occurrences,
                         const OccurrenceMap& occurrences, std::vector<TreeSliceWindow>& windows) {
  const Bodies bodies = collect_bodies(repeat, repeat_occurrences, occurrences);
  for (const TreeNodeOccurrence& q : repeat_occurrences) {
    const auto found = bodies.find(q.occurrence_idx);
    // A negative repeat_count counts as zero bodies. Exact size, together with the lookup of
    // 1..repeat_count below, requires the keys to be exactly 1..repeat_count. For example, keys
    // {0,1} with count 2 pass this size check but then fail on body 2.
    if (found == bodies.end() ||
        found->second.size() != static_cast<std::size_t>(std::max(repeat.repeat_count, 0))) {
      throw std::runtime_error("incomplete repeat-body projection for " + repeat.key + " occurrence " +
                               std::to_string(q.occurrence_idx));
    }
    for (std::int32_t i = 1; i <= repeat.repeat_count; ++i) {
      const auto body = found->second.find(i);
      if (body == found->second.end() || body->second.empty()) {
        throw std::runtime_error("missing repeat body for " + repeat.key);
      }
      // Derived windows carry their 1-based body ordinal; published windows carry 0.
      windows.push_back({&repeat, aggregate_body(q, repeat, i, body->second), true, i});
    }
  }
}

void append_member(std::string& out, std::string_view name) {
  // Writes `,"name":`. The leading comma works because every call follows the semantic_kind member
  // already written.
  out += ",\"";
  out += name;
  out += "\":";
}

}  // namespace

std::vector<TreeSliceWindow> derive_repeat_body_windows(const NodeMap& nodes, const OccurrenceMap& occurrences) {
  // One window per published occurrence, one per body of a repeat's.
  std::size_t count = 0;
  // This count matches the final size whenever no exception is thrown. An atom adds 0 windows,
  // each repeat occurrence adds repeat_count windows (negative counts as 0), and every other
  // occurrence adds 1.
  for (const auto& [key, node] : nodes) {
    if (node.kind == "atom") continue;
    const auto* list = occurrences_of(occurrences, key);
    if (list == nullptr) continue;
    count += list->size() * static_cast<std::size_t>(node.kind == "repeat" ? std::max(node.repeat_count, 0) : 1);
  }
  std::vector<TreeSliceWindow> windows;
  reserve_with_huge_pages(windows, count);
  for (const auto& [key, node] : nodes) {
    // Repeats are skipped here because they are only drawn as their bodies, which are added in the
    // next pass.
    if (node.kind == "atom" || node.kind == "repeat") continue;
    const auto* list = occurrences_of(occurrences, key);
    if (list == nullptr) continue;
    for (const TreeNodeOccurrence& o : *list) windows.push_back({&node, o, false, 0});
  }
  for (const auto& [key, node] : nodes) {
    if (node.kind != "repeat") continue;
    const auto* list = occurrences_of(occurrences, key);
    if (list == nullptr || list->empty()) continue;
    append_body_windows(node, *list, occurrences, windows);
  }
  // std::sort is not stable, so windows equal on all five keys end up in no fixed order.
  std::sort(windows.begin(), windows.end(), [](const TreeSliceWindow& a, const TreeSliceWindow& b) {
    const auto rank = [](const TreeSliceWindow& w) {
      return std::tuple(w.node->db_idx, w.node->device_id, w.node->tree_depth, w.occurrence.start_ns,
                        w.occurrence.end_ns);
    };
    return rank(a) < rank(b);
  });
  return windows;
}

void append_occurrence_slice_args(std::string& out, const TreeSliceWindow& window) {
  append_occurrence_slice_args(out, *window.node, window.occurrence, window.derived_repeat_body, window.body_ordinal);
}

void append_occurrence_slice_args(std::string& out, const Node& n, const TreeNodeOccurrence& o,
                                  bool derived_repeat_body, std::int32_t body_ordinal) {
  out += "{\"semantic_kind\":";
  // A body window identifies the repeat and its body instead of a published occurrence. For
  // example, node "r", occurrence 4, body 2 gives body_id "r@4/body-2".
  if (derived_repeat_body) {
    out += "\"derived_repeat_body_window\"";
    append_member(out, "motif_alias");
    append_json_quote(out, n.motif_alias);
    append_member(out, "repeat_node_id");
    append_json_quote(out, n.node_id);
    append_member(out, "aggregate_occurrence_idx");
    append_decimal(out, o.occurrence_idx);
    append_member(out, "body_ordinal");
    append_decimal(out, body_ordinal);
    append_member(out, "repeat_count");
    append_decimal(out, n.repeat_count);
    append_member(out, "body_id");
    append_json_quote(out, n.node_id + "@" + std::to_string(o.occurrence_idx) + "/body-" +
                               std::to_string(body_ordinal));
  } else {
    out += "\"published_tree_occurrence\"";
    append_member(out, "node_id");
    append_json_quote(out, n.node_id);
    append_member(out, "occurrence_idx");
    append_decimal(out, o.occurrence_idx);
  }
  append_member(out, "database_index");
  append_decimal(out, n.db_idx);
  append_member(out, "device_id");
  append_decimal(out, n.device_id);
  append_member(out, "view_name");
  append_json_quote(out, n.view_name);
  append_member(out, "parent_node_id");
  // An empty parent_node_id is written as JSON null rather than as an empty string.
  if (n.parent_node_id.empty()) {
    out += "null";
  } else {
    append_json_quote(out, n.parent_node_id);
  }
  append_member(out, "repeat_context");
  append_json_quote(out, o.repeat_context);
  append_member(out, "rooted_role_path");
  append_json_quote(out, n.path);
  append_member(out, "tree_depth");
  append_decimal(out, n.tree_depth);
  append_member(out, "topology_signature_sha256");
  append_json_quote(out, n.topology_signature_sha256);
  append_member(out, "anchor_start_idx");
  append_decimal(out, o.anchor_start_idx);
  append_member(out, "anchor_end_idx");
  append_decimal(out, o.anchor_end_idx);
  append_member(out, "anchor_count");
  append_decimal(out, o.anchor_count);
  // Cost values go through append_trace_number, while indices and counts go through
  // append_decimal. aux_us is written separately, after aux_events.
  const std::pair<std::string_view, double> costs[] = {{"compute_us", o.compute_us}, {"comm_us", o.comm_us},
                                                       {"idle_us", o.idle_us},       {"total_us", o.total_us},
                                                       {"self_us", o.self_us}};
  for (const auto& [name, value] : costs) {
    append_member(out, name);
    append_trace_number(out, value);
  }
  append_member(out, "aux_events");
  append_decimal(out, o.aux_events);
  append_member(out, "aux_us");
  append_trace_number(out, o.aux_us);
  out += '}';
}

std::string format_occurrence_slice_args(const TreeSliceWindow& window) {
  // Builds the arguments object in a fresh string; the append overloads write onto a caller's
  // string instead.
  std::string out;
  append_occurrence_slice_args(out, window);
  return out;
}

}  // namespace quillmoth
