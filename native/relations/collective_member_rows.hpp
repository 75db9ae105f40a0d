#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "relations/collective_recognition.hpp"

namespace quillmoth {

// One collective operation of one iteration of a paired repeated region on
// one member, a row of quillmoth_global_collective_member and of
// quillmoth_collective_global_link (fields in column order). The same
// operation of the same iteration carries one candidate key on every member.
struct GlobalCollectiveMemberRow {
  std::string candidate_collective_key;  // "RUN:PAIR:occ_000004:allReduce:idx_0002"
  std::string db_name;
  std::uint32_t db_idx = 0;     // the region node's
  std::uint32_t device_id = 0;  // the region node's
  std::string member_id;        // collective_member_key of the node's database and device
  std::string pair_id;
  std::string local_node_id;
  std::uint32_t occurrence_idx = 0;     // the node-anchor row's occurrence
  std::uint32_t idx_in_occurrence = 0;  // 1-based among the operations of this type in the occurrence
  std::string op_type;
  std::string anchor_id;
  std::string event_id;
  std::string source_table;
  std::string source_key;
  std::string connection_id;  // not known to the matcher: empty
  std::string op_id;          // not known to the matcher: empty
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  double dur_us = 0.0;
  std::string validation_status = "candidate";  // until graded: "singleton", "partial" or "complete"
  double confidence = 0.5;
};

// The pair id of each paired region, by (database name, node id).
using CollectivePairMap = std::map<std::pair<std::string, std::string>, std::string>;

// The candidate key of a row from its other fields.
std::string candidate_collective_key(std::string_view run_name, std::string_view pair_id,
                                     std::uint32_t occurrence_idx, std::string_view op_type,
                                     std::uint32_t idx_in_occurrence);

// One row per collective anchor and occurrence of a repeat node whose
// region the pair map names; an anchor listed under several repeat nodes
// with one occurrence counts once, for the node with the fewest anchors (0
// counting as the most), then the deepest level, then the smallest local
// node id. Operations are numbered per (device, local node, occurrence,
// type) in anchor order, start and anchor id. Rows are sorted by
// (candidate key, db_name, device_id, local_node_id, anchor_id). The run
// name is used as given.
std::vector<GlobalCollectiveMemberRow> build_collective_member_rows(const CollectiveTagMemberInput& input,
                                                                    std::string_view run_name,
                                                                    const CollectivePairMap& pair_map);

// The row order above.
void sort_collective_member_rows(std::vector<GlobalCollectiveMemberRow>& rows);

namespace collective_detail {
class CollectiveInputIndex;
std::vector<GlobalCollectiveMemberRow> build_collective_member_rows(CollectiveInputIndex& index,
                                                                    std::string_view run_name,
                                                                    const CollectivePairMap& pair_map);
}  // namespace collective_detail

}  // namespace quillmoth
