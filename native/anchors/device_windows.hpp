#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/device_connection_key.hpp"
#include "model/native_ir.hpp"

namespace quillmoth {

// Time windows [start_ns, end_ns] sorted by start, with the running maximum
// of their ends, so that "some window contains the interval" and "some
// window overlaps the interval" are one binary search each, whatever the
// windows' nesting or overlap.
class WindowList {
 public:
  void add(std::int64_t start_ns, std::int64_t end_ns) { windows_.push_back(Window{start_ns, end_ns, end_ns}); }

  // Sorts the windows and computes the running maxima; call once after the
  // last add and before any query.
  void seal();

  // Some window has start <= start_ns and end >= end_ns (bounds inclusive).
  bool contains(std::int64_t start_ns, std::int64_t end_ns) const;

  // Some window has start <= end_ns and end >= start_ns (touching counts).
  bool overlaps(std::int64_t start_ns, std::int64_t end_ns) const;

  std::size_t size() const { return windows_.size(); }

 private:
  struct Window {
    std::int64_t start_ns;
    std::int64_t end_ns;
    std::int64_t max_end_ns;  // greatest end among this window and those sorted before it
  };
  // The greatest end among windows starting at or before `bound`, or false
  // when none does.
  bool max_end_up_to(std::int64_t bound, std::int64_t& max_end) const;

  std::vector<Window> windows_;
};

// The launch windows of a profile's replay units, by device: the interval of
// each unit's launch trace event. A unit without a launch event, or whose
// launch event is out of range, has no window.
class ReplayLaunchWindows {
 public:
  explicit ReplayLaunchWindows(const NativeIr& profile);

  // The event lies inside some launch window of its device.
  bool covers(const TraceEventRow& event) const;

  bool empty() const { return by_device_.empty(); }

 private:
  std::unordered_map<std::uint32_t, WindowList> by_device_;
};

// The windows of a profile's communication operations by (device of the
// operation's trace event, connection id). Operations whose trace event is
// out of range or whose connection id is negative have no window.
class CollectiveWindows {
 public:
  explicit CollectiveWindows(const NativeIr& profile);

  // Some operation of the key overlaps the interval; false for a negative
  // connection id.
  bool overlaps(std::uint32_t device_id, std::int64_t connection_id, std::int64_t start_ns,
                std::int64_t end_ns) const;

 private:
  std::unordered_map<DeviceConnectionKey, WindowList, DeviceConnectionKeyHash> by_key_;
};

}  // namespace quillmoth
