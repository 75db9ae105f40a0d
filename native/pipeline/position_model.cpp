/*
 * Holds the Positions of one or more report trees as flat lists linked by uint32 indices: trees,
 * Position id texts, rooted path texts, refinements, occurrences, members and edges. The id and
 * path texts of a row are formed only when that row is read. PositionModelBuilder fills one tree's
 * model from a structural occurrence graph and its Positions, in a fixed order: Position ids,
 * refinements, occurrences, edges, then members. kNone marks an absent parent, child or anchor.
 * Because every link is an index, append shifts each index of the appended model by the sizes of
 * this model's lists. The *_rows methods read each list into row structs; edge_role_rows groups
 * the edges into roles and totals them per parent occurrence.
 */
#include "pipeline/position_model.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "anchors/row_text_ids.hpp"
#include "loop_tree/report_tree.hpp"

namespace quillmoth {

namespace {

// Every inconsistency the build detects throws std::invalid_argument with a fixed message.
[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// A 64-bit unsigned value needs at most 20 decimal digits, so the 24-char buffer always fits. Only
// the digits are appended, with no terminator; for example, 42 appends "42".
void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <class T>
std::size_t capacity_bytes(const std::vector<T>& list) {
  // Counts allocated capacity, not size, so reserved but unused slots are included in the
  // estimate.
  return list.capacity() * sizeof(T);
}

// A string on the heap is counted as its capacity plus one for the terminator. One whose capacity
// is no larger than an empty string's counts as zero beyond the object itself.
std::size_t text_bytes(const std::string& text) {
  // Short texts live inside the string object itself.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

}  // namespace

// The id is the Position id, then "-occurrence-", then the one-based occurrence_idx. For example,
// Position "p7" with index 2 gives "p7-occurrence-2". The text is appended without clearing, so
// callers can put a prefix in front of it.
void PositionModel::append_occurrence_id(std::string& out, std::uint32_t occurrence) const {
  const Occurrence& o = occurrences_[occurrence];
  out += position_ids_[o.position];
  out += "-occurrence-";
  append_number(out, o.occurrence_idx);
}

void PositionModel::assign_occurrence_id(std::string& out, std::uint32_t occurrence) const {
  out.clear();
  append_occurrence_id(out, occurrence);
}

// The path runs from the root down: "<root occurrence>/s<slot>/r<order>/<occurrence>...".
// Parents precede their children, so the walk up ends at the root.
void PositionModel::assign_occurrence_path(std::string& out, std::uint32_t occurrence) const {
  // The chain buffer is reused across calls on the same thread, so forming a path stops allocating
  // once the buffer has grown.
  thread_local std::vector<std::uint32_t> chain;
  chain.clear();
  // The walk collects the occurrence and its ancestors from leaf to root, and the reverse loop
  // then writes them root first. The root gets no "/s…/r…/" prefix. For example, a root
  // "a-occurrence-1" with a child in slot 0, iteration 2, id "b-occurrence-3" gives
  // "a-occurrence-1/s0/r2/b-occurrence-3".
  for (std::uint32_t at = occurrence; at != kNone; at = occurrences_[at].parent) chain.push_back(at);
  out.clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Occurrence& o = occurrences_[*it];
    if (o.parent != kNone) {
      out += "/s";
      append_number(out, o.slot_ordinal);
      out += "/r";
      append_number(out, o.member_order);
      out += '/';
    }
    append_occurrence_id(out, *it);
  }
}

void PositionModel::read_refinement(std::size_t index, PositionRefinementRow& row) const {
  const Refinement& r = refinements_[index];
  const Tree& tree = trees_[r.tree];
  // A refinement stores only indices; the tree's coordinates are copied into the row beside the
  // two Position ids.
  row.parent_position_id = position_ids_[r.parent_position];
  row.slot_ordinal = r.slot_ordinal;
  row.child_position_id = position_ids_[r.child_position];
  row.db_idx = tree.db_idx;
  row.device_id = tree.device_id;
  row.tree_id = tree.tree_id;
  row.view_name = tree.view_name;
}

void PositionModel::read_occurrence(std::size_t index, PositionOccurrenceRow& row) const {
  const auto id = static_cast<std::uint32_t>(index);
  const Occurrence& o = occurrences_[index];
  const Tree& tree = trees_[o.tree];
  // The ids and paths are written into the row's own strings. A row reused across reads therefore
  // keeps its buffers.
  assign_occurrence_id(row.occurrence_id, id);
  row.position_id = position_ids_[o.position];
  // Cleared first so that a root occurrence leaves the parent id empty, even if the row held an
  // earlier value.
  row.parent_occurrence_id.clear();
  if (o.parent != kNone) append_occurrence_id(row.parent_occurrence_id, o.parent);
  row.db_idx = tree.db_idx;
  row.device_id = tree.device_id;
  row.tree_id = tree.tree_id;
  row.view_name = tree.view_name;
  row.occurrence_idx = o.occurrence_idx;
  row.repeat_iteration = o.repeat_iteration;
  row.token_start_ordinal = o.token_start;
  row.token_end_exclusive = o.token_end;
  row.rooted_position_path = rooted_paths_[o.rooted_path];
  assign_occurrence_path(row.occurrence_path, id);
}

void PositionModel::read_member(std::size_t index, PositionMemberRow& row) const {
  const Member& m = members_[index];
  const Occurrence& parent = occurrences_[m.parent];
  const Tree& tree = trees_[parent.tree];
  row.parent_position_id = position_ids_[parent.position];
  assign_occurrence_id(row.parent_occurrence_id, m.parent);
  row.slot_ordinal = m.slot_ordinal;
  row.member_order = m.member_order;
  // A member with no child occurrence is a terminal token member; the kind name comes from
  // edge_target_kind_name.
  const bool terminal = m.child == kNone;
  row.member_kind =
      edge_target_kind_name(terminal ? EdgeTargetKind::terminal_token : EdgeTargetKind::child_occurrence);
  row.db_idx = tree.db_idx;
  row.device_id = tree.device_id;
  row.tree_id = tree.tree_id;
  row.view_name = tree.view_name;
  // A terminal's path is its parent occurrence's path plus "/terminal/r<order>/token-<ordinal>",
  // for example ".../p-occurrence-1/terminal/r1/token-5". Its anchor id stays empty when the token
  // had no anchor (kNone).
  if (terminal) {
    row.child_position_id.clear();
    row.child_occurrence_id.clear();
    row.terminal_token_ordinal = m.token_ordinal;
    row.terminal_anchor_id.clear();
    if (m.anchor != kNone) row.terminal_anchor_id = format_anchor_id(AnchorId{m.anchor});
    assign_occurrence_path(row.member_path, m.parent);
    row.member_path += "/terminal/r";
    append_number(row.member_path, m.member_order);
    row.member_path += "/token-";
    append_number(row.member_path, m.token_ordinal);
    return;
  }
  row.child_position_id = position_ids_[occurrences_[m.child].position];
  assign_occurrence_id(row.child_occurrence_id, m.child);
  // A child member has no token, which -1 marks. Its member path is the child occurrence's own
  // path, which already ends in "/s<slot>/r<order>/<child id>".
  row.terminal_token_ordinal = -1;
  row.terminal_anchor_id.clear();
  assign_occurrence_path(row.member_path, m.child);
}

void PositionModel::read_edge(std::size_t index, ExecutionTreeEdgeRow& row) const {
  // edges_ holds child occurrence indices. add_edges lists only occurrences that have a parent, so
  // child.parent is a real index here.
  const std::uint32_t child_id = edges_[index];
  const Occurrence& child = occurrences_[child_id];
  const Occurrence& parent = occurrences_[child.parent];
  const Tree& tree = trees_[child.tree];
  const std::string& parent_path = rooted_paths_[parent.rooted_path];
  assign_occurrence_id(row.parent_occurrence_id, child.parent);
  // The edge id is the tree's edge prefix, the parent occurrence id, ":" and the sibling order,
  // for example "edge:d0:dev3:t1:p-occurrence-1:2". The role id instead uses the parent's rooted
  // path and the slot. All edges from the same parent place into the same slot therefore share a
  // role id, whichever parent occurrence they come from.
  row.edge_id = tree.edge_prefix;
  row.edge_id += row.parent_occurrence_id;
  row.edge_id += ':';
  append_number(row.edge_id, child.sibling_order);
  row.edge_role_id = tree.role_prefix;
  row.edge_role_id += parent_path;
  row.edge_role_id += ":e";
  append_number(row.edge_role_id, child.slot_ordinal);
  row.edge_order = child.sibling_order;
  // The build checked that the rank in the role is the child's iteration.
  row.edge_ordinal_in_role = child.member_order;
  row.parent_position_id = position_ids_[parent.position];
  row.parent_tree_path = parent_path;
  row.parent_occurrence_idx = parent.occurrence_idx;
  row.parent_repeat_iteration = parent.repeat_iteration;
  assign_occurrence_path(row.parent_occurrence_path, child.parent);
  row.child_position_id = position_ids_[child.position];
  assign_occurrence_id(row.child_occurrence_id, child_id);
  row.child_occurrence_idx = child.occurrence_idx;
  row.child_repeat_iteration = child.repeat_iteration;
  row.child_token_start_ordinal = child.token_start;
  row.child_token_end_exclusive = child.token_end;
  assign_occurrence_path(row.child_occurrence_path, child_id);
  row.db_idx = tree.db_idx;
  row.device_id = tree.device_id;
  row.tree_id = tree.tree_id;
  row.view_name = tree.view_name;
}

namespace {

template <class Row, class Read>
std::vector<Row> read_all(std::size_t count, Read read) {
  // Rows are value-initialised and then filled in index order, so row i always describes list
  // entry i.
  std::vector<Row> rows(count);
  for (std::size_t i = 0; i < count; ++i) read(i, rows[i]);
  return rows;
}

}  // namespace

std::vector<PositionRefinementRow> PositionModel::refinement_rows() const {
  return read_all<PositionRefinementRow>(refinement_count(),
                                         [this](std::size_t i, PositionRefinementRow& row) { read_refinement(i, row); });
}

std::vector<PositionOccurrenceRow> PositionModel::occurrence_rows() const {
  return read_all<PositionOccurrenceRow>(occurrence_count(),
                                         [this](std::size_t i, PositionOccurrenceRow& row) { read_occurrence(i, row); });
}

std::vector<PositionMemberRow> PositionModel::member_rows() const {
  return read_all<PositionMemberRow>(member_count(),
                                     [this](std::size_t i, PositionMemberRow& row) { read_member(i, row); });
}

std::vector<ExecutionTreeEdgeRow> PositionModel::edge_rows() const {
  return read_all<ExecutionTreeEdgeRow>(edge_count(),
                                        [this](std::size_t i, ExecutionTreeEdgeRow& row) { read_edge(i, row); });
}

namespace {

// The texts and numbers an edge role is told apart by, in the order its rows
// are listed.
using EdgeRoleKey = std::tuple<std::string, std::string, std::string, std::string, std::uint32_t, std::uint32_t,
                               std::string, std::string>;

// The numbers that give an edge its role texts: tree, parent path, slot and
// the two Positions.
struct EdgeRoleAddress {
  std::uint32_t tree, rooted_path, slot_ordinal, parent_position, child_position;
  // Two addresses are equal only when all five numbers match.
  bool operator==(const EdgeRoleAddress&) const = default;
};

struct EdgeRoleAddressHash {
  // Folds the five numbers into one hash by repeated multiply and xor, starting from the tree
  // index.
  std::size_t operator()(const EdgeRoleAddress& a) const {
    std::size_t h = a.tree;
    for (const std::uint32_t part : {a.rooted_path, a.slot_ordinal, a.parent_position, a.child_position}) {
      h = h * 1000003u ^ part;
    }
    return h;
  }
};

// One role's edges under one parent occurrence.
struct ParentRoleCount {
  // `role` indexes the roles vector. `edges` counts this parent's edges in that role.
  // `first_edge_order` is the smallest sibling order among those edges.
  std::size_t role = 0;
  std::uint32_t edges = 0;
  std::uint32_t first_edge_order = 0;
};

// Adds one parent's counts into the role totals. The first parent seen for a role sets its min,
// max and first edge order outright; later parents only narrow them. For example, parents with 2
// and then 3 edges give concrete_edge_count 5, min 2, max 3 and parent_occurrence_count 2. The
// counts are cleared for the next parent.
void add_parent_counts(std::vector<ExecutionTreeEdgeRoleRow>& roles, std::vector<ParentRoleCount>& counts) {
  for (const ParentRoleCount& count : counts) {
    ExecutionTreeEdgeRoleRow& role = roles[count.role];
    const bool first = role.parent_occurrence_count++ == 0;
    role.concrete_edge_count += count.edges;
    role.edges_per_parent_min = first ? count.edges : std::min(role.edges_per_parent_min, count.edges);
    role.edges_per_parent_max = first ? count.edges : std::max(role.edges_per_parent_max, count.edges);
    role.first_edge_order = first ? count.first_edge_order : std::min(role.first_edge_order, count.first_edge_order);
  }
  counts.clear();
}

}  // namespace

// The edges are listed by parent occurrence, so each parent's edges are
// counted per role together and then added to their roles' totals. Roles are
// told apart by their texts, as their rows read them; the numbers that make
// those texts only spare forming them again for every edge.
std::vector<ExecutionTreeEdgeRoleRow> PositionModel::edge_role_rows() const {
  std::vector<ExecutionTreeEdgeRoleRow> roles;
  // role_by_key decides which role an edge belongs to and fixes the output order. role_by_address
  // only caches that answer per numeric address.
  std::map<EdgeRoleKey, std::size_t> role_by_key;
  std::unordered_map<EdgeRoleAddress, std::size_t, EdgeRoleAddressHash> role_by_address;
  std::vector<ParentRoleCount> counts;
  std::uint32_t current_parent = kNone;
  for (const std::uint32_t child_id : edges_) {
    const Occurrence& child = occurrences_[child_id];
    const Occurrence& parent = occurrences_[child.parent];
    // edges_ is grouped by parent, so a change of parent means the previous parent's counts are
    // complete and can be added to the totals.
    if (child.parent != current_parent) {
      add_parent_counts(roles, counts);
      current_parent = child.parent;
    }
    const EdgeRoleAddress address{child.tree, parent.rooted_path, child.slot_ordinal, parent.position,
                                  child.position};
    // On a cache miss the key texts are formed once. Distinct addresses that form the same texts
    // map to the same role through role_by_key.
    auto found = role_by_address.find(address);
    if (found == role_by_address.end()) {
      const Tree& tree = trees_[child.tree];
      const std::string& parent_path = rooted_paths_[parent.rooted_path];
      std::string role_id = tree.role_prefix + parent_path + ":e";
      append_number(role_id, child.slot_ordinal);
      EdgeRoleKey key{std::move(role_id), position_ids_[parent.position], parent_path, position_ids_[child.position],
                      tree.db_idx, tree.device_id, tree.tree_id, tree.view_name};
      // A new key takes the next role index, and the roles vector grows in step. An existing key
      // reuses its index.
      const auto [role, added] = role_by_key.try_emplace(std::move(key), roles.size());
      if (added) roles.emplace_back();
      found = role_by_address.emplace(address, role->second).first;
    }
    const std::size_t role = found->second;
    // A linear search over the current parent's counts, which hold one entry per role seen under
    // that parent.
    auto count = std::find_if(counts.begin(), counts.end(), [&](const ParentRoleCount& c) { return c.role == role; });
    if (count == counts.end()) {
      counts.push_back({role, 1, child.sibling_order});
    } else {
      ++count->edges;
      count->first_edge_order = std::min(count->first_edge_order, child.sibling_order);
    }
  }
  // Adds the last parent's counts, which no change of parent triggered.
  add_parent_counts(roles, counts);

  // Rows come out in role_by_key's order, which sorts lexicographically on the key tuple starting
  // with the role id, not in order of first appearance. population_support is "uniform" only when
  // every parent had the same edge count in the role.
  std::vector<ExecutionTreeEdgeRoleRow> ordered;
  ordered.reserve(roles.size());
  for (auto& [key, index] : role_by_key) {
    ExecutionTreeEdgeRoleRow& row = roles[index];
    row.edge_role_id = std::get<0>(key);
    row.parent_position_id = std::get<1>(key);
    row.parent_tree_path = std::get<2>(key);
    row.child_position_id = std::get<3>(key);
    row.db_idx = std::get<4>(key);
    row.device_id = std::get<5>(key);
    row.tree_id = std::get<6>(key);
    row.view_name = std::get<7>(key);
    row.population_support = row.edges_per_parent_min == row.edges_per_parent_max ? "uniform" : "nonuniform";
    ordered.push_back(std::move(row));
  }
  return ordered;
}

// When this model has neither occurrences nor trees, it simply takes `trees` whole and no index
// needs shifting.
void PositionModel::append(PositionModel&& trees) {
  if (occurrences_.empty() && trees_.empty()) {
    *this = std::move(trees);
    return;
  }
  // Each base is a list's size before the append. Every appended index is shifted by the base of
  // the list it points into, while kNone parents and children stay kNone. For example, with 5
  // occurrences already held, an appended occurrence whose parent is 0 gets parent 5.
  const auto tree_base = static_cast<std::uint32_t>(trees_.size());
  const auto position_base = static_cast<std::uint32_t>(position_ids_.size());
  const auto path_base = static_cast<std::uint32_t>(rooted_paths_.size());
  const auto occurrence_base = static_cast<std::uint32_t>(occurrences_.size());
  // Each list of `trees` goes as soon as it is appended, so that only one
  // list at a time is held twice.
  const auto release = [](auto& list) { std::decay_t<decltype(list)>().swap(list); };
  const auto moved = [&](auto& into, auto& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    release(from);
  };
  moved(trees_, trees.trees_);
  moved(position_ids_, trees.position_ids_);
  moved(rooted_paths_, trees.rooted_paths_);
  refinements_.reserve(refinements_.size() + trees.refinements_.size());
  // Refinements, occurrences and members are copied by value, rebased and pushed. Their slot and
  // order numbers do not change.
  for (Refinement r : trees.refinements_) {
    r.tree += tree_base;
    r.parent_position += position_base;
    r.child_position += position_base;
    refinements_.push_back(r);
  }
  release(trees.refinements_);
  occurrences_.reserve(occurrences_.size() + trees.occurrences_.size());
  for (Occurrence o : trees.occurrences_) {
    o.tree += tree_base;
    o.position += position_base;
    o.rooted_path += path_base;
    if (o.parent != kNone) o.parent += occurrence_base;
    occurrences_.push_back(o);
  }
  release(trees.occurrences_);
  members_.reserve(members_.size() + trees.members_.size());
  for (Member m : trees.members_) {
    m.parent += occurrence_base;
    if (m.child != kNone) m.child += occurrence_base;
    members_.push_back(m);
  }
  release(trees.members_);
  edges_.reserve(edges_.size() + trees.edges_.size());
  // Appended parents are all at least occurrence_base, above every existing one, so edges_ stays
  // grouped by parent, as edge_role_rows needs.
  for (const std::uint32_t child : trees.edges_) edges_.push_back(child + occurrence_base);
  // Leaves the argument as an empty default model.
  trees = PositionModel();
}

std::size_t PositionModel::held_bytes() const {
  // Lists are counted by capacity. Only the texts of the trees, Position ids and rooted paths add
  // heap bytes; the other lists are counted by capacity alone.
  std::size_t bytes = sizeof(*this) + capacity_bytes(trees_) + capacity_bytes(position_ids_) +
                      capacity_bytes(rooted_paths_) + capacity_bytes(refinements_) + capacity_bytes(occurrences_) +
                      capacity_bytes(members_) + capacity_bytes(edges_);
  for (const Tree& tree : trees_) {
    bytes += text_bytes(tree.tree_id) + text_bytes(tree.view_name) + text_bytes(tree.edge_prefix) +
             text_bytes(tree.role_prefix);
  }
  for (const std::string& id : position_ids_) bytes += text_bytes(id);
  for (const std::string& path : rooted_paths_) bytes += text_bytes(path);
  return bytes;
}

// Builds the model of one tree from its graph and Positions.
class PositionModelBuilder {
 public:
  using Occurrence = PositionModel::Occurrence;
  static constexpr std::uint32_t kNone = PositionModel::kNone;

