#pragma once

#include <vector>

#include "ascend/aclgraph_api_metadata.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// Appends one GraphLaunchActivityRow per host launch batch, in batch order,
// and one GraphLaunchActivityMemberRow per launch occurrence whose host call
// is one of the batch's executions (by position in the batch, then
// occurrence order). Nothing without a host API table.
void build_aclgraph_launch_activities(NativeIr& profile, const std::vector<GraphLaunchBatch>& batches,
                                      SourceRefId host_api_source_ref_id);

}  // namespace quillmoth::ascend_sqlite_detail
