#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ascend/aclgraph_api_metadata.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The capture slots of a profile as one text: a header with the capture
// group size and the slot count, then every slot with its operator API
// names, a "group=" line before the first slot of each group. For a group
// size of 2:
//   aclgraph_capture_dictionary
//   capture_group_size=2
//   capture_slot_count=3
//   group=0
//   slot=0
//   aclnnMatmul
//   slot=1
//   group=1
//   slot=2
// Empty when there is no slot or the group size is 0.
std::string render_capture_dictionary(const std::vector<CaptureSlot>& slots, std::uint32_t capture_group_size);

// How many capture slots make one capture group, from the number of
// distinct captured model ids and of distinct streams they were captured
// from: the models per original stream when they divide evenly over several
// streams, else 29 or 37 when that divides the model count, else all of
// them up to 64; 0 when nothing fits.
std::uint32_t capture_group_size(std::size_t model_count, std::size_t original_stream_count);

}  // namespace quillmoth::ascend_sqlite_detail