  static PositionModel build(const StructuralOccurrenceGraph& graph, const StructuralPositions& positions,
                             const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                             const std::string& tree_id, const std::string& view_name, bool device_qualified) {
    PositionModel model;
    // The device comes from the first token, or 0 when there are none, and goes into both the tree
    // coordinates and every Position id.
    const std::uint32_t device_id = tokens.empty() ? 0 : tokens.front().device_id;
    add_tree(model, db_idx, device_id, tree_id, view_name);
    // Position i is node def i, so an occurrence's node_def_id.value indexes position_ids_
    // directly.
    model.position_ids_.reserve(graph.node_defs.size());
    for (const StructuralNodeDef& def : graph.node_defs) {
      model.position_ids_.push_back(report_node_id(def, device_id, device_qualified));
    }
    model.refinements_.reserve(positions.refinements.size());
    for (const StructuralPositionSlot& slot : positions.refinements) {
      graph.node_def(StructuralNodeDefId{slot.parent_position_id});
      graph.node_def(StructuralNodeDefId{slot.child_position_id});
      // Tree index 0 is correct because this model has exactly one tree; append rebases it later.
      model.refinements_.push_back({0, slot.parent_position_id, slot.slot_ordinal, slot.child_position_id});
    }
    // The order matters. add_edges reads the parent, slot and member_order that add_occurrences
    // set, and add_members comes after both.
    add_occurrences(model, graph, positions);
    add_edges(model);
    add_members(model, graph, positions, tokens);
    return model;
  }

