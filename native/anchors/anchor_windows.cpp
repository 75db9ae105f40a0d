/*
 * Links each unclaimed trace event to the first anchor on its device that starts at or after the
 * event ends. The results are one auxiliary slot per anchor and one link per event.
 * assign_anchor_windows first marks events that are anchors themselves, runtime calls or
 * reconciliation duplicates, and can filter by a cost-attribution mask. It then walks the
 * remaining events in id order through DeviceAnchorGroups. build_anchor_windows passes no mask;
 * build_attributed_anchor_windows computes one with attribute_cost first.
 */
#include "anchors/anchor_windows.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "anchors/event_marks.hpp"
#include "anchors/row_text_ids.hpp"
#include "model/durations.hpp"

namespace quillmoth {

namespace {

// Sentinel meaning "no anchor found" from the search and "no slot yet" in slot_of_anchor.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The anchors of each device ordered by start, ties by AnchorId, searched
// for the first anchor that starts at or after a time. build_flat_anchors
// leaves its anchors in this order, and then they are searched in place;
// any other table is searched through a sorted copy of its starts. Events
// come from the loaders in time order per device, so each device remembers
// its last answer and tries it before a binary search.
class DeviceAnchorGroups {
 public:
  // Positions equal AnchorIds only when the table is already ordered by device, then start, then
  // id; otherwise order_ and starts_ hold the sorted view. Each device's anchors are contiguous in
  // that order, so each device gets one group [begin, end) with its hint at begin. Example:
  // devices 0, 0, 1 give device 0 the range [0, 2) and device 1 the range [2, 3).
  explicit DeviceAnchorGroups(const AnchorTable& anchors) : anchors_(anchors) {
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
      const AnchorRow& x = anchors[a];
      const AnchorRow& y = anchors[b];
      if (x.device_id != y.device_id) return x.device_id < y.device_id;
      if (x.start_ns != y.start_ns) return x.start_ns < y.start_ns;
      return a < b;
    };
    bool sorted = true;
    // Stops at the first pair out of order.
    for (std::uint32_t i = 1; i < anchors.size() && sorted; ++i) sorted = before(i - 1, i);
    if (!sorted) {
      order_.resize(anchors.size());
      std::iota(order_.begin(), order_.end(), 0u);
      std::sort(order_.begin(), order_.end(), before);
      starts_.reserve(order_.size());
      for (const std::uint32_t anchor : order_) starts_.push_back(anchors[anchor].start_ns);
    }
    const auto size = static_cast<std::uint32_t>(anchors.size());
    for (std::uint32_t i = 0; i < size;) {
      const std::uint32_t device = anchors[anchor_at(i)].device_id;
      std::uint32_t end = i + 1;
      while (end < size && anchors[anchor_at(end)].device_id == device) ++end;
      groups_.emplace(device, Group{i, end, i});
      i = end;
    }
  }

  // The first anchor of the device starting at or after `time_ns`; kNone
  // when the device has no anchors or all of them start before it.
  std::uint32_t first_starting_at_or_after(std::uint32_t device, std::int64_t time_ns) {
    // The pointer into groups_ stays valid because the map is never changed after construction.
    if (last_ == nullptr || last_device_ != device) {
      const auto it = groups_.find(device);
      if (it == groups_.end()) return kNone;
      last_ = &it->second;
      last_device_ = device;
    }
    Group& group = *last_;
    std::uint32_t at = group.hint;
    // The hint is reused only if it is exactly the lower bound: its start is not before the time,
    // and the anchor before it, if any, starts earlier. Example: starts 10, 20, 30 with hint 1.
    // Time 15 fits (20 >= 15 and 10 < 15). Time 25 fails and the binary search returns 2.
    const bool hint_fits =
        at < group.end && start_at(at) >= time_ns && (at == group.begin || start_at(at - 1) < time_ns);
    if (!hint_fits) {
      std::uint32_t low = group.begin;
      std::uint32_t high = group.end;
      while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (start_at(middle) < time_ns) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      // low equals end when every start in the group is before the time.
      at = low;
    }
    // A hint equal to end is kept; on the next call the at < group.end test rejects it.
    group.hint = at;
    return at == group.end ? kNone : anchor_at(at);
  }

 private:
  struct Group {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t hint;
  };
  std::uint32_t anchor_at(std::uint32_t position) const { return order_.empty() ? position : order_[position]; }
  std::int64_t start_at(std::uint32_t position) const {
    return order_.empty() ? anchors_[position].start_ns : starts_[position];
  }

  const AnchorTable& anchors_;
  std::vector<std::uint32_t> order_;  // AnchorIds by position; empty when the table is in order
  std::vector<std::int64_t> starts_;  // start of order_[i]
  std::unordered_map<std::uint32_t, Group> groups_;
  Group* last_ = nullptr;
  std::uint32_t last_device_ = 0;
};

}  // namespace

