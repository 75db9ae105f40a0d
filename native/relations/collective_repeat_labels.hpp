#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relations/collective_recognition.hpp"

namespace quillmoth {

// One repeated region of one input that holds a collective, with the label
// of the motif its first iteration shows. Pairing sets the last two fields.
struct CollectiveRepeatRegion {
  std::string db_name;
  std::uint32_t db_idx = 0;     // the node's
  std::uint32_t device_id = 0;  // the node's
  std::string member_key;       // collective_member_key of the node's database and device
  std::string node_id;
  std::string local_node_id;
  std::uint32_t first_anchor_idx = 0;
  std::string repeat_label;           // "M0002:c0a6001991": unit length and digest of the motif
  std::uint32_t occurrence_index = 0;  // 1-based among the member's regions of the label; 0 unpaired
  std::string pair_id;                 // empty unpaired
};

// One region per repeat node of the input that holds a collective, sorted
// by (db_idx, device_id, first_anchor_idx, local_node_id). Its label is
// "M", the length of the motif's repeating unit in four digits, ":" and the
// first ten hex digits of the SHA-1 of "motif=" and the unit's elements
// "role:family:label" joined by "|" (a collective's role is "collective"
// and its label its operation type). Two regions get one label exactly when
// their first iterations show the same unit. Never fails on the input's content.
std::vector<CollectiveRepeatRegion> build_repeat_labels(const CollectiveTagMemberInput& input);

namespace collective_detail {
class CollectiveInputIndex;
std::vector<CollectiveRepeatRegion> build_repeat_labels(CollectiveInputIndex& index);
}  // namespace collective_detail

}  // namespace quillmoth