 private:
  static void add_tree(PositionModel& model, std::uint32_t db_idx, std::uint32_t device_id,
                       const std::string& tree_id, const std::string& view_name) {
    // The coordinate is "d<db>:dev<device>:<tree_id>:". For example, db 0, device 3, tree "t1"
    // gives the prefixes "edge:d0:dev3:t1:" and "edge-role:d0:dev3:t1:".
    std::string coordinate = "d";
    append_number(coordinate, db_idx);
    coordinate += ":dev";
    append_number(coordinate, device_id);
    coordinate += ':';
    coordinate += tree_id;
    coordinate += ':';
    model.trees_.push_back({db_idx, device_id, tree_id, view_name, "edge:" + coordinate, "edge-role:" + coordinate});
  }

  // Each occurrence's role address (slot, iteration) is the first member
  // entry that names it as a child; its rooted path is its parent's place
  // and slot, one text per distinct place.
  static void add_occurrences(PositionModel& model, const StructuralOccurrenceGraph& graph,
                              const StructuralPositions& positions) {
    const std::size_t count = graph.occurrences.size();
    std::vector<Occurrence>& occurrences = model.occurrences_;
    occurrences.resize(count);
    // member_order 0 marks an occurrence that has no role address yet, so only the first member
    // naming it sets its slot and order. Such an occurrence still at 0 after this loop fails
    // below.
    for (const StructuralPositionMember& member : positions.members) {
      if (member.member_kind != EdgeTargetKind::child_occurrence) continue;
      graph.occurrence(StructuralNodeOccurrenceId{member.child_occurrence_id});
      Occurrence& child = occurrences[member.child_occurrence_id];
      if (child.member_order != 0) continue;
      child.slot_ordinal = member.slot_ordinal;
      child.member_order = member.member_order;
    }

    struct Place {
      std::uint32_t parent_path;
      std::uint32_t slot;
      std::uint32_t position;
      bool operator==(const Place&) const = default;
    };
    struct PlaceHash {
      std::size_t operator()(const Place& p) const {
        std::uint64_t h = (std::uint64_t{p.parent_path} << 32 | p.slot) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 29) ^ (std::uint64_t{p.position} * 0xC2B2AE3D27D4EB4Full));
      }
    };
    std::unordered_map<Place, std::uint32_t, PlaceHash> places;
    // Interns rooted paths: the same parent path, slot and Position return the existing index. A
    // new root path is just the Position id; a child path is the parent path, "/s<slot>/" and the
    // Position id. For example, root "p0" with Position "p4" in slot 1 gives "p0/s1/p4".
    const auto rooted_path = [&](std::uint32_t parent_path, std::uint32_t slot, std::uint32_t position) {
      const auto [it, added] =
          places.try_emplace({parent_path, slot, position}, static_cast<std::uint32_t>(model.rooted_paths_.size()));
      if (added) {
        std::string path;
        if (parent_path != kNone) {
          path = model.rooted_paths_[parent_path];
          path += "/s";
          append_number(path, slot);
          path += '/';
        }
        path += model.position_ids_[position];
        model.rooted_paths_.push_back(std::move(path));
      }
      return it->second;
    };