AnchorWindows assign_anchor_windows(const NativeIr& profile, std::uint32_t db_idx, const CostAttributionMask* mask) {
  const std::size_t event_count = profile.trace_events.size();
  EventMarks marks(event_count, 0);
  for (const AnchorRow& anchor : profile.anchors) {
    if (!anchor.trace_event_id.valid()) continue;
    // The id is checked before it is used to index marks.
    if (anchor.trace_event_id.value >= event_count) throw std::invalid_argument("AnchorRow trace_event_id is out of range");
    marks[anchor.trace_event_id.value] |= kAnchorEventMark;
  }
  mark_runtime_call_events(profile, marks);
  mark_reconciliation_duplicates(profile, marks);

  AnchorWindows windows;
  // With no anchors the result is empty, but the id check and the marking above have still run.
  // The mask size is not checked in that case.
  if (profile.anchors.empty()) return windows;
  // The mask must cover every event id; a std::out_of_range whose message does not start with
  // "sto" is not absorbed by run_reader.
  if (mask != nullptr && mask->size() < event_count) {
    throw std::out_of_range("cost-attribution event id is out of range");
  }
  const auto linkable = [&](std::uint32_t event) {
    // An event is linkable only if no mark is set and, when a mask is given, its flag is nonzero.
    return marks[event] == 0 && (mask == nullptr || mask->flags()[event] != 0);
  };
  std::uint32_t first_linkable = 0;
  while (first_linkable < event_count && !linkable(first_linkable)) ++first_linkable;
  // With nothing linkable, the device groups are never built.
  if (first_linkable == event_count) return windows;

  DeviceAnchorGroups groups(profile.anchors);
  std::vector<std::uint32_t> slot_of_anchor(profile.anchors.size(), kNone);
  for (std::uint32_t id = first_linkable; id < event_count; ++id) {
    if (!linkable(id)) continue;
    const TraceEventRow& event = profile.trace_events[id];
    // The search key is the event's end. Example: an event ending at 500 on device 2 goes to the
    // first device-2 anchor starting at 500 or later. An event ending after the device's last
    // anchor start gets no anchor and is skipped.
    const std::uint32_t anchor_id = groups.first_starting_at_or_after(event.device_id, event.end_ns);
    if (anchor_id == kNone) continue;

    std::uint32_t& slot_index = slot_of_anchor[anchor_id];
    // A slot is made at the anchor's first link; slot_of_anchor maps AnchorId to its index in
    // aux_slots.
    if (slot_index == kNone) {
      const AnchorRow& anchor = profile.anchors[anchor_id];
      slot_index = static_cast<std::uint32_t>(windows.aux_slots.size());
      AnchorAuxSlotRow& slot = windows.aux_slots.emplace_back();
      slot.anchor_id = format_anchor_id(anchor.anchor_id);
      slot.db_idx = db_idx;
      slot.device_id = anchor.device_id;
      slot.anchor_idx = anchor_idx_of(anchor.anchor_id);
      slot.anchor_step_idx = anchor_step_idx_of(anchor.trace_event_id);
      slot.aux_start_step_idx = id;
      slot.aux_end_step_idx = id;
    }
    AnchorAuxSlotRow& slot = windows.aux_slots[slot_index];
    const double dur_us = duration_us(event.start_ns, event.end_ns);
    // Ids rise through the loop, so aux_start_step_idx stays at the first linked id and
    // aux_end_step_idx becomes the latest.
    slot.aux_start_step_idx = std::min(slot.aux_start_step_idx, id);
    slot.aux_end_step_idx = std::max(slot.aux_end_step_idx, id);
    ++slot.aux_event_count;
    slot.aux_dur_us += dur_us;

    AuxLinkRow& link = windows.aux_links.emplace_back();
    link.anchor_id = slot.anchor_id;
    link.aux_event_id = format_trace_event_id(event.id);
    link.db_idx = db_idx;
    link.device_id = event.device_id;
    // aux_order is the link's 1-based position among its anchor's links, taken after the count is
    // incremented.
    link.aux_order = slot.aux_event_count;
    link.aux_step_idx = id;
    link.aux_kind = profile.symbols.text_or_empty(event.raw_name);
    link.aux_dur_us = dur_us;
  }
  // Slots were made at their first link; they go out by anchor.
  std::sort(windows.aux_slots.begin(), windows.aux_slots.end(),
            [](const AnchorAuxSlotRow& a, const AnchorAuxSlotRow& b) { return a.anchor_idx < b.anchor_idx; });
  // aux_links stay in event id order; only the slots were reordered.
  return windows;
}

AnchorWindows build_anchor_windows(const NativeIr& profile, std::uint32_t db_idx) {
  // Without a mask, every unmarked event is linkable.
  return assign_anchor_windows(profile, db_idx, nullptr);
}

AnchorWindows build_attributed_anchor_windows(const NativeIr& profile, RulePolicySet rules, std::uint32_t db_idx,
                                              const TaskClassifications* classified) {
  // The mask is only read during the call; the returned windows hold no reference to it.
  const CostAttributionMask mask = attribute_cost(profile, std::move(rules), classified);
  return assign_anchor_windows(profile, db_idx, &mask);
}

}  // namespace quillmoth
