/*
 * Builds the augmented database in a temporary file beside the output and renames it into place
 * only after every stage succeeds. The inputs are checked and sorted first. The profiler databases
 * are then snapshotted and described in the raw source catalog. Next the sidecar pipeline runs on
 * a copy of the options that describes the embedded sources, and the analysis and context catalog
 * writers run last. The order is required, because the pipeline's options take their sizes and
 * digest from the snapshot.
 */
#include "augmented/augmented_publication.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "augmented/profiler_snapshot.hpp"
#include "augmented/raw_source_catalog.hpp"
#include "model/normalised_path.hpp"
#include "model/output_file_beside.hpp"
#include "model/timing.hpp"
#include "pipeline/compatibility_sidecar.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

// The sources in byte order of their normalised paths, each a regular file
// (symbolic links followed) and none named twice. Two names of one file (a
// link) are two sources.
std::vector<std::string> checked_sources(const std::vector<std::string>& sources) {
  // An empty list is rejected before any path is normalised or touched on disk.
  if (sources.empty()) throw std::invalid_argument("self-contained augmented DB requires at least one SQLite source");
  std::vector<std::string> normalised;
  normalised.reserve(sources.size());
  for (const std::string& source : sources) {
    std::string path = normalised_path(source).string();
    if (!fs::is_regular_file(fs::status(path))) {
      throw std::invalid_argument("self-contained augmented DB source is not a regular SQLite file: " + path);
    }
    normalised.push_back(std::move(path));
  }
  // Sorting puts equal normalised strings side by side, so a single adjacent_find detects any
  // duplicate. The sorted order is also the order in which the snapshot numbers its sources.
  std::sort(normalised.begin(), normalised.end());
  if (std::adjacent_find(normalised.begin(), normalised.end()) != normalised.end()) {
    throw std::invalid_argument("self-contained augmented DB received duplicate SQLite sources");
  }
  return normalised;
}

// Receives the already normalised target and sorted sources, and throws on the first input that
// names the same file as the output.
void check_output_against_inputs(const fs::path& output, const std::vector<std::string>& sources,
                                 const std::vector<std::string>& context_paths) {
  for (const std::string& source : sources) {
    if (names_same_file(output, source)) {
      throw std::invalid_argument("augmented DB output must differ from every input profiler DB");
    }
  }
  for (const std::string& context : context_paths) {
    if (names_same_file(output, context)) {
      throw std::invalid_argument("augmented DB output must differ from context input");
    }
  }
}

// The pipeline's copy of the options: the sidecar written as part of the
// queryable database timeline, with its embedded sources described.
AnalysisOptions embedded_pipeline_options(const AnalysisOptions& options, const std::vector<std::string>& sources,
                                          const RawSourceSnapshot& snapshot) {
  AnalysisOptions embedded = options;
  if (embedded.source_path.empty()) {
    // With two or more sources no single path fits, so a fixed placeholder is used, and the
    // db_label below is then derived from that placeholder.
    embedded.source_path = sources.size() == 1 ? sources.front() : "multiple_sqlite_sources";
  }
  if (embedded.db_label.empty()) {
    embedded.db_label = file_name_or_default(embedded.source_path, "analysis") + ".quillmoth.db";
  }
  embedded.artifact_kind = "queryable_database_timeline";
  embedded.source_embedded = true;
  embedded.source_size_bytes = 0;
  // The total covers every snapshotted database, for example 3 MB and 5 MB give 8 MB.
  for (const RawSourceDatabase& database : snapshot.databases) embedded.source_size_bytes += database.size_bytes;
  // A digest is kept only for a single database; with several, no one digest describes them, so it
  // is left empty.
  embedded.source_sha256 = snapshot.databases.size() == 1 ? snapshot.databases.front().sha256 : std::string();
  return embedded;
}

}  // namespace

void publish_augmented_database(const std::string& output, const std::vector<std::string>& sources,
                                const NativeIr& profile, const AnalysisOptions& options, const SidecarPipeline& pipeline,
                                const AugmentedCatalogWriters& catalogs) {
  const std::vector<std::string> sorted_sources = checked_sources(sources);
  const fs::path target = normalised_path(output);
  check_output_against_inputs(target, sorted_sources, options.context_paths);

  // The temporary file sits beside the target, so the parent directories must exist before it is
  // created.
  create_output_parent_directories(target);
  // Removed on every failure below; only the rename makes it the output.
  // Private until then, it is loaded in bulk and synced once, before the
  // rename.
  OutputFileBeside temporary(target);
  temporary.close_for_database();
  const std::string& path = temporary.path();

  DiagnosticsSink& diagnostics = *options.diagnostics;
  const RawSourceSnapshot snapshot =
      run_timed(options.timings, diagnostics, TimingKey::augmented_packaging_ms, [&] {
        // The lambda returns the snapshot so that the options and catalog stages below reuse what
        // was actually copied rather than re-reading the sources.
        RawSourceSnapshot copied = snapshot_profiler_databases(sorted_sources, path);
        write_raw_source_catalog(path, copied);
        return copied;
      });
  const AnalysisOptions embedded = embedded_pipeline_options(options, sorted_sources, snapshot);
  // The pipeline sees the embedded copy of the options, never the caller's original.
  run_timed(options.timings, diagnostics, TimingKey::augmented_sidecar_ms,
            [&] { materialize_compatibility_sidecar(path, profile, embedded, pipeline); });
  run_timed(options.timings, diagnostics, TimingKey::augmented_catalog_ms, [&] {
    catalogs.analysis(path, snapshot, profile);
    catalogs.context(path, options.context_paths);
  });
  // Reached only when every stage above has returned. The message labels a failed rename.
  temporary.publish("failed to publish augmented DB output");
}

}  // namespace quillmoth
