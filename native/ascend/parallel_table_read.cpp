/*
 * Plans how a table is read in rowid ranges. plan_table_read takes the table's rowid span from
 * three cheap queries, cuts it into ranges of equal width with split_rowid_span, and estimates
 * each range's rows with expected_rows_in. room_for_planned_ranges takes that plan and bounds how
 * many rows each range can hold: from the range widths when they roughly add up to the row count,
 * else by counting each range's rows through for_each_planned_range. bind_rowid_range binds a
 * range as two consecutive parameters.
 */
#include "ascend/parallel_table_read.hpp"

namespace quillmoth::ascend_sqlite_detail {

std::optional<RowidSpan> read_rowid_span(const ReadOnlyDatabase& db, std::string_view table,
                                         std::string_view error_prefix) {
  // Three statements, not one: SQLite answers a lone MIN(rowid) or
  // MAX(rowid) from the b-tree's edge and a lone COUNT(*) from its pages,
  // but MIN and MAX together cost a scan of every row.
  const std::string from = " FROM " + quote_sql_identifier(table);
  const auto read_one = [&](const std::string& expression) -> std::optional<std::int64_t> {
    const ProfileStatement statement(db, "SELECT " + expression + from);
    if (!sqlite_profile_detail::step_row(statement, error_prefix)) return std::nullopt;
    return column_optional_int64(statement, 0);
  };
  const std::optional<std::int64_t> min_rowid = read_one("MIN(rowid)");
  const std::optional<std::int64_t> max_rowid = read_one("MAX(rowid)");
  const std::optional<std::int64_t> count = read_one("COUNT(*)");
  // An empty table has NULL MIN and MAX and a zero count, so it gives no span.
  if (!min_rowid || !max_rowid || !count || *count <= 0 || *max_rowid < *min_rowid) return std::nullopt;
  return RowidSpan{*min_rowid, *max_rowid, static_cast<std::uint64_t>(*count)};
}

std::vector<RowidRange> split_rowid_span(const RowidSpan& span, std::uint64_t workers) {
  // Never more ranges than rows, and a worker count of 0 counts as 1: 1000 rows on 8 workers give
  // 32 ranges, 5 rows give 5.
  std::uint64_t n = std::min<std::uint64_t>(span.count, kRangesPerWorker * std::max<std::uint64_t>(workers, 1));
  // Also turns a zero count into one range, so the divisions below never divide by zero.
  if (n < 2) n = 1;
  // Rowids may spread over the whole signed range: bounds are computed in
  // 128 bits, where the width (up to 2^64) and every product fit.
  const __int128 width = static_cast<__int128>(span.max_rowid) - span.min_rowid + 1;
  std::vector<RowidRange> ranges;
  ranges.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Consecutive bounds share the cut point width * i / n, so the ranges cover the span without
    // gaps or overlap: min 1, max 10, n 4 give [1,2], [3,5], [6,7], [8,10].
    const __int128 first = span.min_rowid + width * i / n;
    const __int128 last = span.min_rowid + width * (i + 1) / n - 1;
    // A range comes out empty only when n exceeds the width; it is dropped.
    if (first <= last) ranges.push_back({static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)});
  }
  return ranges;
}

std::size_t expected_rows_in(const RowidSpan& span, const RowidRange& range) {
  const __int128 width = static_cast<__int128>(span.max_rowid) - span.min_rowid + 1;
  const __int128 range_width = static_cast<__int128>(range.last_rowid) - range.first_rowid + 1;
  const __int128 expected = static_cast<__int128>(span.count) * range_width / width;
  // The row share of the range's width, plus 1/32 and 16 rows of margin: 1000 rows over width
  // 10000, range width 2500, give 250 + 7 + 16 = 273.
  return static_cast<std::size_t>(expected + expected / 32 + 16);
}

TableReadPlan plan_table_read(const ReadOnlyDatabase& db, std::string_view table, std::uint64_t threads,
                              std::string_view range_error_prefix) {
  const std::optional<RowidSpan> span = read_rowid_span(db, table, range_error_prefix);
  TableReadPlan plan;
  // With `threads` at 0 or 1 no split is made and the table is read whole.
  plan.workers = std::min(threads, kMaxReadWorkers);
  plan.row_count = span ? span->count : 0;
  const std::vector<RowidRange> ranges =
      span && plan.workers > 1 ? split_rowid_span(*span, plan.workers) : std::vector<RowidRange>{};
  // No span, a single worker or a one-row table all end here: one absent range, expected to hold
  // the whole row count (0 without a span).
  if (ranges.size() < 2) {
    plan.ranges.emplace_back();
    plan.expected_rows.push_back(span ? span->count : 0);
    return plan;
  }
  for (const RowidRange& range : ranges) {
    plan.ranges.emplace_back(range);
    plan.expected_rows.push_back(expected_rows_in(*span, range));
  }
  return plan;
}

std::vector<std::size_t> room_for_planned_ranges(const ReadOnlyDatabase& db, const std::string& db_path,
                                                 std::string_view table, const TableReadPlan& plan,
                                                 std::string_view error_prefix) {
  // Entries default to the row count, which is what an absent range keeps.
  std::vector<std::size_t> room(plan.ranges.size(), plan.row_count);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    const std::optional<RowidRange>& range = plan.ranges[i];
    if (!range) continue;
    // Unsigned subtraction gives the width even for negative rowids; a range never holds more rows
    // than the table.
    const std::uint64_t width =
        static_cast<std::uint64_t>(range->last_rowid) - static_cast<std::uint64_t>(range->first_rowid) + 1;
    room[i] = static_cast<std::size_t>(std::min(width, plan.row_count));
    total += room[i];
  }
  // Widths are accepted while they stay within the row count plus 1/8 and 4096 (1129 for 1000
  // rows); sparser rowids would reserve far too much, so each range is counted instead.
  if (total <= plan.row_count + plan.row_count / 8 + 4096) return room;
  const std::string sql = "SELECT COUNT(*) FROM " + quote_sql_identifier(table) + " WHERE rowid BETWEEN ? AND ?";
  for_each_planned_range(db, db_path, plan,
                         [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t i) {
                           const ProfileStatement statement(reader, sql);
                           bind_rowid_range(statement, 1, *range);
                           // Without a row the range keeps its width-based bound.
                           if (!sqlite_profile_detail::step_row(statement, error_prefix)) return;
                           room[i] = static_cast<std::size_t>(column_non_negative(statement, 0));
                         });
  return room;
}

void bind_rowid_range(const ProfileStatement& statement, int first_parameter, const RowidRange& range) {
  sqlite_profile_detail::bind_int64(statement, first_parameter, range.first_rowid);
  sqlite_profile_detail::bind_int64(statement, first_parameter + 1, range.last_rowid);
}

}  // namespace quillmoth::ascend_sqlite_detail
