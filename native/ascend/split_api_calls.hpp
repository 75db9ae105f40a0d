#pragma once

// The host API calls of a split Ascend profile, from its ApiData table.

#include "ascend/aclgraph_api_metadata.hpp"
#include "ascend/split_tables.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

inline constexpr const char* kApiDataRequiredColumns[] = {"start", "end", "connection_id", "id"};

// Appends one RuntimeCallRow per ApiData row with a positive interval, in
// (start, end, rowid) order. ApiData counts time in units of 10 ns. Does
// nothing for a null table or an invalid SourceRefId.
void load_split_api_runtime_calls(const SplitTableInventory* table, SourceRefId source_ref_id, NativeIr& profile);

// The ACLGraph evidence of the ApiData calls that the runtime-call load
// appended under `source_ref_id` (already in time order, their names
// interned, their times in nanoseconds): graph executions in (start, end,
// rowid) order, capture slots, and launch batches when the table has
// thread_id. A NULL connection id is none (-1), so it pairs with no task.
// The empty metadata for a null table or an invalid SourceRefId.
AclGraphCannApiMetadata load_split_api_metadata(const SplitTableInventory* table, SourceRefId source_ref_id,
                                                const NativeIr& profile);

}  // namespace quillmoth::ascend_sqlite_detail
