/*
 * Imports the context files into the augmented database in one immediate transaction, after
 * building the profile's runtime lookup indexes on a separate connection that is closed first.
 * Inside the transaction the order is fixed: record tables, the verbatim records of each file, the
 * record checks, the step, request and execution tables each followed by its indexes, the token
 * total check, then the profile linking and COMMIT. The checks run before any derived table, so
 * the derived tables' json_extract calls only ever read records that passed them. Any exception
 * rolls the transaction back and is rethrown unchanged.
 */
#include <filesystem>
#include <set>
#include <stdexcept>

#include "context/context_file_import.hpp"
#include "context/context_linking.hpp"
#include "context/context_sql.hpp"
#include "context/scheduler_context.hpp"
#include "model/sqlite_reader.hpp"
#include "pipeline/compatibility_indexes.hpp"
#include "schema/augmented_sql.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {
namespace {

// The verbatim records, whose keys (registered indexes made right after)
// keep a (run, producer) pair in one file, a step id once per run and an
// execution id once in all.
constexpr const char* kRecordTablesScript = R"sql(
CREATE TABLE quillmoth_context_source(source_id INTEGER PRIMARY KEY, source_path TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL, size_bytes INTEGER NOT NULL, capture_state TEXT NOT NULL);
CREATE TABLE quillmoth_context_record(source_id INTEGER NOT NULL, line_no INTEGER NOT NULL,
  record_type TEXT NOT NULL, run_id TEXT NOT NULL, producer_id TEXT NOT NULL,
  raw_json TEXT NOT NULL CHECK(json_valid(raw_json)), PRIMARY KEY(source_id, line_no));
)sql";

// The profile link tables that link_context_to_profile fills.
constexpr const char* kLinkTablesScript = R"sql(
CREATE TABLE quillmoth_context_marker(execution_id TEXT NOT NULL, source_id TEXT NOT NULL,
  source_path TEXT NOT NULL, source_table TEXT NOT NULL, source_key TEXT NOT NULL, marker_name TEXT NOT NULL,
  start_ns INTEGER NOT NULL, end_ns INTEGER NOT NULL, global_tid TEXT,
  PRIMARY KEY(execution_id, source_id, source_table, source_key));
CREATE TABLE quillmoth_context_task_queue(source_id TEXT, source_path TEXT, source_key TEXT, queue_kind TEXT,
  start_ns INTEGER, end_ns INTEGER, global_tid TEXT, connection_id INTEGER);
)sql";

// Each check finds a record that breaks its rule. A condition is wrapped in
// NOT COALESCE(..., 0) so that a missing member, which makes it NULL, breaks
// it too.
struct RecordCheck {
  // A query that yields a row as soon as one record breaks the rule; expect_no_rows throws
  // `message` when it does.
  const char* sql;
  const char* message;
};

// A cache counter may be absent (json_type is NULL) or JSON null; otherwise it must be an integer
// of at least 0. For example, free_blocks 3.5 has type 'real', the COALESCE gives 0, NOT turns
// that into true, and the record is found. The path is spliced into the SQL text, so it goes
// through quote_sql_literal.
std::string cache_counter_check(std::string_view counter) {
  const std::string path = quote_sql_literal("$.cache." + std::string(counter));
  const std::string type = "json_type(raw_json," + path + ")";
  return "SELECT 1 FROM quillmoth_context_record WHERE record_type='step' AND " + type + " IS NOT NULL AND " + type +
         "<>'null' AND NOT COALESCE(" + type + "='integer' AND json_extract(raw_json," + path + ")>=0,0) LIMIT 1";
}

// A session record passes only when its metadata member is a JSON object; a missing member or any
// other type fails.
constexpr RecordCheck kSessionCheck{
    "SELECT 1 FROM quillmoth_context_record WHERE record_type='session' "
    "AND NOT COALESCE(json_type(raw_json,'$.metadata')='object',0) LIMIT 1",
    "invalid session metadata"};

