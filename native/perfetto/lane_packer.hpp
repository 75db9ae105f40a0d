#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace quillmoth {

// Overlapping slices of one track spread over lanes: a slice takes the
// smallest lane whose last slice ended at or before its start, else a new
// lane.
class LanePacker {
 public:
  struct Placement {
    int lane;
    bool created;
  };

  Placement place(std::int64_t start_ns, std::int64_t end_ns) {
    while (!busy_.empty() && busy_.top().first <= start_ns) {
      free_.push(busy_.top().second);
      busy_.pop();
    }
    Placement placement{lane_count_, true};
    if (free_.empty()) {
      ++lane_count_;
    } else {
      placement = {free_.top(), false};
      free_.pop();
    }
    busy_.emplace(end_ns, placement.lane);
    return placement;
  }

 private:
  using Busy = std::pair<std::int64_t, int>;
  std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy_;
  std::priority_queue<int, std::vector<int>, std::greater<>> free_;
  int lane_count_ = 0;
};

}  // namespace quillmoth
