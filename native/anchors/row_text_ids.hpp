#pragma once

#include <cstdint>
#include <string>

#include "model/ids.hpp"
#include "model/row_id_prefixes.hpp"

namespace quillmoth {

// The text that names a row in the sidecar tables and report trees, so rows
// written by different stages join on equal text: kEventIdPrefix or
// kAnchorIdPrefix and the id in decimal. The invalid id throws
// std::invalid_argument "TraceEventId is invalid" / "AnchorId is invalid".
std::string format_trace_event_id(TraceEventId id);
std::string format_anchor_id(AnchorId id);

// The source_key of a row: its source row id as an unsigned decimal, the
// same text in every table so that rows join on (source_table, source_key).
std::string format_source_key(std::int64_t source_row_id);

// Numbering of the sidecar rows. An anchor's anchor_idx is its id + 1. An
// event row's step_idx is its TraceEventId, and an anchor's rows carry the
// step_idx of the anchor's trace event, so that anchor and event rows join
// on it; an anchor without a trace event (an exact replay member) carries
// kNoEventStepIdx, the invalid id, which no event row has.
inline constexpr std::uint32_t kNoEventStepIdx = 0xFFFFFFFFu;

inline std::uint32_t anchor_idx_of(AnchorId id) { return id.value + 1; }

inline std::uint32_t anchor_step_idx_of(TraceEventId anchor_event) {
  return anchor_event.valid() ? anchor_event.value : kNoEventStepIdx;
}

}  // namespace quillmoth
