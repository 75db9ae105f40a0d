#pragma once

#include "ascend/aclgraph_api_metadata.hpp"
#include "ascend/capture_instances.hpp"
#include "ascend/task_rows.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// An ACLGraph launch on the device: the host calls aclmdlRIExecuteAsync; the
// launch stream runs MODEL_EXECUTE; the captured graph runs on its own
// streams and signals with NOTIFY_RECORD; the launch stream waits for that
// signal with NOTIFY_WAIT. Appends one GraphLaunchOccurrenceRow per
// MODEL_EXECUTE task, in (start, end, device, task) order, with the host
// call of its connection id whose end is nearest its start, the first
// NOTIFY_WAIT of its stream and connection after it, the NOTIFY_RECORD that
// released that wait (the one ending within 10 us of it, else the k-th
// unmatched record of the device for the k-th unmatched wait when their
// counts agree), and through that record the captured graph instance. A
// launch without some evidence is still a row, the missing parts absent.
void build_aclgraph_launch_occurrences(NativeIr& profile, const StreamIdCache& streams,
                                       const CapturedGraphLookup& captured, const AclGraphCannApiMetadata& metadata,
                                       SourceRefId host_api_source_ref_id);

}  // namespace quillmoth::ascend_sqlite_detail
