#pragma once

#include <cstdint>
#include <vector>

#include "grammar/protected_sequence.hpp"

namespace quillmoth {

// Answers, in logarithmic time plus the interval boundaries inside the span,
// whether classify_protected_span would find any violation for a span; built
// once over a sorted interval list for the many checks of a grammar run.
class ProtectedSpanIndex {
 public:
  explicit ProtectedSpanIndex(const std::vector<MappedProtectedInterval>& intervals);

  bool empty() const { return cuts_.empty() && block_first_.empty(); }

  // Whether the non-empty half-open span [begin, end) crosses an interval,
  // encloses a no_cross one, or overlaps a block_any_overlap one.
  bool violated_by(std::uint64_t begin, std::uint64_t end) const;

 private:
  // A boundary of a no_cross or allow_enclosing interval: the position where
  // it starts, or the one after its last position. A span holding a boundary
  // strictly after its first position splits the interval there.
  struct Cut {
    std::uint64_t position = 0;
    std::uint64_t first_pos = 0;
    std::uint64_t last_pos = 0;
    bool no_cross = false;
    bool opening = false;  // the interval's first position, not its end
  };

  std::vector<Cut> cuts_;                    // ascending by position
  std::vector<std::uint64_t> block_first_;   // block_any_overlap firsts, ascending
  std::vector<std::uint64_t> block_reach_;   // the largest last_pos up to each of them
};

}  // namespace quillmoth
