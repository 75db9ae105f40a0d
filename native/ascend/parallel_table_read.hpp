#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascend/sqlite_access.hpp"
#include "model/thread_pool.hpp"

namespace quillmoth::ascend_sqlite_detail {

// An inclusive range of rowids, read by one worker connection.
struct RowidRange {
  std::int64_t first_rowid = 0;
  std::int64_t last_rowid = 0;
};

inline constexpr std::uint64_t kMaxReadWorkers = 8;
inline constexpr std::uint64_t kRangesPerWorker = 4;

// The smallest and largest rowid of a table and its row count.
struct RowidSpan {
  std::int64_t min_rowid = 0;
  std::int64_t max_rowid = 0;
  std::uint64_t count = 0;
};

// Empty for an empty table. A failing step raises `error_prefix` and SQLite's message.
std::optional<RowidSpan> read_rowid_span(const ReadOnlyDatabase& db, std::string_view table,
                                         std::string_view error_prefix);

// The span cut into at most 4 x `workers` ranges of equal width (not equal
// row counts), each at least one rowid wide.
std::vector<RowidRange> split_rowid_span(const RowidSpan& span, std::uint64_t workers);

// The rows a range is expected to hold if rowids are spread evenly.
std::size_t expected_rows_in(const RowidSpan& span, const RowidRange& range);

// " rowid BETWEEN ? AND ? " bound as parameters `first_parameter` and the next.
void bind_rowid_range(const ProfileStatement& statement, int first_parameter, const RowidRange& range);

// The ranges a table is read in by `threads` workers, in rowid order: with
// `threads` above 1 and at least two ranges, the split of its rowid span;
// otherwise one absent range, the whole table read over the calling
// connection. `expected_rows[i]` is what range i should hold if rowids are
// spread evenly (the table's row count for the whole table).
struct TableReadPlan {
  std::vector<std::optional<RowidRange>> ranges;
  std::vector<std::size_t> expected_rows;
  std::uint64_t workers = 1;
  std::uint64_t row_count = 0;  // of the whole table
};

TableReadPlan plan_table_read(const ReadOnlyDatabase& db, std::string_view table, std::uint64_t threads,
                              std::string_view range_error_prefix);

// How many rows each range of the plan can hold at most, from the widths of
// the ranges while those add up to about the row count (rowids are
// distinct), else from a count of each range's rows.
std::vector<std::size_t> room_for_planned_ranges(const ReadOnlyDatabase& db, const std::string& db_path,
                                                 std::string_view table, const TableReadPlan& plan,
                                                 std::string_view error_prefix);

// Runs `read_range(db, range, index)` for every range of the plan: over the
// calling connection when it has one range, else on min(threads, 8) workers
// that each read whole ranges over a connection of their own.
template <class ReadRange>
void for_each_planned_range(const ReadOnlyDatabase& db, const std::string& db_path, const TableReadPlan& plan,
                            const ReadRange& read_range) {
  if (plan.ranges.size() < 2) {
    if (!plan.ranges.empty()) read_range(db, plan.ranges.front(), std::size_t{0});
    return;
  }
  ThreadPool(plan.workers).parallel_for(plan.ranges.size(), [&](unsigned long i) {
    const ReadOnlyDatabase worker_db(db_path);
    read_range(worker_db, plan.ranges[i], static_cast<std::size_t>(i));
  });
}

// Reads a table in parts, in rowid-range order. With `threads` above 1 and
// at least two ranges, min(threads, 8) workers each read whole ranges over
// a connection of their own; otherwise the calling connection reads the
// whole table as one part. `read_range(db, range, expected_rows)` returns
// one part (an absent range means the whole table); the expected row count
// lets it reserve room once instead of growing. Each worker writes only the
// parts it reads.
template <class Part, class ReadRange>
std::vector<Part> read_table_parts(const ReadOnlyDatabase& db, const std::string& db_path, std::string_view table,
                                   std::uint64_t threads, std::string_view range_error_prefix,
                                   const ReadRange& read_range) {
  const TableReadPlan plan = plan_table_read(db, table, threads, range_error_prefix);
  std::vector<Part> parts(plan.ranges.size());
  for_each_planned_range(db, db_path, plan,
                         [&](const ReadOnlyDatabase& reader, const std::optional<RowidRange>& range, std::size_t i) {
                           parts[i] = read_range(reader, range, plan.expected_rows[i]);
                         });
  return parts;
}

// The rows of one rowid range and their positions in load order, so that
// rows are put in order without being moved.
template <class Row>
struct OrderedPart {
  std::vector<Row> rows;
  std::vector<std::uint32_t> order;
};

// Sorts [first, first + size), ascending runs that begin at `run_starts`
// (the first at 0), by merging neighbouring runs pairwise in linear passes.
template <class It, class Less>
void merge_runs_in_place(It first, std::vector<std::size_t> run_starts, std::size_t size, const Less& less) {
  run_starts.push_back(size);
  while (run_starts.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < run_starts.size(); r += 2) {
      std::inplace_merge(first + static_cast<std::ptrdiff_t>(run_starts[r]),
                         first + static_cast<std::ptrdiff_t>(run_starts[r + 1]),
                         first + static_cast<std::ptrdiff_t>(run_starts[r + 2]), less);
      merged.push_back(run_starts[r + 2]);
    }
    if (merged.back() != size) merged.push_back(size);
    run_starts = std::move(merged);
  }
}

