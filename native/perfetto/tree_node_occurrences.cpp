#include "perfetto/tree_node_occurrences.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "model/huge_pages.hpp"
#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/timeline_database.hpp"

namespace quillmoth {

namespace {

constexpr const char* kOccurrenceQuery =
    "SELECT node_id, db_idx, device_id, view_name, occurrence_idx, COALESCE(repeat_context, ''), start_ns, end_ns, "
    "anchor_start_idx, anchor_end_idx, anchor_count, compute_us, comm_us, idle_us, total_us, self_us, aux_events, "
    "aux_us FROM quillmoth_tree_node_occurrence "
    "ORDER BY db_idx, device_id, view_name, start_ns, end_ns, node_id, occurrence_idx";

// Each child Position occurrence with the occurrence of its parent that
// holds it and its order there; the Position of a tree's occurrences is a
// node of the tree's semantic projection.
constexpr const char* kMembershipQuery =
    "SELECT c.position_id, c.db_idx, c.device_id, t.semantic_projection, c.occurrence_idx, p.occurrence_idx, "
    "m.member_order FROM quillmoth_position_member AS m "
    "JOIN quillmoth_position_occurrence AS c ON c.occurrence_id = m.child_occurrence_id AND c.db_idx = m.db_idx "
    "AND c.device_id = m.device_id AND c.tree_id = m.tree_id AND c.view_name = m.view_name "
    "JOIN quillmoth_position_occurrence AS p ON p.occurrence_id = m.parent_occurrence_id AND p.db_idx = m.db_idx "
    "AND p.device_id = m.device_id AND p.tree_id = m.tree_id AND p.view_name = m.view_name "
    "JOIN quillmoth_semantic_tree AS t ON t.db_idx = m.db_idx AND t.device_id = m.device_id "
    "AND t.tree_id = m.tree_id AND t.view_name = m.view_name "
    "WHERE m.member_kind = 'child_occurrence'";

double column_real(const SqliteStatement& statement, int column) {
  return sqlite3_column_double(statement.handle(), column);
}

void load_occurrence_rows(const SqliteConnection& db, OccurrenceMap& occurrences) {
  const SqliteStatement statement = prepare_timeline_statement(db, kOccurrenceQuery);
  // Rows come in time order, so consecutive rows seldom share a node: the
  // lists are found through a hash of their keys.
  std::unordered_map<std::string, std::vector<TreeNodeOccurrence>*> lists;
  std::string key;
  std::string view_name;
  while (statement.step_row(kPerfettoQueryFailed)) {
    TreeNodeOccurrence o;
    o.node_id = column_text(statement, 0);
    const std::int64_t db_idx = column_int64_or(statement, 1, 0);
    const std::int64_t device_id = column_int64_or(statement, 2, 0);
    view_name = column_text(statement, 3);
    o.occurrence_idx = column_int32(statement, 4);
    o.repeat_context = column_text(statement, 5);
    o.start_ns = column_int64_or(statement, 6, 0);
    o.end_ns = column_int64_or(statement, 7, 0);
    o.anchor_start_idx = column_int64_or(statement, 8, 0);
    o.anchor_end_idx = column_int64_or(statement, 9, 0);
    o.anchor_count = column_int64_or(statement, 10, 0);
    o.compute_us = column_real(statement, 11);
    o.comm_us = column_real(statement, 12);
    o.idle_us = column_real(statement, 13);
    o.total_us = column_real(statement, 14);
    o.self_us = column_real(statement, 15);
    o.aux_events = column_int64_or(statement, 16, 0);
    o.aux_us = column_real(statement, 17);
    assign_node_key(key, db_idx, device_id, view_name, o.node_id);
    auto found = lists.find(key);
    if (found == lists.end()) found = lists.emplace(key, &occurrences[key]).first;
    // A node of a long run holds millions of occurrences: each doubling of
    // its list is advised onto huge pages before the rows move in.
    std::vector<TreeNodeOccurrence>& list = *found->second;
    if (list.size() == list.capacity()) reserve_with_huge_pages(list, std::max<std::size_t>(16, 2 * list.capacity()));
    list.push_back(std::move(o));
  }
}

// The occurrences by (node key, occurrence index); the one met last wins.
// A list whose occurrence indexes are its positions, as a tree's
// occurrences numbered in time order are, is read by position; only the
// others go into a hash of their entries.
class PositionIndex {
 public:
  explicit PositionIndex(OccurrenceMap& occurrences) {
    lists_.reserve(occurrences.size());
    for (auto& [key, list] : occurrences) {
      const auto number = static_cast<std::uint64_t>(lists_.size());
      list_numbers_.emplace(key, number);
      bool dense = true;
      for (std::size_t i = 0; i < list.size() && dense; ++i) {
        dense = list[i].occurrence_idx == static_cast<std::int64_t>(i);
      }
      lists_.push_back({&list, dense});
      if (dense) continue;
      for (TreeNodeOccurrence& o : list) by_occurrence_.insert_or_assign(pack(number, o.occurrence_idx), &o);
    }
  }

  TreeNodeOccurrence* find(std::string_view key, std::int32_t occurrence_idx) const {
    const auto number = list_numbers_.find(key);
    if (number == list_numbers_.end()) return nullptr;
    const List& list = lists_[number->second];
    if (list.dense) {
      if (occurrence_idx < 0 || static_cast<std::size_t>(occurrence_idx) >= list.rows->size()) return nullptr;
      return &(*list.rows)[static_cast<std::size_t>(occurrence_idx)];
    }
    const auto found = by_occurrence_.find(pack(number->second, occurrence_idx));
    return found == by_occurrence_.end() ? nullptr : found->second;
  }

 private:
  struct List {
    std::vector<TreeNodeOccurrence>* rows;
    bool dense;  // rows[i].occurrence_idx == i for every i
  };

  static std::uint64_t pack(std::uint64_t list, std::int32_t occurrence_idx) {
    return list << 32 | static_cast<std::uint32_t>(occurrence_idx);
  }

  std::unordered_map<std::string_view, std::uint64_t> list_numbers_;
  std::vector<List> lists_;
  std::unordered_map<std::uint64_t, TreeNodeOccurrence*> by_occurrence_;
};

void apply_position_membership(const SqliteConnection& db, OccurrenceMap& occurrences) {
  const PositionIndex index(occurrences);
  const SqliteStatement statement = prepare_timeline_statement(db, kMembershipQuery);
  std::string key;
  while (statement.step_row(kPerfettoQueryFailed)) {
    assign_node_key(key, column_int64_or(statement, 1, 0), column_int64_or(statement, 2, 0),
                    column_text(statement, 3), column_text(statement, 0));
    TreeNodeOccurrence* found = index.find(key, column_int32(statement, 4));
    if (found == nullptr) continue;
    found->parent_occurrence_idx = column_int32(statement, 5);
    found->member_order = column_int32(statement, 6);
  }
}

}  // namespace

const char* occurrence_query_sql() { return kOccurrenceQuery; }

const char* position_membership_query_sql() { return kMembershipQuery; }

OccurrenceMap load_node_occurrences(const SqliteConnection& db) {
  OccurrenceMap occurrences;
  load_occurrence_rows(db, occurrences);
  if (timeline_table_exists(db, "quillmoth_position_member")) apply_position_membership(db, occurrences);
  return occurrences;
}

}  // namespace quillmoth
