#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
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

// Slices that nest on their lane, as calls inside their caller: a slice takes
// the smallest lane where it lies within every slice still open there (open:
// ending after the slice's start), else a new lane. Slices come by start,
// then end descending, so a caller is placed before the calls it holds; an
// end before its start counts as the start. A partial overlap thus moves to
// another lane instead of hiding behind its neighbour.
class NestingLanePacker {
 public:
  using Placement = LanePacker::Placement;

  Placement place(std::int64_t start_ns, std::int64_t end_ns) {
    end_ns = std::max(end_ns, start_ns);
    while (!closing_.empty() && closing_.top().first <= start_ns) {
      const int lane = closing_.top().second;
      closing_.pop();
      std::vector<std::int64_t>& open = open_ends_[static_cast<std::size_t>(lane)];
      open.pop_back();
      set_room(lane, open.empty() ? kUnbounded : open.back());
    }
    Placement placement{first_lane_with_room(end_ns), false};
    if (placement.lane == lane_count()) {
      placement.created = true;
      open_lane();
    }
    open_ends_[static_cast<std::size_t>(placement.lane)].push_back(end_ns);
    set_room(placement.lane, end_ns);
    closing_.emplace(end_ns, placement.lane);
    return placement;
  }

 private:
  static constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kNoLane = std::numeric_limits<std::int64_t>::min();

  int lane_count() const { return static_cast<int>(open_ends_.size()); }

  // A max tree over the lanes' room (the end of the innermost open slice,
  // unbounded on an empty lane), so the first lane with room for an end is
  // found in logarithmic time.
  void set_room(int lane, std::int64_t room) {
    std::size_t node = leaves_ + static_cast<std::size_t>(lane);
    room_[node] = room;
    for (node /= 2; node >= 1; node /= 2) room_[node] = std::max(room_[2 * node], room_[2 * node + 1]);
  }

  // The lowest lane whose room holds `end_ns`; lane_count() when none does.
  int first_lane_with_room(std::int64_t end_ns) const {
    if (leaves_ == 0 || room_[1] < end_ns) return lane_count();
    std::size_t node = 1;
    while (node < leaves_) node = room_[2 * node] >= end_ns ? 2 * node : 2 * node + 1;
    return std::min(static_cast<int>(node - leaves_), lane_count());
  }

  void open_lane() {
    open_ends_.emplace_back();
    if (open_ends_.size() > leaves_) {
      const std::size_t old_leaves = leaves_;
      leaves_ = std::max<std::size_t>(1, 2 * leaves_);
      std::vector<std::int64_t> room(2 * leaves_, kNoLane);
      std::copy(room_.begin() + static_cast<std::ptrdiff_t>(old_leaves), room_.end(),
                room.begin() + static_cast<std::ptrdiff_t>(leaves_));
      room_ = std::move(room);
      for (std::size_t node = leaves_ - 1; node >= 1; --node) {
        room_[node] = std::max(room_[2 * node], room_[2 * node + 1]);
      }
    }
    set_room(lane_count() - 1, kUnbounded);
  }

  using Closing = std::pair<std::int64_t, int>;
  std::priority_queue<Closing, std::vector<Closing>, std::greater<>> closing_;  // every open slice
  std::vector<std::vector<std::int64_t>> open_ends_;                            // per lane, outermost first
  std::vector<std::int64_t> room_;                                              // the tree, leaves from leaves_
  std::size_t leaves_ = 0;
};

}  // namespace quillmoth
