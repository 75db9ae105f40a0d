#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Imports the --context files, in command-line order, into the augmented
// database at `db_path` in one transaction: the verbatim records and their
// sources, the checked scheduler tables (quillmoth_scheduler_step,
// quillmoth_scheduler_request, quillmoth_context_execution) and the links to
// the profile's runtime calls and device work. Either all of it is committed
// or nothing is. The profile's runtime lookup indexes are made first, on a
// connection of their own. An empty list opens nothing.
//
// A file named twice (also through a link or a "./" component) throws
// std::invalid_argument "duplicate context input"; a path that does not
// resolve throws the platform's filesystem error; the files' faults throw as
// import_context_file says; a record whose members break their rules throws
// std::runtime_error with the rule's message ("invalid scheduler step or
// unsupported cache observation phase", ...); a failing statement throws
// std::runtime_error "scheduler context import failed: " + SQLite's message.
void import_scheduler_context(const std::string& db_path, const std::vector<std::string>& context_paths);

// Creates the context source and record tables with their unique indexes,
// and the empty marker and task-queue tables, on the import's connection.
void create_context_record_tables(const SqliteConnection& db);

// Steps `sql` once and throws std::runtime_error `message` when it yields a
// row. A refused prepare throws "context SQL preparation failed: ...", a
// failed step "scheduler context import failed: ..." + SQLite's message.
void expect_no_rows(const SqliteConnection& db, const std::string& sql, const std::string& message);

// The device events and graph launches that belong to exactly one scheduler
// step, both the step's and the execution's files closed: event_id, or
// kGraphLaunchOccurrenceIdPrefix + the occurrence id, to the step's
// json_array(run_id, step_id) text. A key met twice keeps its first value.
// A database without imported context fails to prepare the queries
// ("context SQL preparation failed: ..."); a failed step throws
// "scheduler context import failed: " + SQLite's message, since a partial
// map would steer the partition.
std::map<std::string, std::string> load_step_partition_maps(const std::string& db_path);

}  // namespace quillmoth
