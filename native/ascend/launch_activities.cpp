/*
 * Turns host launch batches into graph launch activity rows and links each activity to the launch
 * occurrences whose host call row is one of the batch's executions. Occurrences are indexed by
 * host row id first, so each batch costs one lookup per execution: once to count members for the
 * activity row, then again to append the members once that row exists.
 */
#include "ascend/launch_activities.hpp"

#include <unordered_map>

namespace quillmoth::ascend_sqlite_detail {

void build_aclgraph_launch_activities(NativeIr& profile, const std::vector<GraphLaunchBatch>& batches,
                                      SourceRefId host_api_source_ref_id) {
  if (!host_api_source_ref_id.valid()) return;
  // Occurrences without a host call (row id -1) are left out; each list keeps occurrence-table
  // order, which sets the member order within one execution.
  std::unordered_map<std::int64_t, std::vector<GraphLaunchOccurrenceId>> occurrences_by_host_row;
  for (const GraphLaunchOccurrenceRow& occurrence : profile.graph_launch_occurrences) {
    if (occurrence.host_api_source_row_id >= 0) {
      occurrences_by_host_row[occurrence.host_api_source_row_id].push_back(occurrence.id);
    }
  }
  // A static empty list lets executions without occurrences be counted and iterated like the rest
  // without inserting into the map.
  static const std::vector<GraphLaunchOccurrenceId> kNone;
  const auto occurrences_of = [&](std::int64_t rowid) -> const std::vector<GraphLaunchOccurrenceId>& {
    const auto it = occurrences_by_host_row.find(rowid);
    return it == occurrences_by_host_row.end() ? kNone : it->second;
  };
  for (const GraphLaunchBatch& batch : batches) {
    std::uint32_t member_count = 0;
    for (const std::int64_t rowid : batch.execute_rowids) {
      member_count += static_cast<std::uint32_t>(occurrences_of(rowid).size());
    }
    // An empty API name leaves the activity with an invalid symbol rather than interning empty
    // text.
    const SymbolId synchronize_api =
        batch.synchronize_api.empty() ? SymbolId() : profile.symbols.intern(batch.synchronize_api);
    const GraphLaunchActivityId activity = profile.graph_launch_activities.append({
        .source_ref_id = host_api_source_ref_id,
        .global_tid = batch.global_tid,
        .first_execute_rowid = batch.first_execute_rowid,
        .last_execute_rowid = batch.last_execute_rowid,
        .synchronize_rowid = batch.synchronize_rowid,
        .synchronize_api = synchronize_api,
        .start_ns = batch.start_ns,
        .end_ns = batch.end_ns,
        .execute_count = static_cast<std::uint32_t>(batch.execute_rowids.size()),
        .member_count = member_count,
        .unterminated = batch.unterminated,
    });
    // The member index is the execution's position in the batch, so an execution listed twice
    // contributes its occurrences twice, as in the count above.
    for (std::uint32_t index = 0; index < batch.execute_rowids.size(); ++index) {
      for (const GraphLaunchOccurrenceId occurrence : occurrences_of(batch.execute_rowids[index])) {
        profile.graph_launch_activity_members.append(activity, occurrence, index);
      }
    }
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
