#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/native_ir.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {

// One token's place in the structural sequence, a row of
// quillmoth_structural_order. Without a host launch call the four runtime
// columns are NULL.
struct StructuralOrderRow {
  std::uint32_t structural_idx = 0;  // sequence_index + 1
  std::string anchor_id;             // kAnchorIdPrefix + N
  std::string_view order_basis;      // "device", "device_fallback" or "host_launch_single_thread"
  const std::string* runtime_source_path = nullptr;
  const std::string* runtime_source_table = nullptr;
  std::optional<std::int64_t> runtime_source_row;
  std::optional<std::int64_t> host_launch_start_ns;
};

const ColumnList<StructuralOrderRow>& structural_order_columns();

// Rewrites quillmoth_structural_order of the sidecar at `path`: one row per
// token of the profile, in token id order. A token launched by a host
// runtime call reads "host_launch_single_thread" and carries the call's
// source path, table, row id and start time; any other token reads
// "device_fallback" when the run orders by host launches, "device" when it
// does not. The table's two unique indexes (on structural_idx and on
// anchor_id) are created, outside the transaction, before its rows are
// replaced. A row the database refuses (two tokens of one anchor, two with
// one sequence index) throws SqliteError with SQLite's message alone; any
// failure after the indexes leaves the rows as they were. A token's call or
// the call's source outside its table throws std::out_of_range
// "RuntimeCallId is out of range" / "SourceRefId is out of range".
void write_structural_order(std::string_view path, const NativeIr& profile, bool host_launch_order);

}  // namespace quillmoth