// Run in array order after the session and counter checks, so a record that breaks several rules
// reports the earliest failing check. Step ids and execution ids must be text of 1 to 128
// characters, and a step may list at most 4096 requests. An execution's marker must equal
// 'quillmoth.execution.' followed by its own execution_id; for id e7 that is
// 'quillmoth.execution.e7'.
constexpr RecordCheck kRecordChecks[] = {
    {R"sql(SELECT 1 FROM quillmoth_context_record WHERE record_type='step' AND NOT COALESCE(
  json_type(raw_json,'$.step_id')='text' AND length(json_extract(raw_json,'$.step_id')) BETWEEN 1 AND 128
  AND json_type(raw_json,'$.ordinal')='integer' AND json_extract(raw_json,'$.ordinal')>=0
  AND json_type(raw_json,'$.total_scheduled_tokens')='integer'
  AND json_extract(raw_json,'$.total_scheduled_tokens')>=0
  AND json_type(raw_json,'$.requests')='array' AND json_array_length(raw_json,'$.requests')<=4096
  AND json_type(raw_json,'$.cache')='object'
  AND json_extract(raw_json,'$.cache.observation_phase')='after_schedule',0) LIMIT 1)sql",
     "invalid scheduler step or unsupported cache observation phase"},
    {R"sql(SELECT 1 FROM quillmoth_context_record WHERE record_type='execution' AND NOT COALESCE(
  json_type(raw_json,'$.execution_id')='text' AND length(json_extract(raw_json,'$.execution_id')) BETWEEN 1 AND 128
  AND json_type(raw_json,'$.step_id')='text' AND length(json_extract(raw_json,'$.step_id')) BETWEEN 1 AND 128
  AND json_type(raw_json,'$.marker')='text'
  AND json_extract(raw_json,'$.marker')='quillmoth.execution.'||json_extract(raw_json,'$.execution_id')
  AND (json_type(raw_json,'$.phase') IS NULL OR (json_type(raw_json,'$.phase')='text'
       AND json_extract(raw_json,'$.phase') IN ('execute_model','sample_tokens')))
  AND json_type(raw_json,'$.status')='text' AND json_extract(raw_json,'$.status') IN ('returned','raised')
  AND json_type(raw_json,'$.marker_state')='text'
  AND json_extract(raw_json,'$.marker_state') IN ('emitted','unavailable'),0) LIMIT 1)sql",
     "invalid context execution or marker identity"},
    {R"sql(SELECT 1 FROM quillmoth_context_record r, json_each(r.raw_json,'$.requests') q
WHERE r.record_type='step' AND NOT COALESCE(q.type='object'
  AND json_type(q.value,'$.request_id')='text' AND length(json_extract(q.value,'$.request_id')) BETWEEN 1 AND 128
  AND json_type(q.value,'$.scheduled_tokens')='integer' AND json_extract(q.value,'$.scheduled_tokens')>=0,0)
LIMIT 1)sql",
     "invalid scheduled request"},
};

// The scheduler tables, in record order, each followed by its registered
// indexes. A repeated ordinal within one run and scheduler, or a repeated
// request id within one step, fails its unique index here.
constexpr const char* kSchedulerStepTable = R"sql(
CREATE TABLE quillmoth_scheduler_step AS
SELECT run_id, json_extract(raw_json,'$.step_id') AS step_id, producer_id AS scheduler_id,
  json_extract(raw_json,'$.ordinal') AS ordinal,
  json_extract(raw_json,'$.total_scheduled_tokens') AS total_scheduled_tokens,
  json_array_length(raw_json,'$.requests') AS scheduled_requests, json_extract(raw_json,'$.cache') AS cache_json,
  json_extract(raw_json,'$.cache.free_blocks') AS free_blocks_after_schedule,
  json_extract(raw_json,'$.cache.pool_blocks') AS pool_blocks_after_schedule, source_id, line_no
FROM quillmoth_context_record WHERE record_type='step' ORDER BY source_id, line_no;
)sql";

// One row per element of a step's requests array, kept in array order through q.key within each
// record.
constexpr const char* kSchedulerRequestTable = R"sql(
CREATE TABLE quillmoth_scheduler_request AS
SELECT r.run_id, json_extract(r.raw_json,'$.step_id') AS step_id, json_extract(q.value,'$.request_id') AS request_id,
  json_extract(q.value,'$.scheduled_tokens') AS scheduled_tokens, q.value AS request_json, r.source_id, r.line_no
FROM quillmoth_context_record r, json_each(r.raw_json,'$.requests') q
WHERE r.record_type='step' ORDER BY r.source_id, r.line_no, q.key;
)sql";

// An absent phase, which the execution check allows, is stored as 'execute_model'.
constexpr const char* kContextExecutionTable = R"sql(
CREATE TABLE quillmoth_context_execution AS
SELECT run_id, json_extract(raw_json,'$.execution_id') AS execution_id, json_extract(raw_json,'$.step_id') AS step_id,
  json_extract(raw_json,'$.marker') AS marker, json_extract(raw_json,'$.worker_rank') AS worker_rank,
  COALESCE(json_extract(raw_json,'$.phase'),'execute_model') AS phase,
  json_extract(raw_json,'$.status') AS execution_status, json_extract(raw_json,'$.marker_state') AS marker_state,
  source_id, line_no
FROM quillmoth_context_record WHERE record_type='execution' ORDER BY source_id, line_no;
)sql";

// Needs both the step and request tables. A step with no requests sums to 0 through COALESCE; a
// total of 10 against requests of 4 and 5 sums to 9 and throws.
constexpr RecordCheck kTokenTotalCheck{
    "SELECT 1 FROM quillmoth_scheduler_step s WHERE s.total_scheduled_tokens<>(SELECT COALESCE(SUM(q.scheduled_tokens),0) "
    "FROM quillmoth_scheduler_request q WHERE q.run_id=s.run_id AND q.step_id=s.step_id) LIMIT 1",
    "scheduled token total does not equal request sum"};

