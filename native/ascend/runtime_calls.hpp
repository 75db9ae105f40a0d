#pragma once

#include "ascend/string_dictionary.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// CANN_API columns the runtime-call reader needs, in check order.
inline constexpr const char* kCannApiRequiredColumns[] = {"startNs", "endNs", "connectionId", "name"};

// Appends one RuntimeCallRow per CANN_API row with a positive interval, in
// (start, end, rowid) order. `name` and `type` are STRING_IDS ids; the name
// is interned before the type.
void load_cann_api_runtime_calls(const ReadOnlyDatabase& db, StringIdSymbols& symbols, SourceRefId source_ref_id);

}  // namespace quillmoth::ascend_sqlite_detail
