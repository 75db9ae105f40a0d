#pragma once

#include <vector>

#include "relations/collective_repeat_labels.hpp"

namespace quillmoth {

// Pairs the regions of all members (databases and devices) that show one
// motif: the k-th region of each member with a label, in first-anchor
// order, is occurrence k of one candidate, named by the pair id
// "LP_M<unit length, 3 digits>_<k, 2 digits>_<first 6 digest digits>".
// Labels whose ids would coincide so keep all their digest digits. Returns
// every region once, with occurrence_index and pair_id set, sorted by
// (pair_id, db_name, device_id, first_anchor_idx).
std::vector<CollectiveRepeatRegion> group_collective_candidates(const std::vector<CollectiveRepeatRegion>& regions);

}  // namespace quillmoth