// The import builds indexes over the profile's call and device work tables
// and groups about as many candidate rows: SQLite may sort them on a few
// helper threads.
constexpr const char* kSortThreadsSql = "PRAGMA threads=4";

// The profile's lookup indexes, made before the import transaction on a
// connection of their own, each committing by itself.
void create_lookup_indexes(const std::string& db_path) {
  // Opens with read_write_create so the index build can create what it needs, independent of the
  // import connection opened later.
  SqliteConnection indexes(db_path, SqliteOpenFlags{.access = SqliteAccess::read_write_create},
                           "compatibility sidecar", "unknown sqlite open error");
  exec_sqlite(indexes.handle(), kSortThreadsSql, kSidecarExecError);
  create_runtime_lookup_indexes(indexes.handle());
  indexes.close();
}

// source_id counts from 0 in command-line order. Duplicates are compared by canonical path, so
// "a.jsonl" and "./a.jsonl" collide; files imported before the duplicate stay written until the
// caller's rollback.
void import_records(const SqliteConnection& db, const std::vector<std::string>& context_paths) {
  create_context_record_tables(db);
  std::set<std::string> seen;
  std::uint64_t source_id = 0;
  for (const std::string& context : context_paths) {
    const std::string canonical = std::filesystem::canonical(context).string();
    if (!seen.insert(canonical).second) throw std::invalid_argument("duplicate context input");
    import_context_file(db, canonical, source_id++);
  }
}

// The session check runs first, then free_blocks and pool_blocks, then kRecordChecks; the first
// query that finds a row throws.
void validate_records(const SqliteConnection& db) {
  expect_no_rows(db, kSessionCheck.sql, kSessionCheck.message);
  for (const char* counter : {"free_blocks", "pool_blocks"}) {
    expect_no_rows(db, cache_counter_check(counter), "invalid cache counter");
  }
  for (const RecordCheck& check : kRecordChecks) expect_no_rows(db, check.sql, check.message);
}

}  // namespace

// Each record table is created before its indexes, so those indexes apply to every row inserted
// afterwards. The marker and task-queue tables start empty and are filled only by
// link_context_to_profile.
void create_context_record_tables(const SqliteConnection& db) {
  exec_context_sql(db, kRecordTablesScript);
  create_sql_object_group(db.handle(), SqlObjectGroup::context_record_indexes, kContextImportFailed);
  exec_context_sql(db, kLinkTablesScript);
  create_sql_object_group(db.handle(), SqlObjectGroup::context_task_queue_index, kContextImportFailed);
}

// Steps once: only whether a first row exists matters, so a query that yields many rows still
// costs just one step.
void expect_no_rows(const SqliteConnection& db, const std::string& sql, const std::string& message) {
  const SqliteStatement query = prepare_context_statement(db, sql);
  if (query.step_row(kContextImportFailed)) throw std::runtime_error(message);
}

void import_scheduler_context(const std::string& db_path, const std::vector<std::string>& context_paths) {
  if (context_paths.empty()) return;
  // The indexes commit on their own connection before the import's opens:
  // a connection to a file being built holds its lock until it closes.
  create_lookup_indexes(db_path);
  SqliteConnection db = open_augmented_db(db_path);
  exec_context_sql(db, kSortThreadsSql);
  // IMMEDIATE takes the write lock when the transaction starts, so no other writer can interleave
  // with the import between its statements.
  exec_context_sql(db, "BEGIN IMMEDIATE");
  try {
    import_records(db, context_paths);
    // Runs before the derived tables are built, which lets those tables extract members without
    // checking them again.
    validate_records(db);
    exec_context_sql(db, kSchedulerStepTable);
    // The unique indexes follow right after the table, so a repeated ordinal fails here, before
    // requests or executions are derived.
    create_sql_object_group(db.handle(), SqlObjectGroup::scheduler_step_indexes, kContextImportFailed);
    exec_context_sql(db, kSchedulerRequestTable);
    create_sql_object_group(db.handle(), SqlObjectGroup::scheduler_request_index, kContextImportFailed);
    exec_context_sql(db, kContextExecutionTable);
    create_sql_object_group(db.handle(), SqlObjectGroup::context_execution_indexes, kContextImportFailed);
    // Runs only once both the step and request tables exist.
    expect_no_rows(db, kTokenTotalCheck.sql, kTokenTotalCheck.message);
    // Needs quillmoth_context_execution, which is created above.
    link_context_to_profile(db);
    exec_context_sql(db, "COMMIT");
  } catch (...) {
    try {
      // A failed ROLLBACK is swallowed, so the rethrow below keeps the original exception.
      exec_context_sql(db, "ROLLBACK");
    } catch (...) {
      // The first failure is the one the caller sees.
    }
    throw;
  }
  // Reached only on success; on the failure path the connection is not closed explicitly here.
  db.close();
}

}  // namespace quillmoth
