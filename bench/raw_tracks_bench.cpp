// raw_tracks_bench [--tasks N] [--timeline PATH] [Google Benchmark flags]
//
// Times the raw-provider tracks of the Perfetto export on a queryable
// database timeline (--timeline names one, such as the augmented database of
// a profile; otherwise the generated Ascend profile of N tasks is embedded
// as a snapshot is: its tables under their own names beside the raw table
// catalog). Against it: the bare stepping of the very statements the tracks
// ran (caught by a statement trace on the connection, bound values written
// in), every row and column
// read, nothing kept. Both are timed by turns, three rounds each after a
// sync, and compared by their medians; prints the ratio and the tracks' peak
// memory per task beside their targets, measured in a child process.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "augmented/raw_source_catalog.hpp"
#include "model/sqlite_connection.hpp"
#include "model/timing.hpp"
#include "perfetto/raw_provider_tracks.hpp"
#include "perfetto/timeline_database.hpp"
#include "perfetto/trace_writer.hpp"
#include "support/ascend_profile_writer.hpp"
#include "support/measurements.hpp"
#include "support/scratch_folder.hpp"

namespace {

using quillmoth::bench::timed_after_sync;

constexpr const char* kSetup = "raw tracks bench setup: ";

// The generated profile with the catalog a snapshot embedding gives it:
// source raw-source-000, every table under its own name, rowids its own.
void write_snapshot_timeline(const std::string& path, std::uint64_t tasks) {
  quillmoth::bench::write_ascend_profile(path, tasks);
  quillmoth::RawSourceSnapshot snapshot;
  snapshot.databases.push_back({"raw-source-000", 0, path, "sqlite_snapshot",
                                static_cast<std::uint64_t>(std::filesystem::file_size(path)), std::string(64, '0')});
  {
    const quillmoth::SqliteConnection db(path, {}, "generated profile", "out of memory");
    for (const std::string& table : quillmoth::table_names(db, kSetup)) {
      const quillmoth::SqliteStatement count(db, "SELECT COUNT(*) FROM " + table);
      count.step_one_row(kSetup);
      snapshot.tables.push_back(
          {"raw-source-000", path, table, table, "rowid", quillmoth::column_int64_or(count, 0, 0)});
    }
  }
  quillmoth::write_raw_source_catalog(path, snapshot);
}

// The texts of the statements the raw tracks step, in the order they first
// step, caught while the tracks write into a throwaway document.
std::vector<std::string> raw_track_statements(const std::string& timeline, const std::string& document) {
  std::vector<std::string> statements;
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        // With its bound values written in, so it runs again as it stands;
        // a table-valued pragma's inner statement shows as a "--" comment.
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql != nullptr && std::string_view(sql).substr(0, 2) != "--") {
          static_cast<std::vector<std::string>*>(context)->emplace_back(sql);
        }
        sqlite3_free(sql);
        return 0;
      },
      &statements);
  quillmoth::TraceWriter writer(document, 0);
  quillmoth::PerfettoExportSummary summary;
  quillmoth::write_raw_provider_tracks(db, writer, summary);
  return statements;
}

// Every row and column of the statements, stepped and read, nothing kept.
void step_statements_bare(const std::string& timeline, const std::vector<std::string>& statements) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
  for (const std::string& sql : statements) {
    const quillmoth::SqliteStatement statement = quillmoth::prepare_timeline_statement(db, sql);
    const int columns = sqlite3_column_count(statement.handle());
    while (statement.step_row(quillmoth::kPerfettoQueryFailed)) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_value(statement.handle(), c));
    }
  }
}

quillmoth::PerfettoExportSummary write_raw_tracks(const std::string& timeline, const std::string& document) {
  const quillmoth::SqliteConnection db = quillmoth::open_timeline_database(timeline);
  quillmoth::PerfettoExportSummary summary;
  {
    quillmoth::TraceWriter writer(document, 0);
    quillmoth::write_raw_provider_tracks(db, writer, summary);
    writer.sink().finish();
  }
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const quillmoth::bench::BenchArguments arguments =
        quillmoth::bench::read_bench_arguments(argc, argv, "--timeline");
    const quillmoth::bench::ScratchFolder scratch("quillmoth-raw-tracks-bench");
    std::string timeline = arguments.input;
    if (timeline.empty()) {
      timeline = scratch.fresh("timeline.db");
      write_snapshot_timeline(timeline, arguments.tasks);
    }
    const std::string document = scratch.fresh("raw.json");
    const std::vector<std::string> statements = raw_track_statements(timeline, document);

    // Peak resident memory above the start, of the tracks and of the bare
    // stepping, each in a child of its own.
    const auto peak_of = [](const std::function<void()>& work) {
      return quillmoth::bench::measure_in_child(1, [&] {
        malloc_trim(0);
        const std::uint64_t before = quillmoth::bench::resident_bytes();
        quillmoth::bench::reset_peak_resident();
        work();
        const std::uint64_t high = quillmoth::bench::peak_resident_bytes();
        return std::vector<std::uint64_t>{high > before ? high - before : 0};
      })[0];
    };
    const std::uint64_t peak = peak_of([&] { write_raw_tracks(timeline, scratch.fresh("peak.json")); });
    const std::uint64_t bare_peak = peak_of([&] { step_statements_bare(timeline, statements); });

    constexpr int kRounds = 3;
    std::vector<double> bare, tracks;
    quillmoth::PerfettoExportSummary summary;
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(timed_after_sync([&] { step_statements_bare(timeline, statements); }));
      tracks.push_back(timed_after_sync([&] { summary = write_raw_tracks(timeline, document); }));
    }
    using quillmoth::bench::median_of;
    const double bare_median = median_of(bare);
    const double tracks_median = median_of(tracks);
    std::printf("tasks=%llu raw_slices=%llu raw_counter_samples=%llu statements=%zu\n",
                static_cast<unsigned long long>(arguments.tasks), static_cast<unsigned long long>(summary.raw_slices),
                static_cast<unsigned long long>(summary.raw_counter_samples), statements.size());
    std::printf("raw_tracks_ms=%.1f bare_queries_ms=%.1f ratio=%.3f (target <= 2; medians of %d rounds)\n",
                tracks_median, bare_median, tracks_median / bare_median, kRounds);
    const double tasks = static_cast<double>(std::max<std::uint64_t>(arguments.tasks, 1));
    std::printf("raw_tracks_peak_bytes_per_task=%.1f bare_queries_peak_bytes_per_task=%.1f added=%.1f "
                "(target <= 48 added)\n",
                static_cast<double>(peak) / tasks, static_cast<double>(bare_peak) / tasks,
                (static_cast<double>(peak) - static_cast<double>(bare_peak)) / tasks);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
