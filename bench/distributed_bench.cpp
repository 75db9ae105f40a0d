// distributed_bench [--tasks N] [--timeline PATH] [Google Benchmark flags]
//
// Times the distributed Perfetto export: one queryable database timeline
// (--timeline names one, such as the augmented database of a generated
// profile; otherwise a synthetic one of N atom occurrences over two devices
// is written first) exported with itself as rank 0 and rank 1, rank 1 placed
// by a receipt's end model. Against it, in the same run: the same export
// without ranks, and the bare stepping of both ranks' event queries. Timed
// by turns, three rounds each after a sync, compared by their medians; each
// document is removed as soon as it is written (the time includes that).
// Prints the time the ranks add to the export against the bare stepping
// (target 2.5x) and the peak memory they add per rank event (target 200 B),
// each peak measured in a child process.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"
#include "perfetto/distributed_alignment.hpp"
#include "perfetto/perfetto_export.hpp"
#include "perfetto/timeline_database.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"
#include "support/synthetic_timeline.hpp"

namespace {

using quillmoth::bench::timed_after_sync;

constexpr const char* kSetup = "distributed bench setup: ";

// Atom occurrence k (0-based) of the run: device k % 2, node k / 2 % 4 of
// that device, 1500 ns long every 1000 ns, so each device's occurrences
// overlap their neighbours and the two devices overlap each other. The
// script fills the shared synthetic timeline tables.
constexpr const char* kSyntheticTimeline = R"sql(
WITH RECURSIVE d(d) AS (SELECT 0 UNION ALL SELECT d + 1 FROM d WHERE d < 1)
INSERT INTO quillmoth_v_tree_node
SELECT 'dev' || d || '/n0', NULL, 'n0', 'root', 'seq', 'step', NULL, 0, d, 'native_report_tree', 0, 0, NULL FROM d
UNION ALL
SELECT 'dev' || d || '/n' || (1 + a), 'dev' || d || '/n0', 'n' || (1 + a), 'root/op' || a, 'atom',
       CASE a WHEN 0 THEN 'aclnnMatmul_MatMulV2' WHEN 1 THEN 'aclnnAdd_AddAiCore_Add' WHEN 2 THEN 'hcom_allReduce_'
       ELSE 'aclnnSoftmax_SoftmaxV2' END,
       CASE a WHEN 2 THEN 'comm' ELSE 'compute' END, 0, d, 'native_report_tree', 1, 1 + a, NULL
FROM d, (SELECT 0 AS a UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3);
WITH RECURSIVE k(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM k WHERE k + 1 < :occurrences)
INSERT INTO quillmoth_tree_node_occurrence
SELECT 'dev' || (k % 2) || '/n' || (1 + k / 2 % 4), 'n' || (1 + k / 2 % 4), 0, k % 2, 'native_report_tree', k / 8,
       'n0#' || (k / 8), k, k, 1, 1700000000000000000 + 1000 * k, 1700000000000000000 + 1000 * k + 1500,
       1.5, 0.0, 0.0, 1.5, 1.5, 0, 0.0
FROM k;
INSERT INTO quillmoth_tree_node_occurrence
SELECT 'dev' || device_id || '/n0', 'n0', 0, device_id, 'native_report_tree', 0, NULL, MIN(anchor_start_idx),
       MAX(anchor_end_idx), COUNT(*), MIN(start_ns), MAX(end_ns), SUM(compute_us), 0.0, 0.0, SUM(total_us), 0.0, 0,
       0.0
FROM quillmoth_tree_node_occurrence GROUP BY device_id;
)sql";

// The start of the timeline's first atom occurrence, the receipt's anchor.
std::int64_t first_atom_start_ns(const std::string& timeline) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
  const quillmoth::SqliteStatement statement = quillmoth::prepare_timeline_statement(
      db, "SELECT MIN(o.start_ns) FROM quillmoth_tree_node_occurrence AS o JOIN quillmoth_v_tree_node AS n"
          " ON o.node_id = n.node_id AND o.db_idx = n.db_idx AND o.device_id = n.device_id"
          " AND o.view_name = n.view_name WHERE n.kind = 'atom'");
  statement.step_one_row(kSetup);
  return sqlite3_column_int64(statement.handle(), 0);
}

// Every row and column of one rank's event query, stepped and read, nothing
// kept; once per rank.
double step_rank_queries_bare(const std::string& timeline, int ranks) {
  const quillmoth::Stopwatch watch;
  for (int rank = 0; rank < ranks; ++rank) {
    const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
    const quillmoth::SqliteStatement statement =
        quillmoth::prepare_distributed_statement(db, quillmoth::distributed_rank_event_query_sql());
    const int columns = sqlite3_column_count(statement.handle());
    while (statement.step_row(quillmoth::kDistributedQueryFailed)) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_value(statement.handle(), c));
    }
  }
  return watch.elapsed_ms();
}

