// Loading an Nsight Systems export against raw SQLite reading the same rows.
//
//   cuda_load_bench [google-benchmark flags]
//
// The export is the Gaussian elimination sample (8190 kernels, 16393 runtime
// calls) under ../shared/samples/nsys/, or the file named by
// QUILLMOTH_NSYS_EXPORT. It is copied to a temporary folder first, since
// SQLite may write beside a database it opens. The baseline prepares the
// loader's own kernel and runtime queries and steps them, reading every
// column; the report ends with the load time over the baseline time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "support/run_time_reporter.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoadName = "load_cuda_nsys_profile";
constexpr const char* kBaselineName = "sqlite_step_kernel_and_runtime_columns";
constexpr const char* kAllTablesName = "sqlite_step_every_loaded_table";

// The queries the loader runs on this export's tables.
constexpr const char* kKernelQuery =
    "SELECT rowid, \"start\", \"end\", \"deviceId\", \"streamId\", \"correlationId\", \"demangledName\", "
    "\"shortName\" FROM \"CUPTI_ACTIVITY_KIND_KERNEL\" WHERE \"start\" IS NOT NULL AND \"end\" IS NOT NULL AND "
    "\"end\" > \"start\" ORDER BY \"start\", \"end\", \"deviceId\", \"streamId\", \"correlationId\", "
    "\"shortName\", \"demangledName\", rowid";
constexpr const char* kRuntimeQuery =
    "SELECT rowid, \"start\", \"end\", NULL, NULL, \"correlationId\", \"nameId\", \"globalTid\", NULL, NULL, NULL "
    "FROM \"CUPTI_ACTIVITY_KIND_RUNTIME\" WHERE \"start\" IS NOT NULL ORDER BY \"start\", rowid";
constexpr const char* kMemcpyQuery =
    "SELECT rowid, \"start\", \"end\", \"deviceId\", \"streamId\", \"correlationId\", \"copyKind\", NULL, NULL, "
    "NULL, \"contextId\" FROM \"CUPTI_ACTIVITY_KIND_MEMCPY\" WHERE \"start\" IS NOT NULL ORDER BY \"start\", rowid";
constexpr const char* kSyncQuery =
    "SELECT rowid, \"start\", \"end\", \"deviceId\", \"streamId\", \"correlationId\", \"syncType\", NULL, NULL, "
    "NULL, \"contextId\" FROM \"CUPTI_ACTIVITY_KIND_SYNCHRONIZATION\" WHERE \"start\" IS NOT NULL ORDER BY "
    "\"start\", rowid";

// A private copy of the export, removed at exit.
class ExportCopy {
 public:
  ExportCopy() {
    const char* named = std::getenv("QUILLMOTH_NSYS_EXPORT");
    const fs::path source = named != nullptr && *named != '\0'
                                ? fs::path(named)
                                : fs::path(QUILLMOTH_SAMPLES_DIR) / "nsys" / "gaussian-elimination.sqlite";
    if (!fs::is_regular_file(source)) return;
    folder_.emplace();
    path_ = (folder_->path() / source.filename()).string();
    fs::copy_file(source, path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::optional<quillmoth::bench::ScratchFolder> folder_;
  std::string path_;
};

const ExportCopy& export_copy() {
  static const ExportCopy copy;
  return copy;
}

// Steps every row of each query, reading each column as the loader would.
std::int64_t step_queries(const std::string& path, const std::vector<const char*>& queries) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  std::int64_t checksum = 0;
  for (const char* sql : queries) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error(std::string("cannot prepare ") + sql);
    }
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          checksum += sqlite3_column_bytes(stmt, c);
        } else {
          checksum += sqlite3_column_int64(stmt, c);
        }
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return checksum;
}

void load_export(benchmark::State& state) {
  const std::string& path = export_copy().path();
  if (path.empty()) return state.SkipWithError("the Gaussian elimination sample is absent");
  for (auto _ : state) {
    quillmoth::NativeIr profile =
        quillmoth::load_cuda_nsys_profile(quillmoth::CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, false});
    benchmark::DoNotOptimize(profile.tasks.size());
  }
}

void step_sqlite(benchmark::State& state, std::vector<const char*> queries) {
  const std::string& path = export_copy().path();
  if (path.empty()) return state.SkipWithError("the Gaussian elimination sample is absent");
  for (auto _ : state) benchmark::DoNotOptimize(step_queries(path, queries));
}

void print_ratios(const quillmoth::bench::RunTimeReporter& reporter) {
  const double load = reporter.milliseconds(kLoadName);
  if (load <= 0) return;
  for (const char* baseline : {kBaselineName, kAllTablesName}) {
    const double base = reporter.milliseconds(baseline);
    if (base <= 0) continue;
    std::printf("%s / %s = %.3f ms / %.3f ms = %.2f\n", kLoadName, baseline, load, base, load / base);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kLoadName, load_export)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kBaselineName, step_sqlite, std::vector<const char*>{kKernelQuery, kRuntimeQuery})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kAllTablesName, step_sqlite,
                               std::vector<const char*>{kKernelQuery, kRuntimeQuery, kMemcpyQuery, kSyncQuery})
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
