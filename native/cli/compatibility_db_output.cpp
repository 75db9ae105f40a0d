/*
 * Keeps the compatibility database output off the run's inputs and writes it as a whole file.
 * check_compatibility_db_output_path compares the normalised output path with each profiler
 * database of the input, each --context file and, when enabled, the augmented database's path.
 * write_compatibility_database builds the database in a file beside the target. It first seeds
 * that file with a copy of any existing regular file at the target, then runs the sidecar pipeline
 * into it and publishes it over the target.
 */
#include "cli/compatibility_db_output.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cli/output_paths.hpp"
#include "model/normalised_path.hpp"
#include "model/output_file_beside.hpp"
#include "model/sqlite_connection.hpp"
#include "pipeline/compatibility_sidecar.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

// The source opens with default flags, while the copy is created with no_follow, so a link at the
// temporary path is not written through.
void copy_existing_database(const std::string& from, const std::string& to) {
  const SqliteConnection source(from, SqliteOpenFlags{}, "compatibility database " + from, "unknown sqlite open error");
  const SqliteConnection copy(to, SqliteOpenFlags{.access = SqliteAccess::read_write_create, .no_follow = true},
                              "compatibility database " + to, "unknown sqlite open error");
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  if (backup == nullptr) {
    throw SqliteError("failed to copy compatibility database: ", sqlite3_errcode(copy.handle()),
                      sqlite3_errmsg(copy.handle()));
  }
  // A count of -1 copies every remaining page in one step; its result is not checked here because
  // sqlite3_backup_finish reports the error of a failed step.
  sqlite3_backup_step(backup, -1);
  if (const int rc = sqlite3_backup_finish(backup); rc != SQLITE_OK) {
    throw SqliteError("failed to copy compatibility database: ", rc, sqlite3_errmsg(copy.handle()));
  }
  // The copied pages carry the source's journal mode, which may be WAL; this puts the copy back
  // into rollback-journal mode.
  exec_sqlite(copy.handle(), "PRAGMA journal_mode=DELETE", "failed to copy compatibility database: ");
}

}  // namespace

void check_compatibility_db_output_path(const RunOptions& options, const std::string& input, std::uint64_t index) {
  // Errors from normalisation are left in ec and ignored, so the comparisons run on whatever path
  // normalised_path returns.
  std::error_code ec;
  const fs::path output = normalised_path(options.compat_db_output_path, ec);
  for (const std::string& database : input_profiler_databases(input)) {
    if (names_same_file(output, database)) {
      throw std::invalid_argument("compatibility DB output must differ from every input profiler DB");
    }
  }
  for (const std::string& context : options.context_paths) {
    if (names_same_file(output, context)) {
      throw std::invalid_argument("compatibility DB output must differ from context input");
    }
  }
  // The augmented database is checked only when it will be written, at --aug-db-out or else at the
  // same default path the run uses.
  if (!options.aug_db_enabled) return;
  const std::string augmented =
      options.aug_db_output_path.empty() ? default_analysis_db_path(options, index) : options.aug_db_output_path;
  if (names_same_file(output, augmented)) {
    throw std::invalid_argument("compatibility DB output must differ from the augmented DB output");
  }
}

void write_compatibility_database(const std::string& path, const NativeIr& profile, const AnalysisOptions& analysis,
                                  const SidecarPipeline& pipeline) {
  const fs::path target(path);
  create_output_parent_directories(target);
  OutputFileBeside temporary(target);
  temporary.close_for_database();
  std::error_code ec;
  // A missing target, or one whose status cannot be read, is not copied, so the pipeline starts on
  // the empty temporary file.
  if (fs::is_regular_file(target, ec)) copy_existing_database(path, temporary.path());
  // Collectives name this database after the output, not the file it is
  // built in.
  AnalysisOptions options = analysis;
  // An explicit label is kept; otherwise the label comes from the output path, with
  // "native_sidecar.db" as the fallback.
  if (options.db_label.empty()) options.db_label = file_name_or_default(path, "native_sidecar.db");
  materialize_compatibility_sidecar(temporary.path(), profile, options, pipeline);
  // This is reached only after every stage has returned, so an exception from the pipeline skips
  // the rename over the target.
  temporary.publish("failed to write compatibility database: " + path);
}

}  // namespace quillmoth
