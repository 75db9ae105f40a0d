/*
 * Defines the seven schemas of host runtime calls, device work and the tables relating them to
 * anchors, each a function-local static built on first call and returned by reference. Relations
 * name a runtime_call_id and a device_work_id. Anchor relations point at a relation_id. Host
 * intervals lie between a left and a right anchor. The activity and API summary tables are keyed
 * by interval_id.
 */
#include "schema/schema_columns.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

// Host runtime calls, the device work they explain, the relations between the
// two and the host time between neighbouring anchors. The two host-activity
// tables are created empty: host activity is derived at query time.

const TableSchema& runtime_call_table_schema() {
  // device_id is a nullable text column here, while device_work stores it as a NOT NULL integer.
  // source_table and source_key are always set.
  static const TableSchema schema{"quillmoth_runtime_call",
      {text("runtime_call_id"), integer("db_idx"), text("provider"), text("clock_domain"), text("source_table"),
       text("source_key"), integer("start_ns"), integer("end_ns"), real("dur_us"), text_or_null("api_name"),
       text_or_null("api_type"), text_or_null("process_id"), text_or_null("thread_id"), text_or_null("global_tid"),
       text_or_null("context_id"), text_or_null("device_id"), text_or_null("correlation_id"), text("match_policy"),
       text_or_null("raw_json")}};
  return schema;
}

const TableSchema& device_work_table_schema() {
  // work_kind, source_table, source_key and the start, end and duration are NOT NULL. The event,
  // task, graph launch, symbol and raw_json columns may be NULL.
  static const TableSchema schema{"quillmoth_device_work",
      {text("device_work_id"), integer("db_idx"), text("provider"), integer("device_id"), text("work_kind"),
       text_or_null("event_id"), text_or_null("task_id"), integer_or_null("graph_launch_occurrence_id"),
       text("source_table"), text("source_key"), integer("start_ns"), integer("end_ns"), real("dur_us"),
       text_or_null("symbol"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& runtime_device_relation_table_schema() {
  // Both runtime_call_id and device_work_id are nullable, so a relation row can lack either side.
  // The candidate counts and the policy, evidence, support and cardinality texts are NOT NULL.
  static const TableSchema schema{"quillmoth_runtime_device_relation",
      {text("relation_id"), integer("db_idx"), text_or_null("runtime_call_id"), text_or_null("device_work_id"),
       text("relation_kind"), text("match_policy"), text("evidence_level"), text("support_state"),
       text("cardinality"), integer("runtime_candidate_count"), integer("device_candidate_count"),
       text_or_null("correlation_id"), text_or_null("raw_json")}};
  return schema;
}

const TableSchema& anchor_runtime_relation_table_schema() {
  // device_work_id is NOT NULL but runtime_call_id may be NULL, and the table has no db_idx.
  static const TableSchema schema{"quillmoth_anchor_runtime_relation",
      {text("anchor_id"), text("relation_id"), text_or_null("runtime_call_id"), text("device_work_id"),
       text("endpoint_kind")}};
  return schema;
}

const TableSchema& anchor_host_interval_table_schema() {
  // Both anchors and both endpoint counts are NOT NULL. The runtime calls, provider, clock domain
  // and host times may be NULL.
  static const TableSchema schema{"quillmoth_anchor_host_interval",
      {text("interval_id"), integer("db_idx"), integer("device_id"), text("left_anchor_id"),
       text("right_anchor_id"), text_or_null("left_runtime_call_id"), text_or_null("right_runtime_call_id"),
       integer("left_endpoint_count"), integer("right_endpoint_count"), text_or_null("provider"),
       text_or_null("clock_domain"), integer_or_null("host_start_ns"), integer_or_null("host_end_ns"),
       text("scope_policy"), text_or_null("process_id"), text_or_null("thread_id"), text("support_state")}};
  return schema;
}

const TableSchema& anchor_host_activity_table_schema() {
  // Three NOT NULL columns: an interval, a runtime call and its observed_order within the
  // interval.
  static const TableSchema schema{"quillmoth_anchor_host_activity",
      {text("interval_id"), text("runtime_call_id"), integer("observed_order")}};
  return schema;
}

const TableSchema& anchor_host_api_summary_table_schema() {
  // One row per interval and api_family. It holds the call count, the distinct API name count and
  // two real-valued time totals.
  static const TableSchema schema{"quillmoth_anchor_host_api_summary",
      {text("interval_id"), text("api_family"), integer("call_count"), integer("distinct_api_name_count"),
       real("scheduled_call_us"), real("scheduled_overlap_us")}};
  return schema;
}

}  // namespace quillmoth
