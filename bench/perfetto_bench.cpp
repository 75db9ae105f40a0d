// perfetto_bench [--tasks N] [--timeline PATH] [Google Benchmark flags]
//
// Times the Perfetto export of a queryable database timeline (--timeline
// names one, such as the augmented database of a profile; otherwise a
// synthetic one is written first: one device whose repeat of 8 bodies of 4
// kernels runs N / 32 times, with the Position membership of every kernel
// occurrence, so N kernel occurrences in all). Against it: the bare stepping
// of the export's three queries, and zlib deflating the plain document
// alone. Plain export, gzip export and the floors are timed by turns, three
// rounds each after a sync, and compared by their medians; prints the ratios
// beside their targets and the export's peak memory per task, measured in a
// child process.
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"
#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/perfetto_export.hpp"
#include "perfetto/timeline_database.hpp"
#include "perfetto/tree_node_occurrences.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"
#include "support/synthetic_timeline.hpp"

namespace {

using quillmoth::bench::timed_after_sync;

// Kernel occurrence k (0-based) of the run: repeat occurrence k / 32, body
// k / 4 % 8 + 1, kernel k % 4; each kernel lasts 900 ns of a 1000 ns slot.
// The script fills the shared synthetic timeline tables and adds the
// Position tables.
constexpr const char* kSyntheticTimeline = R"sql(
INSERT INTO quillmoth_v_tree_node VALUES
  ('dev0/n0', NULL, 'n0', 'root', 'seq', 'step', NULL, 0, 0, 'native_report_tree', 0, 0, NULL),
  ('dev0/n1', 'dev0/n0', 'n1', 'root/layer', 'repeat', 'layer', NULL, 0, 0, 'native_report_tree', 1, 1, 8),
  ('dev0/n2', 'dev0/n1', 'n2', 'root/layer/matmul', 'atom', 'aclnnMatmul_MatMulV2', 'compute', 0, 0,
   'native_report_tree', 2, 2, NULL),
  ('dev0/n3', 'dev0/n1', 'n3', 'root/layer/add', 'atom', 'aclnnAdd_AddAiCore_Add', 'compute', 0, 0,
   'native_report_tree', 2, 3, NULL),
  ('dev0/n4', 'dev0/n1', 'n4', 'root/layer/allreduce', 'atom', 'hcom_allReduce_', 'comm', 0, 0,
   'native_report_tree', 2, 4, NULL),
  ('dev0/n5', 'dev0/n1', 'n5', 'root/layer/softmax', 'atom', 'aclnnSoftmax_SoftmaxV2', 'compute', 0, 0,
   'native_report_tree', 2, 5, NULL);
CREATE TABLE quillmoth_semantic_tree(tree_id TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT,
  semantic_projection TEXT);
INSERT INTO quillmoth_semantic_tree VALUES ('dev0', 0, 0, 'positions', 'native_report_tree');
CREATE TABLE quillmoth_position_occurrence(occurrence_id TEXT, position_id TEXT, db_idx INTEGER,
  device_id INTEGER, tree_id TEXT, view_name TEXT, occurrence_idx INTEGER);
CREATE TABLE quillmoth_position_member(parent_occurrence_id TEXT, child_occurrence_id TEXT, member_order INTEGER,
  member_kind TEXT, db_idx INTEGER, device_id INTEGER, tree_id TEXT, view_name TEXT);
WITH RECURSIVE k(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM k WHERE k + 1 < :kernels)
INSERT INTO quillmoth_tree_node_occurrence
SELECT 'dev0/n' || (2 + k % 4), 'n' || (2 + k % 4), 0, 0, 'native_report_tree', k / 4, NULL, k, k, 1,
       1700000000000000000 + 1000 * k, 1700000000000000000 + 1000 * k + 900, 0.9, 0.0, 0.1, 1.0, 0.9, 0, 0.0
FROM k;
WITH RECURSIVE r(r) AS (SELECT 0 UNION ALL SELECT r + 1 FROM r WHERE r + 1 < :kernels / 32)
INSERT INTO quillmoth_tree_node_occurrence
SELECT 'dev0/n1', 'n1', 0, 0, 'native_report_tree', r, NULL, 32 * r, 32 * r + 31, 32,
       1700000000000000000 + 32000 * r, 1700000000000000000 + 32000 * r + 31900, 28.8, 0.0, 3.2, 32.0, 0.0, 0, 0.0
FROM r;
INSERT INTO quillmoth_tree_node_occurrence
SELECT 'dev0/n0', 'n0', 0, 0, 'native_report_tree', 0, NULL, 0, MAX(anchor_end_idx), COUNT(*), MIN(start_ns),
       MAX(end_ns), SUM(compute_us), 0.0, SUM(idle_us), SUM(total_us), 0.0, 0, 0.0
FROM quillmoth_tree_node_occurrence WHERE node_id = 'dev0/n1';
INSERT INTO quillmoth_position_occurrence
SELECT 'occ:' || node_id || ':' || occurrence_idx, node_id, 0, 0, 'dev0', 'positions', occurrence_idx
FROM quillmoth_tree_node_occurrence WHERE node_id <> 'dev0/n0';
INSERT INTO quillmoth_position_member
SELECT 'occ:dev0/n1:' || (anchor_start_idx / 32), 'occ:' || node_id || ':' || occurrence_idx,
       anchor_start_idx / 4 % 8 + 1, 'child_occurrence', 0, 0, 'dev0', 'positions'
FROM quillmoth_tree_node_occurrence WHERE node_id NOT IN ('dev0/n0', 'dev0/n1');
CREATE INDEX idx_quillmoth_position_occurrence_identity ON quillmoth_position_occurrence(db_idx, tree_id,
  occurrence_id);
)sql";

