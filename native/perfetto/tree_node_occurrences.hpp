#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// One occurrence of a tree node (a row of quillmoth_tree_node_occurrence),
// with the Position occurrence that contains it when the database has the
// Position model.
struct TreeNodeOccurrence {
  std::string node_id;
  std::string repeat_context;  // enclosing repeat bodies, e.g. "outer#2/inner#1"
  std::int32_t occurrence_idx = 0;
  std::int32_t parent_occurrence_idx = -1;  // -1: no Position membership
  std::int32_t member_order = 0;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  std::int64_t anchor_start_idx = 0;
  std::int64_t anchor_end_idx = 0;
  std::int64_t anchor_count = 0;
  double compute_us = 0;
  double comm_us = 0;
  double idle_us = 0;
  double total_us = 0;
  double self_us = 0;
  double aux_us = 0;
  std::int64_t aux_events = 0;
};

// Each node key's occurrences, ascending by start, end and occurrence index.
using OccurrenceMap = std::map<std::string, std::vector<TreeNodeOccurrence>>;

// The occurrences of quillmoth_tree_node_occurrence by node key, with their
// Position membership from quillmoth_position_member when that table exists.
// A failed query throws SqliteError "Perfetto export query failed: ".
OccurrenceMap load_node_occurrences(const SqliteConnection& db);

// The queries load_node_occurrences steps, for benchmarks that time them bare.
const char* occurrence_query_sql();
const char* position_membership_query_sql();

}  // namespace quillmoth
