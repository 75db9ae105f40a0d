/*
 * Builds one map from device-work keys to the single (run, step) pair their work belongs to, over
 * work whose execution source and step source both have capture state 'closed'. Two queries share
 * the same joins: one keys by event id, the other by a prefixed graph-launch occurrence id. Each
 * keeps only keys whose work maps to exactly one distinct pair, returned as a JSON array text.
 * Event keys are read first and, on a key collision, keep their value.
 */
#include "context/context_sql.hpp"
#include "context/scheduler_context.hpp"
#include "model/row_id_prefixes.hpp"
#include "schema/augmented_sql.hpp"

namespace quillmoth {
namespace {

// Uniquely assigned device work of executions and steps whose files both
// closed with nothing dropped; the capture states come from the tables, not
// from the per-step aggregate view.
constexpr const char* kClosedAssignedWork = R"sql(
FROM quillmoth_v_context_device_work w
JOIN quillmoth_context_execution e ON e.execution_id=w.execution_id
JOIN quillmoth_context_source f ON f.source_id=e.source_id
JOIN quillmoth_scheduler_step s ON s.run_id=w.run_id AND s.step_id=w.step_id
JOIN quillmoth_context_source sf ON sf.source_id=s.source_id
)sql";

// Grouping by event and requiring one distinct json_array(run_id, step_id) drops events split
// across steps, so MIN just returns that one pair; rows with a NULL event id never count.
std::string event_keys_sql() {
  return std::string("SELECT w.event_id, MIN(json_array(w.run_id, w.step_id))") + kClosedAssignedWork +
         "WHERE w.event_id IS NOT NULL AND f.capture_state='closed' AND sf.capture_state='closed' "
         "GROUP BY w.event_id HAVING COUNT(DISTINCT json_array(w.run_id, w.step_id))=1 ORDER BY w.event_id";
}

// Same filter as event_keys_sql, keyed by graph launch occurrence and limited to graph_launch
// work; the prefix marks these keys as graph-launch occurrences within the shared map.
std::string graph_launch_keys_sql() {
  return "SELECT '" + std::string(kGraphLaunchOccurrenceIdPrefix) +
         "' || d.graph_launch_occurrence_id, MIN(json_array(w.run_id, w.step_id))" +
         kClosedAssignedWork +
         "JOIN quillmoth_device_work d ON d.device_work_id=w.device_work_id "
         "WHERE d.work_kind='graph_launch' AND d.graph_launch_occurrence_id IS NOT NULL "
         "AND f.capture_state='closed' AND sf.capture_state='closed' GROUP BY d.graph_launch_occurrence_id "
         "HAVING COUNT(DISTINCT json_array(w.run_id, w.step_id))=1 ORDER BY d.graph_launch_occurrence_id";
}

}  // namespace

// Reads both key sets into one ordered map, failing with kContextImportFailed when a row step
// fails.
std::map<std::string, std::string> load_step_partition_maps(const std::string& db_path) {
  const SqliteConnection db = open_augmented_db(db_path);
  std::map<std::string, std::string> steps;
  for (const std::string& sql : {event_keys_sql(), graph_launch_keys_sql()}) {
    const SqliteStatement keys = prepare_context_statement(db, sql);
    while (keys.step_row(kContextImportFailed)) {
      // emplace never overwrites, so a key already present keeps its first value.
      steps.emplace(column_text_string(keys, 0), column_text_string(keys, 1));
    }
  }
  return steps;
}

}  // namespace quillmoth
