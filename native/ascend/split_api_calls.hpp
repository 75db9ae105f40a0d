#pragma once

// The host API calls of a split Ascend profile, from its ApiData table.

#include "ascend/split_tables.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

inline constexpr const char* kApiDataRequiredColumns[] = {"start", "end", "connection_id", "id"};

// Appends one RuntimeCallRow per ApiData row with a positive interval, in
// (start, end, rowid) order. ApiData counts time in units of 10 ns. Does
// nothing for a null table or an invalid SourceRefId.
void load_split_api_runtime_calls(const SplitTableInventory* table, SourceRefId source_ref_id, NativeIr& profile);

}  // namespace quillmoth::ascend_sqlite_detail
