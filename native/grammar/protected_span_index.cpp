#include "grammar/protected_span_index.hpp"

#include <algorithm>
#include <limits>

namespace quillmoth {

ProtectedSpanIndex::ProtectedSpanIndex(const std::vector<MappedProtectedInterval>& intervals) {
  for (const MappedProtectedInterval& interval : intervals) {
    if (interval.boundary_policy == IntervalBoundaryPolicy::block_any_overlap) {
      block_first_.push_back(interval.first_pos);
      block_reach_.push_back(std::max(interval.last_pos, block_reach_.empty() ? 0 : block_reach_.back()));
      continue;
    }
    // Every policy but no_cross lets a span enclose the interval.
    const bool no_cross = interval.boundary_policy == IntervalBoundaryPolicy::no_cross;
    cuts_.push_back({interval.first_pos, interval.first_pos, interval.last_pos, no_cross, true});
    if (interval.last_pos != std::numeric_limits<std::uint64_t>::max()) {
      cuts_.push_back({interval.last_pos + 1, interval.first_pos, interval.last_pos, no_cross, false});
    }
  }
  std::sort(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) { return a.position < b.position; });
}

bool ProtectedSpanIndex::violated_by(std::uint64_t begin, std::uint64_t end) const {
  const std::uint64_t last = end - 1;
  // Any overlap with a block_any_overlap interval: one starting by the span's
  // last position that reaches its first.
  const auto blocks = std::upper_bound(block_first_.begin(), block_first_.end(), last) - block_first_.begin();
  if (blocks > 0 && block_reach_[static_cast<std::size_t>(blocks - 1)] >= begin) return true;

  // A no_cross interval is split by a span holding either of its boundaries;
  // an allow_enclosing one only when the span holds exactly one of them.
  auto cut = std::upper_bound(cuts_.begin(), cuts_.end(), begin,
                              [](std::uint64_t position, const Cut& c) { return position < c.position; });
  for (; cut != cuts_.end() && cut->position <= last; ++cut) {
    if (cut->no_cross) return true;
    if (cut->opening ? cut->last_pos >= last : cut->first_pos <= begin) return true;
  }
  return false;
}

}  // namespace quillmoth
