/*
 * Answers interval queries against keyed sets of time windows: replay launch windows keyed by
 * device, and communication windows keyed by device and connection id. Each constructor adds
 * windows to WindowLists and seals them all before any query. A query finds its list by key and
 * does one binary search.
 */
#include "anchors/device_windows.hpp"

#include <algorithm>

namespace quillmoth {

namespace {

const TraceEventRow* event_or_null(const NativeIr& profile, TraceEventId id) {
  if (!id.valid() || id.value >= profile.trace_events.size()) return nullptr;
  return &profile.trace_events[id.value];
}

template <class Map>
void seal_all(Map& lists) {
  for (auto& entry : lists) entry.second.seal();
}

}  // namespace

void WindowList::seal() {
  std::sort(windows_.begin(), windows_.end(), [](const Window& a, const Window& b) {
    return a.start_ns != b.start_ns ? a.start_ns < b.start_ns : a.end_ns < b.end_ns;
  });
  std::int64_t running = 0;
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    // Example: windows [0,10], [2,5], [4,20] get running maxima 10, 10, 20.
    running = i == 0 ? windows_[i].end_ns : std::max(running, windows_[i].end_ns);
    windows_[i].max_end_ns = running;
  }
}

bool WindowList::max_end_up_to(std::int64_t bound, std::int64_t& max_end) const {
  // upper_bound finds the first window starting after bound; every window before it starts at or
  // before bound, and the previous entry's running maximum covers them all.
  const auto after = std::upper_bound(windows_.begin(), windows_.end(), bound,
                                      [](std::int64_t value, const Window& window) { return value < window.start_ns; });
  if (after == windows_.begin()) return false;
  max_end = std::prev(after)->max_end_ns;
  return true;
}

bool WindowList::contains(std::int64_t start_ns, std::int64_t end_ns) const {
  std::int64_t max_end = 0;
  // Some window starting at or before start_ns reaches end_ns exactly when their greatest end
  // does: with the windows above, contains(3, 8) sees maximum 10 and is true.
  return max_end_up_to(start_ns, max_end) && max_end >= end_ns;
}

bool WindowList::overlaps(std::int64_t start_ns, std::int64_t end_ns) const {
  std::int64_t max_end = 0;
  // Windows starting at or before end_ns overlap the interval exactly when their greatest end is
  // at least start_ns.
  return max_end_up_to(end_ns, max_end) && max_end >= start_ns;
}

ReplayLaunchWindows::ReplayLaunchWindows(const NativeIr& profile) {
  for (const ReplayUnitRow& unit : profile.replay_units) {
    const TraceEventRow* launch = event_or_null(profile, unit.launch_trace_event_id);
    if (launch != nullptr) by_device_[launch->device_id].add(launch->start_ns, launch->end_ns);
  }
  seal_all(by_device_);
}

bool ReplayLaunchWindows::covers(const TraceEventRow& event) const {
  const auto it = by_device_.find(event.device_id);
  return it != by_device_.end() && it->second.contains(event.start_ns, event.end_ns);
}

CollectiveWindows::CollectiveWindows(const NativeIr& profile) {
  for (const CommunicationOpRow& op : profile.communication_ops) {
    if (op.connection_id < 0) continue;
    const TraceEventRow* event = event_or_null(profile, op.trace_event_id);
    if (event != nullptr) by_key_[DeviceConnectionKey{event->device_id, op.connection_id}].add(event->start_ns, event->end_ns);
  }
  seal_all(by_key_);
}

bool CollectiveWindows::overlaps(std::uint32_t device_id, std::int64_t connection_id, std::int64_t start_ns,
                                 std::int64_t end_ns) const {
  // The empty-map test skips building and hashing a key when the profile has no usable operations.
  if (connection_id < 0 || by_key_.empty()) return false;
  const auto it = by_key_.find(DeviceConnectionKey{device_id, connection_id});
  return it != by_key_.end() && it->second.overlaps(start_ns, end_ns);
}

}  // namespace quillmoth