// One export, its document removed at once: a large profile's document
// runs to gigabytes.
quillmoth::PerfettoExportSummary export_and_remove(const std::string& timeline, const std::string& output,
                                                   const quillmoth::PerfettoExportOptions& options) {
  const quillmoth::PerfettoExportSummary summary = quillmoth::export_perfetto_timeline(timeline, output, options);
  std::filesystem::remove(output);
  return summary;
}

std::uint64_t export_peak_bytes(const std::string& timeline, const std::string& output,
                                const quillmoth::PerfettoExportOptions& options) {
  return quillmoth::bench::measure_in_child(1, [&] {
    malloc_trim(0);
    const std::uint64_t before = quillmoth::bench::resident_bytes();
    quillmoth::bench::reset_peak_resident();
    quillmoth::export_perfetto_timeline(timeline, output, options);
    const std::uint64_t high = quillmoth::bench::peak_resident_bytes();
    std::filesystem::remove(output);
    return std::vector<std::uint64_t>{high > before ? high - before : 0};
  })[0];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchArguments arguments =
        quillmoth::bench::read_bench_arguments(argc, argv, "--timeline");
    const quillmoth::bench::ScratchFolder scratch("quillmoth-distributed-bench");
    std::string timeline = arguments.input;
    if (timeline.empty()) {
      timeline = scratch.fresh("timeline.db");
      quillmoth::bench::write_synthetic_timeline(timeline, kSyntheticTimeline, ":occurrences", arguments.tasks);
    }
    const std::int64_t anchor = first_atom_start_ns(timeline);
    const std::string receipt = scratch.fresh("m.jsonl");
    {
      std::FILE* file = std::fopen(receipt.c_str(), "wb");
      if (file == nullptr) throw std::runtime_error("cannot write the receipt");
      std::fprintf(file,
                   "{\"format\":\"quillmoth.distributed-clock-model/v1\",\"rank\":1,\"reference_rank\":0,"
                   "\"metric\":\"end\",\"status\":\"candidate_only\",\"source_clock_domain\":\"rank1\","
                   "\"target_clock_domain\":\"rank0\",\"marker_contract\":\"hcom_allReduce end\","
                   "\"scale\":1.000001,\"reference_source_ns\":%lld,\"reference_target_ns\":%lld}\n",
                   static_cast<long long>(anchor), static_cast<long long>(anchor) + 4900000);
      if (std::fclose(file) != 0) throw std::runtime_error("cannot write the receipt");
    }
    quillmoth::PerfettoExportOptions with_ranks;
    with_ranks.distributed_ranks = {{0, timeline}, {1, timeline}};
    with_ranks.distributed_clock_model_path = receipt;
    const quillmoth::PerfettoExportOptions without_ranks;
    const std::string output = scratch.fresh("d.json");

    const std::uint64_t peak_with = export_peak_bytes(timeline, scratch.fresh("peak.json"), with_ranks);
    const std::uint64_t peak_without = export_peak_bytes(timeline, scratch.fresh("peak.json"), without_ranks);

    constexpr int kRounds = 3;
    std::vector<double> bare, with_ms, without_ms;
    quillmoth::PerfettoExportSummary summary;
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(timed_after_sync([&] { step_rank_queries_bare(timeline, 2); }));
      with_ms.push_back(
          timed_after_sync([&] { summary = export_and_remove(timeline, output, with_ranks); }));
      without_ms.push_back(
          timed_after_sync([&] { export_and_remove(timeline, output, without_ranks); }));
    }
    using quillmoth::bench::median_of;
    const double bare_median = median_of(bare);
    const double with_median = median_of(with_ms);
    const double added_median = with_median - median_of(without_ms);
    const auto events = static_cast<double>(std::max<std::uint64_t>(summary.distributed_timeline_slices, 1));
    std::printf("tasks=%llu distributed_timeline_slices=%llu distributed_rank_tracks=%llu\n",
                static_cast<unsigned long long>(arguments.tasks),
                static_cast<unsigned long long>(summary.distributed_timeline_slices),
                static_cast<unsigned long long>(summary.distributed_rank_tracks));
    std::printf("export_with_ranks_ms=%.1f added_by_ranks_ms=%.1f bare_rank_queries_ms=%.1f ratio_added=%.3f "
                "ratio_whole=%.3f (target <= 2.5; medians of %d rounds)\n",
                with_median, added_median, bare_median, added_median / bare_median, with_median / bare_median,
                kRounds);
    std::printf("added_peak_bytes_per_rank_event=%.1f (target <= 200; peak %llu with ranks, %llu without)\n",
                (static_cast<double>(peak_with) - static_cast<double>(peak_without)) / events,
                static_cast<unsigned long long>(peak_with), static_cast<unsigned long long>(peak_without));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
