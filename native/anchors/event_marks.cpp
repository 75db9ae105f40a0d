/*
 * Sets the flag bits of EventMarks for events that are runtime calls' own events or reconciliation
 * duplicates. Both functions only OR bits in, so they can run in either order and alongside other
 * marking stages that share the same vector.
 */
#include "anchors/event_marks.hpp"

#include <algorithm>
#include <utility>

namespace quillmoth {

void mark_runtime_call_events(const NativeIr& profile, EventMarks& marks) {
  if (profile.runtime_calls.empty()) return;
  // Runtime calls and trace events mostly come from different source
  // tables, so the calls' source row keys are sorted and searched only
  // when some event shares a source with a call.
  std::vector<bool> call_sources;
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    const std::uint32_t source = call.source_ref_id.value;
    // The flag vector grows to the largest source ref id value seen, with one flag per id value.
    if (source >= call_sources.size()) call_sources.resize(std::size_t{source} + 1, false);
    call_sources[source] = true;
  }
  const auto shares_call_source = [&](const TraceEventRow& event) {
    const std::uint32_t source = event.source_ref_id.value;
    return source < call_sources.size() && call_sources[source];
  };
  // When no event's source matches any call's source, no event can match, and the sort below is
  // skipped.
  if (std::none_of(profile.trace_events.begin(), profile.trace_events.end(), shares_call_source)) return;

  std::vector<std::pair<std::uint32_t, std::int64_t>> call_rows;
  call_rows.reserve(profile.runtime_calls.size());
  for (const RuntimeCallRow& call : profile.runtime_calls) call_rows.emplace_back(call.source_ref_id.value, call.source_row_id);
  // Sorting by (source ref, row) lets each event be tested with one binary search instead of a
  // scan over all calls.
  std::sort(call_rows.begin(), call_rows.end());
  for (const TraceEventRow& event : profile.trace_events) {
    if (!shares_call_source(event)) continue;
    if (std::binary_search(call_rows.begin(), call_rows.end(), std::pair(event.source_ref_id.value, event.source_row_id))) {
      marks[event.id.value] |= kRuntimeCallEventMark;
    }
  }
}

void mark_reconciliation_duplicates(const NativeIr& profile, EventMarks& marks) {
  const EventReconciliationResult& reconciliation = profile.event_reconciliation;
  for (const EventReconciliationMember& member : reconciliation.members) {
    if (member.decision_index >= reconciliation.decisions.size()) continue;
    const EventReconciliationDecision& decision = reconciliation.decisions[member.decision_index];
    if (decision.status != ReconciliationStatus::reconciled || !member.event_id.valid() ||
        member.event_id == decision.canonical_event_id || member.event_id.value >= marks.size()) {
      continue;
    }
    marks[member.event_id.value] |= kReconciliationDuplicateMark;
  }
}

}  // namespace quillmoth
