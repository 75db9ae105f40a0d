/*
 * Renders capture slots as the capture dictionary text and picks the group size that cuts the
 * slots into groups.
 */
#include "ascend/capture_dictionary.hpp"

namespace quillmoth::ascend_sqlite_detail {

std::string render_capture_dictionary(const std::vector<CaptureSlot>& slots, std::uint32_t capture_group_size) {
  // This early return also keeps the zero group size away from the modulo and division below.
  if (slots.empty() || capture_group_size == 0) return "";
  std::string text = "aclgraph_capture_dictionary\n";
  text += "capture_group_size=" + std::to_string(capture_group_size) + "\n";
  text += "capture_slot_count=" + std::to_string(slots.size()) + "\n";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Group lines follow the slot's position, not its slot_index: with size 2, positions 0 and 2
    // open groups 0 and 1.
    if (i % capture_group_size == 0) text += "group=" + std::to_string(i / capture_group_size) + "\n";
    text += "slot=" + std::to_string(slots[i].slot_index) + "\n";
    text += slots[i].text;
  }
  return text;
}

std::uint32_t capture_group_size(std::size_t model_count, std::size_t original_stream_count) {
  const std::size_t a = model_count;
  const std::size_t b = original_stream_count;
  if (a == 0) return 0;
  // For example, 12 models over 3 original streams give 4; a single original stream falls through
  // to the fixed divisors.
  if (b > 1 && a % b == 0) return static_cast<std::uint32_t>(a / b);
  if (a % 29 == 0) return 29;
  if (a % 37 == 0) return 37;
  // Above 64 models with no divisor found the size is 0, and the dictionary then renders empty.
  if (a <= 64) return static_cast<std::uint32_t>(a);
  return 0;
}

}  // namespace quillmoth::ascend_sqlite_detail
