/*
 * Turns typed row ids into the text keys that rows from different stages join on. Event and anchor
 * ids become their prefix followed by the decimal id, and source row ids become unsigned decimals.
 */
#include "anchors/row_text_ids.hpp"

#include <stdexcept>
#include <string_view>

namespace quillmoth {

namespace {

template <class IdT>
std::string format_row_id(std::string_view prefix, IdT id) {
  if (!id.valid()) throw std::invalid_argument(std::string(IdT::type_name()) + " is invalid");
  std::string text(prefix);
  text += std::to_string(id.value);
  return text;
}

}  // namespace

std::string format_trace_event_id(TraceEventId id) { return format_row_id(kEventIdPrefix, id); }

std::string format_anchor_id(AnchorId id) { return format_row_id(kAnchorIdPrefix, id); }

std::string format_source_key(std::int64_t source_row_id) {
  // A negative row id wraps through the unsigned cast, so -1 becomes 18446744073709551615 and
  // every source key holds digits only.
  return std::to_string(static_cast<std::uint64_t>(source_row_id));
}

}  // namespace quillmoth
