#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ascend/aclgraph_api_metadata.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The capture stream numbers of each device.
using CaptureStreamsByDevice = std::unordered_map<std::uint32_t, std::unordered_set<std::uint64_t>>;

// For devices without exact replay compositions: cuts the tasks that ran on
// each device's capture streams into graph replay units, one per replay of
// the captured graph sequence. Each device is cut on its own timeline, at
// the starts of its groups of `capture_group_size` host executions (the
// calls whose connection ids belong to its MODEL_EXECUTE tasks) when those
// are consistent, else at idle gaps over 5 ms, each gap-separated group split
// into as many replays as its MODEL_EXECUTE or NOTIFY_WAIT tasks suggest.
// Every unit becomes a trace event "GraphReplayUnit T<n>" and a ReplayUnitRow
// without launch members; units of equal signature text (the capture
// dictionary when there is one, else the unit's operator counts) share one
// GraphTemplateRow.
void build_graph_replay_units(NativeIr& profile, const CaptureStreamsByDevice& capture_streams_by_device,
                              std::span<const GraphExecuteCall> execute_calls, SourceRefId source_ref_id,
                              std::uint32_t capture_group_size, std::string_view capture_dictionary);

}  // namespace quillmoth::ascend_sqlite_detail