// Every row and column of the export's queries, stepped and read, nothing
// kept.
double step_queries_bare(const std::string& timeline) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
  const quillmoth::Stopwatch watch;
  for (const char* sql : {quillmoth::node_query_sql(), quillmoth::occurrence_query_sql(),
                          quillmoth::position_membership_query_sql()}) {
    if (sql == quillmoth::position_membership_query_sql() &&
        !quillmoth::timeline_table_exists(db, "quillmoth_position_member")) {
      continue;
    }
    const quillmoth::SqliteStatement statement = quillmoth::prepare_timeline_statement(db, sql);
    const int columns = sqlite3_column_count(statement.handle());
    while (statement.step_row(quillmoth::kPerfettoQueryFailed)) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_value(statement.handle(), c));
    }
  }
  return watch.elapsed_ms();
}

// zlib deflating the document in memory as one gzip member, at the export's
// level, without writing it anywhere.
double deflate_alone(const std::string& document_path) {
  // Read in one go: a character-wise read of a large document costs more
  // than the deflate it is to be compared with.
  std::string document(static_cast<std::size_t>(std::filesystem::file_size(document_path)), '\0');
  std::ifstream in(document_path, std::ios::binary);
  if (!in.read(document.data(), static_cast<std::streamsize>(document.size()))) {
    throw std::runtime_error("cannot read " + document_path);
  }
  const quillmoth::Stopwatch watch;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<unsigned char> out(256 * 1024);
  constexpr std::size_t kChunk = 1024 * 1024;
  for (std::size_t at = 0;; at += kChunk) {
    const bool last = at + kChunk >= document.size();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()) + std::min(at, document.size()));
    stream.avail_in = static_cast<uInt>(std::min(kChunk, document.size() - std::min(at, document.size())));
    int rc = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      benchmark::DoNotOptimize(out.data());
    } while (stream.avail_out == 0 || (last && rc != Z_STREAM_END));
    if (last) break;
  }
  deflateEnd(&stream);
  return watch.elapsed_ms();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchArguments arguments =
        quillmoth::bench::read_bench_arguments(argc, argv, "--timeline");
    const quillmoth::bench::ScratchFolder scratch("quillmoth-perfetto-bench");
    std::string timeline = arguments.input;
    if (timeline.empty()) {
      timeline = scratch.fresh("timeline.db");
      quillmoth::bench::write_synthetic_timeline(timeline, kSyntheticTimeline, ":kernels",
                                                 arguments.tasks - arguments.tasks % 32);
    }
    const std::string plain = scratch.fresh("t.json");
    const std::string gzip = scratch.fresh("t.json.gz");

    const std::uint64_t peak = quillmoth::bench::measure_in_child(1, [&] {
      malloc_trim(0);
      const std::uint64_t before = quillmoth::bench::resident_bytes();
      quillmoth::bench::reset_peak_resident();
      quillmoth::export_perfetto_timeline(timeline, scratch.fresh("peak.json"), {});
      const std::uint64_t high = quillmoth::bench::peak_resident_bytes();
      return std::vector<std::uint64_t>{high > before ? high - before : 0};
    })[0];

    constexpr int kRounds = 3;
    std::vector<double> bare, plain_ms, gzip_ms, deflate_ms;
    quillmoth::PerfettoExportSummary summary;
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(timed_after_sync([&] { step_queries_bare(timeline); }));
      plain_ms.push_back(timed_after_sync([&] { summary = quillmoth::export_perfetto_timeline(timeline, plain, {}); }));
      gzip_ms.push_back(timed_after_sync([&] { quillmoth::export_perfetto_timeline(timeline, gzip, {}); }));
      deflate_ms.push_back(deflate_alone(plain));
    }
    using quillmoth::bench::median_of;
    const double bare_median = median_of(bare);
    const double plain_median = median_of(plain_ms);
    const double gzip_median = median_of(gzip_ms);
    const double deflate_median = median_of(deflate_ms);
    std::printf("tasks=%llu timeline_event_slices=%llu repeat_body_slices=%llu\n",
                static_cast<unsigned long long>(arguments.tasks),
                static_cast<unsigned long long>(summary.timeline_event_slices),
                static_cast<unsigned long long>(summary.repeat_body_slices));
    std::printf("export_plain_ms=%.1f bare_queries_ms=%.1f ratio=%.3f (target <= 2; medians of %d rounds)\n",
                plain_median, bare_median, plain_median / bare_median, kRounds);
    std::printf("export_gzip_ms=%.1f deflate_alone_ms=%.1f ratio_to_larger=%.3f (target <= 1.15)\n", gzip_median,
                deflate_median, gzip_median / std::max(plain_median, deflate_median));
    std::printf("export_peak_bytes_per_task=%.1f (target <= 400)\n",
                static_cast<double>(peak) / static_cast<double>(std::max<std::uint64_t>(arguments.tasks, 1)));
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