    for (std::size_t i = 0; i < count; ++i) {
      const StructuralNodeOccurrence& source = graph.occurrences[i];
      Occurrence& o = occurrences[i];
      o.position = source.node_def_id.value;
      // The graph's index is zero-based; the stored occurrence_idx is one-based.
      o.occurrence_idx = source.def_occurrence_index + 1;
      o.repeat_iteration = source.iteration;
      o.token_start = source.token_begin;
      o.token_end = source.token_end;
      o.sibling_order = source.local_order;
      // A root takes slot 0 and order 0, and its rooted path starts a new chain.
      if (!source.parent_occurrence_id.valid()) {
        o.slot_ordinal = 0;
        o.member_order = 0;
        o.rooted_path = rooted_path(kNone, 0, o.position);
        continue;
      }
      const std::uint32_t parent = source.parent_occurrence_id.value;
      // Fails when a child was never named by a member (its order is still 0), or when its parent
      // does not come before it, since the parent's rooted path must already be set.
      if (o.member_order == 0 || parent >= i) fail("structural Position occurrence path is not parent-first");
      o.parent = parent;
      o.rooted_path = rooted_path(occurrences[parent].rooted_path, o.slot_ordinal, o.position);
    }
  }

  // Under each parent, the k-th child in sibling order that fills a slot
  // must be the slot's member of iteration k.
  static void add_edges(PositionModel& model) {
    // Children are sorted by parent, then sibling order, then index. Within each parent,
    // rank_by_slot counts the children met so far in each slot, and the k-th child in a slot must
    // have member_order k. For example, the two children in slot 2 with sibling orders 0 and 3
    // must have member orders 1 and 2.
    struct Child {
      std::uint32_t parent;
      std::uint32_t sibling_order;
      std::uint32_t occurrence;
    };
    const std::vector<Occurrence>& occurrences = model.occurrences_;
    std::vector<Child> children;
    children.reserve(occurrences.size());
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      if (occurrences[i].parent != kNone) {
        children.push_back({occurrences[i].parent, occurrences[i].sibling_order, static_cast<std::uint32_t>(i)});
      }
    }
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.parent != b.parent) return a.parent < b.parent;
      if (a.sibling_order != b.sibling_order) return a.sibling_order < b.sibling_order;
      return a.occurrence < b.occurrence;
    });
    std::vector<std::uint32_t> rank_by_slot;
    std::vector<std::uint32_t> used_slots;
    std::uint32_t current_parent = kNone;
    model.edges_.reserve(children.size());
    for (const Child& child : children) {
      if (child.parent != current_parent) {
        // Only the slots this parent used are reset, so a new parent does not pay to clear the
        // whole vector.
        for (const std::uint32_t slot : used_slots) rank_by_slot[slot] = 0;
        used_slots.clear();
        current_parent = child.parent;
      }
      const Occurrence& o = occurrences[child.occurrence];
      if (o.slot_ordinal >= rank_by_slot.size()) rank_by_slot.resize(std::size_t{o.slot_ordinal} + 1, 0);
      if (rank_by_slot[o.slot_ordinal]++ == 0) used_slots.push_back(o.slot_ordinal);
      if (rank_by_slot[o.slot_ordinal] != o.member_order) {
        fail("execution tree edge role rank disagrees with measured order");
      }
      // edges_ ends up grouped by parent in sibling order, which read_edge and edge_role_rows rely
      // on.
      model.edges_.push_back(child.occurrence);
    }
  }

  static void add_members(PositionModel& model, const StructuralOccurrenceGraph& graph,
                          const StructuralPositions& positions, const std::vector<StructuralProjectionToken>& tokens) {
    model.members_.reserve(positions.members.size());
    for (const StructuralPositionMember& member : positions.members) {
      graph.occurrence(StructuralNodeOccurrenceId{member.parent_occurrence_id});
      // Both sides start unset: child kNone, token 0 and anchor kNone. Only the side matching the
      // member's kind is filled.
      PositionModel::Member m{member.parent_occurrence_id, member.slot_ordinal, member.member_order, kNone, 0, kNone};
      if (member.member_kind == EdgeTargetKind::child_occurrence) {
        graph.occurrence(StructuralNodeOccurrenceId{member.child_occurrence_id});
        m.child = member.child_occurrence_id;
      } else {
        // A terminal's token ordinal must index `tokens`; its anchor is then read from that token.
        if (member.terminal_token_ordinal >= tokens.size()) {
          fail("terminal Position member references an invalid token");
        }
        m.token_ordinal = member.terminal_token_ordinal;
        m.anchor = tokens[member.terminal_token_ordinal].anchor_id.value;
      }
      model.members_.push_back(m);
    }
  }
};

PositionModel build_position_model(const StructuralOccurrenceGraph& graph,
                                   const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                   const std::string& tree_id, const std::string& view_name, bool device_qualified) {
  // Builds the Positions from the graph and the token count, then the model. The detail overload
  // below takes Positions the caller has already built.
  const StructuralPositions positions =
      build_structural_positions(graph, static_cast<std::uint32_t>(tokens.size()));
  return PositionModelBuilder::build(graph, positions, tokens, db_idx, tree_id, view_name, device_qualified);
}

namespace position_model_detail {

PositionModel build_position_model(const StructuralOccurrenceGraph& graph, const StructuralPositions& positions,
                                   const std::vector<StructuralProjectionToken>& tokens, std::uint32_t db_idx,
                                   const std::string& tree_id, const std::string& view_name, bool device_qualified) {
  return PositionModelBuilder::build(graph, positions, tokens, db_idx, tree_id, view_name, device_qualified);
}

}  // namespace position_model_detail

}  // namespace quillmoth