// Positions 0 .. n-1 stably sorted by their rows. Tables are mostly stored
// in or near load order, as a few ascending runs (one per device, say):
// those are merged in linear passes, other inputs get a full sort.
template <class Row, class Less>
std::vector<std::uint32_t> order_by_merging_runs(const std::vector<Row>& rows, const Less& less) {
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto by_row = [&](std::uint32_t a, std::uint32_t b) { return less(rows[a], rows[b]); };
  constexpr std::size_t kMaxMergedRuns = 64;
  std::vector<std::size_t> run_starts{0};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (less(rows[i], rows[i - 1])) {
      if (run_starts.size() == kMaxMergedRuns) {
        std::stable_sort(order.begin(), order.end(), by_row);
        return order;
      }
      run_starts.push_back(i);
    }
  }
  merge_runs_in_place(order.begin(), std::move(run_starts), rows.size(), by_row);
  return order;
}

// A sorted slice [begin, end) of one part's order.
struct OrderedRun {
  std::size_t part = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Visits the rows of several sorted runs in merged order; among rows equal
// under `less` the earlier run goes first. Runs that follow one another
// (each beginning where an earlier one ends, as rowid ranges of a table
// stored in time order do) are first joined into chains; only the few
// chains are merged by comparison, one device's timeline against another's,
// say.
template <class Row, class Less, class Fn>
void for_each_merged(const std::vector<OrderedPart<Row>>& parts, const std::vector<OrderedRun>& runs,
                     const Less& less, const Fn& fn) {
  const auto row_at = [&](std::size_t part, std::size_t position) -> const Row& {
    return parts[part].rows[parts[part].order[position]];
  };
  const auto first_of = [&](std::size_t r) -> const Row& { return row_at(runs[r].part, runs[r].begin); };
  const auto last_of = [&](std::size_t r) -> const Row& { return row_at(runs[r].part, runs[r].end - 1); };

  // A run joins the first chain whose last row does not come after its first row.
  std::vector<std::vector<std::size_t>> chains;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].begin == runs[r].end) continue;
    auto chain = std::find_if(chains.begin(), chains.end(),
                              [&](const std::vector<std::size_t>& c) { return !less(first_of(r), last_of(c.back())); });
    if (chain == chains.end()) {
      chains.emplace_back();
      chain = chains.end() - 1;
    }
    chain->push_back(r);
  }
  if (chains.size() == 1) {
    for (const std::size_t r : chains.front()) {
      for (std::size_t i = runs[r].begin; i < runs[r].end; ++i) fn(row_at(runs[r].part, i));
    }
    return;
  }

  struct Cursor {
    std::size_t link = 0;  // index into the chain
    std::size_t position = 0;
  };
  std::vector<Cursor> cursors(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) cursors[c] = {0, runs[chains[c].front()].begin};
  const auto run_of = [&](std::size_t c) { return chains[c][cursors[c].link]; };
  const auto head = [&](std::size_t c) -> const Row& { return row_at(runs[run_of(c)].part, cursors[c].position); };
  const auto comes_later = [&](std::size_t a, std::size_t b) {
    if (less(head(b), head(a))) return true;
    if (less(head(a), head(b))) return false;
    return run_of(a) > run_of(b);
  };
  std::vector<std::size_t> heap(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) heap[c] = c;
  std::make_heap(heap.begin(), heap.end(), comes_later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), comes_later);
    const std::size_t c = heap.back();
    fn(head(c));
    Cursor& cursor = cursors[c];
    if (++cursor.position == runs[run_of(c)].end && ++cursor.link < chains[c].size()) {
      cursor.position = runs[run_of(c)].begin;
    }
    if (cursor.link < chains[c].size()) {
      std::push_heap(heap.begin(), heap.end(), comes_later);
    } else {
      heap.pop_back();
    }
  }
}

// One run per part, covering the whole part.
template <class Row>
std::vector<OrderedRun> whole_part_runs(const std::vector<OrderedPart<Row>>& parts) {
  std::vector<OrderedRun> runs;
  runs.reserve(parts.size());
  for (std::size_t p = 0; p < parts.size(); ++p) runs.push_back({p, 0, parts[p].order.size()});
  return runs;
}

}  // namespace quillmoth::ascend_sqlite_detail
