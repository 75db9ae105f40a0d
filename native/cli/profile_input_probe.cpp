/*
 * Opens one input path as a read-only SQLite database at most once, and lets the three loader
 * probes, the refusal explanation and the loader share that one connection. open() runs lazily on
 * the first question and keeps either the connection or the message of the exception that stopped
 * it. readable() hands out the connection only when its schema read succeeded, so no probe queries
 * a database whose schema failed. Each probe's answer is cached in its own optional, and
 * database_for_loader turns a schema failure into the unsupported-input error instead of returning
 * the connection.
 */
#include "cli/profile_input_probe.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ascend/ascend_probe.hpp"
#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "model/file_checks.hpp"

namespace quillmoth {

namespace {

using sqlite_profile_detail::ReadOnlyDatabase;

template <class Probe>
bool ask_once(std::optional<bool>& answer, const ReadOnlyDatabase* db, Probe probe) {
  // A null database answers false without calling the probe, and that false is cached as well, so
  // the probe runs at most once either way.
  if (!answer) answer = db != nullptr && probe(*db);
  return *answer;
}

}  // namespace

ProfileInputProbe::ProfileInputProbe(std::string path) : path_(std::move(path)) {}

void ProfileInputProbe::open() {
  if (opened_) return;
  // Set before anything can fail, so a path that is no regular file or that fails to open is never
  // tried again.
  opened_ = true;
  if (!is_regular_file_quietly(path_)) return;
  try {
    db_.emplace(path_);
  } catch (const SqliteError& error) {
    // SQLite's own message is preferred; the exception text is the fallback when that message is
    // empty.
    open_error_ = error.sqlite_message().empty() ? error.what() : error.sqlite_message();
  } catch (const std::exception& error) {
    open_error_ = error.what();
  }
}

const ReadOnlyDatabase* ProfileInputProbe::readable() {
  open();
  return db_ && db_->schema_read_error().empty() ? &*db_ : nullptr;
}

bool ProfileInputProbe::is_cuda_nsys_profile() {
  return ask_once(cuda_nsys_, readable(), [](const ReadOnlyDatabase& db) { return probe_cuda_nsys_profile(db); });
}

bool ProfileInputProbe::is_hygon_profile() {
  return ask_once(hygon_, readable(), [](const ReadOnlyDatabase& db) { return probe_hygon_profile(db); });
}

bool ProfileInputProbe::is_ascend_hot_path_profile() {
  return ask_once(ascend_hot_path_, readable(),
                  [](const ReadOnlyDatabase& db) { return probe_ascend_hot_path_profile(db); });
}

std::string ProfileInputProbe::read_problem() {
  open();
  // No connection: the saved open error, which stays empty for a path that is no regular file.
  if (!db_) return open_error_;
  return sqlite_read_problem(*db_);
}

std::string ProfileInputProbe::refusal_reason() {
  std::string problem = read_problem();
  if (!problem.empty()) return problem;
  const ReadOnlyDatabase* db = readable();
  if (db == nullptr) return problem;
  // The Ascend column check comes before the Nsight Systems explanation, so a TASK layout mismatch
  // is the reason reported.
  const std::string missing = missing_ascend_task_columns(*db);
  if (!missing.empty()) return "TASK is missing required column(s): " + missing;
  return cuda_nsys_refusal_reason(*db);
}

const ReadOnlyDatabase* ProfileInputProbe::database_for_loader() {
  open();
  if (!db_) return nullptr;
  if (!db_->schema_read_error().empty()) {
    // Throws instead of returning the connection, so no loader reads the broken schema again.
    throw std::invalid_argument(unsupported_input_message(path_, db_->schema_read_error()));
  }
  return &*db_;
}

std::string unsupported_input_message(const std::string& path, const std::string& problem) {
  std::string message = "input is not a supported Ascend/Hygon/CUDA profile DB or directory: " + path;
  if (!problem.empty()) message += " (" + problem + ")";
  return message;
}

}  // namespace quillmoth
