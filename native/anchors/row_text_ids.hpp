#pragma once

#include <string>

#include "model/ids.hpp"

namespace quillmoth {

// The text that names a row in the sidecar tables and report trees, so rows
// written by different stages join on equal text: "event-" or "anchor-" and
// the id in decimal ("event-0", "anchor-4294967294"). The invalid id throws
// std::invalid_argument "TraceEventId is invalid" / "AnchorId is invalid".
std::string format_trace_event_id(TraceEventId id);
std::string format_anchor_id(AnchorId id);

}  // namespace quillmoth
