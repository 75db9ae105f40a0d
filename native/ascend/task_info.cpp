/*
 * Builds two lookup tables keyed by globalTaskId: compute task names, op types and task types, and
 * communication task names and task types. COMPUTE_TASK_INFO is read over parallel rowid ranges.
 * Each range's rows are ordered by (globalTaskId, rowid), and the ranges are then merged, so rows
 * reach map.add in that order. COMMUNICATION_TASK_INFO is read with one grouped query that already
 * gives one row per id. Both maps are sealed before they are returned, and every type column
 * passes through recorded_type_symbol.
 */
#include "ascend/task_info.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "ascend/parallel_table_read.hpp"
#include "model/huge_pages.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// One COMPUTE_TASK_INFO row as read: STRING_IDS ids, each flagged when NULL.
struct RawComputeTaskInfo {
  std::int64_t global_task_id = -1;
  std::int64_t rowid = 0;
  // Holds -1 where the column is NULL; present tells a real id apart from that filler.
  std::array<std::int64_t, 3> names{};  // name, opType, taskType
  std::array<bool, 3> present{};
};

// The rowid decides among rows of one global task id: SQLite may read the
// table through an index that covers these columns, in another order.
bool by_global_task_id(const RawComputeTaskInfo& a, const RawComputeTaskInfo& b) {
  return std::tie(a.global_task_id, a.rowid) < std::tie(b.global_task_id, b.rowid);
}

OrderedPart<RawComputeTaskInfo> read_compute_task_info_range(const ReadOnlyDatabase& db,
                                                             const std::optional<RowidRange>& range,
                                                             std::size_t expected_rows) {
  const ProfileStatement statement(
      db, std::string("SELECT globalTaskId, name, opType, taskType, rowid FROM COMPUTE_TASK_INFO") +
              (range ? " WHERE rowid BETWEEN ? AND ?" : ""));
  if (range) bind_rowid_range(statement, 1, *range);
  OrderedPart<RawComputeTaskInfo> part;
  reserve_with_huge_pages(part.rows, expected_rows);
  while (sqlite_profile_detail::step_row(statement, "failed to load COMPUTE_TASK_INFO: ")) {
    const std::optional<std::int64_t> global_task_id = column_optional_int64(statement, 0);
    // A row without a globalTaskId has no key in the map, so it is dropped.
    if (!global_task_id) continue;
    RawComputeTaskInfo row;
    row.global_task_id = *global_task_id;
    row.rowid = column_int64_or(statement, 4, 0);
    for (int c = 0; c < 3; ++c) {
      const std::optional<std::int64_t> name = column_optional_int64(statement, c + 1);
      row.present[c] = name.has_value();
      row.names[c] = name.value_or(-1);
    }
    part.rows.push_back(row);
  }
  // Ties between rows with the same id fall to rowid, so the merge sees a stable first row
  // whatever order SQLite read them in.
  part.order = order_by_merging_runs(part.rows, by_global_task_id);
  return part;
}

}  // namespace

ComputeTaskInfoMap load_compute_task_info(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                          StringIdSymbols& symbols) {
  const auto parts = read_table_parts<OrderedPart<RawComputeTaskInfo>>(
      db, options.db_path, "COMPUTE_TASK_INFO", options.threads, "failed to load COMPUTE_TASK_INFO: ",
      read_compute_task_info_range);
  std::size_t total = 0;
  for (const auto& part : parts) total += part.rows.size();
  // Rows come in (globalTaskId, rowid) order: the first per id wins.
  ComputeTaskInfoMap map;
  // total counts duplicate ids too, so this reserve is an upper bound on the number of distinct
  // entries.
  map.reserve(total);
  for_each_merged(parts, whole_part_runs(parts), by_global_task_id, [&](const RawComputeTaskInfo& row) {
    // Columns that were NULL keep the default SymbolId, which is the invalid id.
    std::array<SymbolId, 3> names;
    for (std::size_t c = 0; c < 3; ++c) {
      if (!row.present[c]) continue;
      // Runs for every row, duplicates included, so symbol numbering matches a load that interned
      // each use.
      names[c] = symbols.symbol_for(row.names[c]);
      // Only c = 1 and c = 2 (opType, taskType) are types; the name at c = 0 is kept as it is.
      if (c > 0) names[c] = recorded_type_symbol(symbols.profile(), names[c]);
    }
    map.add(row.global_task_id, ComputeTaskInfo{names[0], names[1], names[2]});
  });
  map.seal();
  return map;
}

CommunicationTaskInfoMap load_communication_task_info(const ReadOnlyDatabase& db, StringIdSymbols& symbols,
                                                      bool has_task_type) {
  CommunicationTaskInfoMap map;
  const ProfileStatement statement(
      db, has_task_type ? "SELECT globalTaskId, MIN(name), MIN(taskType) FROM COMMUNICATION_TASK_INFO "
                          "GROUP BY globalTaskId ORDER BY globalTaskId"
                        : "SELECT globalTaskId, MIN(name), NULL FROM COMMUNICATION_TASK_INFO "
                          "GROUP BY globalTaskId ORDER BY globalTaskId");
  while (sqlite_profile_detail::step_row(statement, "failed to load COMMUNICATION_TASK_INFO: ")) {
    if (sqlite3_column_type(statement.stmt(), 0) == SQLITE_NULL) continue;
    CommunicationTaskInfo info;
    info.name = string_id_column_symbol(symbols, statement, 1);
    // Without a taskType column the query selects a constant NULL, which gives the invalid id
    // here.
    info.task_type = recorded_type_symbol(symbols.profile(), string_id_column_symbol(symbols, statement, 2));
    map.add(column_int64_or(statement, 0, -1), info);
  }
  map.seal();
  return map;
}

}  // namespace quillmoth::ascend_sqlite_detail
