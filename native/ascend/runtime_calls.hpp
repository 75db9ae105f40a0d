#pragma once

#include "ascend/ascend_loader.hpp"
#include "ascend/string_dictionary.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// CANN_API columns the runtime-call reader needs, in check order.
inline constexpr const char* kCannApiRequiredColumns[] = {"startNs", "endNs", "connectionId", "name"};

// Appends one RuntimeCallRow per CANN_API row with a positive interval, in
// (start, end, rowid) order. `name` and `type` are STRING_IDS ids; the name
// is interned before the type. The table is read over `options.threads`
// connections like TASK; the result does not depend on the count.
void load_cann_api_runtime_calls(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                 StringIdSymbols& symbols, SourceRefId source_ref_id);

}  // namespace quillmoth::ascend_sqlite_detail
