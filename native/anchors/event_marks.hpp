#pragma once

#include <cstdint>
#include <vector>

#include "model/native_ir.hpp"

namespace quillmoth {

// One byte of flags per trace event, indexed by TraceEventId: what an event
// is besides a timed interval, for the stages that decide whether it can be
// charged to an anchor as auxiliary work.
using EventMarks = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kRuntimeCallEventMark = 1;    // the event of a host runtime call
inline constexpr std::uint8_t kReconciliationDuplicateMark = 2;  // folded into another event of its decision
inline constexpr std::uint8_t kCommunicationEventMark = 4;  // the event of a communication operation
inline constexpr std::uint8_t kAnchorEventMark = 8;         // the event of an anchor

// Marks every event whose (source_ref_id, source_row_id) is that of some
// runtime call: the loaders that keep a call as a trace event as well give
// both the same source row.
void mark_runtime_call_events(const NativeIr& profile, EventMarks& marks);

// Marks the members of every reconciled decision of the profile's event
// reconciliation other than the decision's canonical event. Members whose
// decision or event is out of range are skipped.
void mark_reconciliation_duplicates(const NativeIr& profile, EventMarks& marks);

}  // namespace quillmoth
