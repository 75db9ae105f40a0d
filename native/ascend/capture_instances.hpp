#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "ascend/capture_stream_info.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// How a graph launch finds the captured graph that ran: by the model id of
// its record task, or by the stream that task ran on.
struct CapturedGraphLookup {
  std::map<std::pair<std::uint32_t, std::int64_t>, CapturedGraphInstanceId> instances_by_model;
  // The invalid id for a stream that several instances of the device captured.
  std::map<std::pair<std::uint32_t, std::uint64_t>, CapturedGraphInstanceId> instances_by_stream;

  bool empty() const { return instances_by_model.empty() && instances_by_stream.empty(); }
};

// Appends one CapturedGraphInstanceRow per captured (device, model), with one
// CapturedGraphStreamRow per capture row, in device order, then capture time
// (missing times last), then model id. When one device captured exactly as
// many graphs as there are capture slots, at strictly increasing times, the
// k-th capture gets slot k, and each distinct slot text becomes one
// GraphSlotTemplateRow (none without a host API source).
CapturedGraphLookup build_captured_graph_instances(NativeIr& profile, const CaptureStreamInformation& capture,
                                                   SourceRefId capture_source_ref_id,
                                                   SourceRefId host_api_source_ref_id);

}  // namespace quillmoth::ascend_sqlite_detail
