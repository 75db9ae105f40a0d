/*
 * Declares the column lists that map each runtime/device row type onto its table, plus the schemas
 * derived from them. Each list is a function-local static built on first call, and it names the
 * table, the insert error message and the columns in table order. Nullable columns carry a
 * NullRule: empty_text on text members and negative on the graph launch occurrence. The two host
 * interval bounds are derived cells parsed from text. Each schema function makes its schema once
 * from the matching list, so the schema's columns always follow the list. The two host summary
 * tables have no row type, so their schemas are written out directly.
 */
#include <charconv>
#include <stdexcept>
#include <string>

#include "relations/runtime_device_rows.hpp"
#include "schema/schema_columns.hpp"

namespace quillmoth {

using namespace schema_columns;

namespace {

// An interval's host bound is held as decimal text; the column stores it as
// an integer, an empty text as NULL.
CellValue host_time_cell(const std::string& text) {
  // The default CellValue is the NULL the column gets for an empty bound.
  if (text.empty()) return {};
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading '-' but rejects a leading '+' or space. An out-of-range value
  // sets an error, and stop != end rejects trailing bytes: "-5" gives -5, while "12a" and " 5"
  // throw.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) {
    throw std::invalid_argument("anchor host interval time is not a decimal integer: " + text);
  }
  return cell(value);
}

}  // namespace

// Column order here is the table's column order. match_policy is the only text column after the
// times that is never NULL.
const ColumnList<SidecarRuntimeCallRow>& runtime_call_columns() {
  using Row = SidecarRuntimeCallRow;
  static const ColumnList<Row> list{"quillmoth_runtime_call", "failed to insert runtime call row",
      {field<&Row::runtime_call_id>(text("runtime_call_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::provider>(text("provider")), field<&Row::clock_domain>(text("clock_domain")),
       field<&Row::source_table>(text("source_table")), field<&Row::source_key>(text("source_key")),
       field<&Row::start_ns>(integer("start_ns")), field<&Row::end_ns>(integer("end_ns")),
       field<&Row::dur_us>(real("dur_us")),
       field<&Row::api_name>(text_or_null("api_name"), NullRule::empty_text),
       field<&Row::api_type>(text_or_null("api_type"), NullRule::empty_text),
       field<&Row::process_id>(text_or_null("process_id"), NullRule::empty_text),
       field<&Row::thread_id>(text_or_null("thread_id"), NullRule::empty_text),
       field<&Row::global_tid>(text_or_null("global_tid"), NullRule::empty_text),
       field<&Row::context_id>(text_or_null("context_id"), NullRule::empty_text),
       field<&Row::device_id>(text_or_null("device_id"), NullRule::empty_text),
       field<&Row::correlation_id>(text_or_null("correlation_id"), NullRule::empty_text),
       field<&Row::match_policy>(text("match_policy")),
       field<&Row::raw_json>(text_or_null("raw_json"), NullRule::empty_text)}};
  return list;
}

// device_id is an integer column here, unlike the runtime call table, where it is nullable text.
const ColumnList<DeviceWorkRow>& device_work_columns() {
  using Row = DeviceWorkRow;
  static const ColumnList<Row> list{"quillmoth_device_work", "failed to insert device work row",
      {field<&Row::device_work_id>(text("device_work_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::provider>(text("provider")), field<&Row::device_id>(integer("device_id")),
       field<&Row::work_kind>(text("work_kind")),
       field<&Row::event_id>(text_or_null("event_id"), NullRule::empty_text),
       field<&Row::task_id>(text_or_null("task_id"), NullRule::empty_text),
       field<&Row::graph_launch_occurrence_id>(integer_or_null("graph_launch_occurrence_id"), NullRule::negative),
       field<&Row::source_table>(text("source_table")), field<&Row::source_key>(text("source_key")),
       field<&Row::start_ns>(integer("start_ns")), field<&Row::end_ns>(integer("end_ns")),
       field<&Row::dur_us>(real("dur_us")), field<&Row::symbol>(text_or_null("symbol"), NullRule::empty_text),
       field<&Row::raw_json>(text_or_null("raw_json"), NullRule::empty_text)}};
  return list;
}

// Either call id may be empty, for a relation whose runtime or device side is unmatched. Under the
// empty_text rule it is stored as NULL.
const ColumnList<RuntimeDeviceRelationRow>& runtime_device_relation_columns() {
  using Row = RuntimeDeviceRelationRow;
  static const ColumnList<Row> list{"quillmoth_runtime_device_relation", "failed to insert runtime/device relation row",
      {field<&Row::relation_id>(text("relation_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::runtime_call_id>(text_or_null("runtime_call_id"), NullRule::empty_text),
       field<&Row::device_work_id>(text_or_null("device_work_id"), NullRule::empty_text),
       field<&Row::relation_kind>(text("relation_kind")), field<&Row::match_policy>(text("match_policy")),
       field<&Row::evidence_level>(text("evidence_level")), field<&Row::support_state>(text("support_state")),
       field<&Row::cardinality>(text("cardinality")),
       field<&Row::runtime_candidate_count>(integer("runtime_candidate_count")),
       field<&Row::device_candidate_count>(integer("device_candidate_count")),
       field<&Row::correlation_id>(text_or_null("correlation_id"), NullRule::empty_text),
       field<&Row::raw_json>(text_or_null("raw_json"), NullRule::empty_text)}};
  return list;
}

// Only runtime_call_id is nullable; device_work_id is plain text.
const ColumnList<AnchorRuntimeRelationRow>& anchor_runtime_relation_columns() {
  using Row = AnchorRuntimeRelationRow;
  static const ColumnList<Row> list{"quillmoth_anchor_runtime_relation", "failed to insert anchor/runtime relation row",
      {field<&Row::anchor_id>(text("anchor_id")), field<&Row::relation_id>(text("relation_id")),
       field<&Row::runtime_call_id>(text_or_null("runtime_call_id"), NullRule::empty_text),
       field<&Row::device_work_id>(text("device_work_id")), field<&Row::endpoint_kind>(text("endpoint_kind"))}};
  return list;
}

// The host bounds are computed per row through host_time_cell. A bound whose text is not a decimal
// integer throws std::invalid_argument when its cell is made, not when the list is built.
const ColumnList<AnchorHostIntervalRow>& anchor_host_interval_columns() {
  using Row = AnchorHostIntervalRow;
  static const ColumnList<Row> list{"quillmoth_anchor_host_interval", "failed to insert anchor host interval row",
      {field<&Row::interval_id>(text("interval_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::device_id>(integer("device_id")), field<&Row::left_anchor_id>(text("left_anchor_id")),
       field<&Row::right_anchor_id>(text("right_anchor_id")),
       field<&Row::left_runtime_call_id>(text_or_null("left_runtime_call_id"), NullRule::empty_text),
       field<&Row::right_runtime_call_id>(text_or_null("right_runtime_call_id"), NullRule::empty_text),
       field<&Row::left_endpoint_count>(integer("left_endpoint_count")),
       field<&Row::right_endpoint_count>(integer("right_endpoint_count")),
       field<&Row::provider>(text_or_null("provider"), NullRule::empty_text),
       field<&Row::clock_domain>(text_or_null("clock_domain"), NullRule::empty_text),
       derived<Row>(integer_or_null("host_start_ns"), [](const Row& r) { return host_time_cell(r.host_start_ns); }),
       derived<Row>(integer_or_null("host_end_ns"), [](const Row& r) { return host_time_cell(r.host_end_ns); }),
       field<&Row::scope_policy>(text("scope_policy")),
       field<&Row::process_id>(text_or_null("process_id"), NullRule::empty_text),
       field<&Row::thread_id>(text_or_null("thread_id"), NullRule::empty_text),
       field<&Row::support_state>(text("support_state"))}};
  return list;
}

// Each schema is built once from its column list and reused, so a column change in the list
// reaches the schema.
const TableSchema& runtime_call_table_schema() {
  static const TableSchema schema = table_schema_of(runtime_call_columns());
  return schema;
}

const TableSchema& device_work_table_schema() {
  static const TableSchema schema = table_schema_of(device_work_columns());
  return schema;
}

const TableSchema& runtime_device_relation_table_schema() {
  static const TableSchema schema = table_schema_of(runtime_device_relation_columns());
  return schema;
}

const TableSchema& anchor_runtime_relation_table_schema() {
  static const TableSchema schema = table_schema_of(anchor_runtime_relation_columns());
  return schema;
}

const TableSchema& anchor_host_interval_table_schema() {
  static const TableSchema schema = table_schema_of(anchor_host_interval_columns());
  return schema;
}

// Host activity and API summaries of an interval: created empty, filled only
// by the views at query time, so they have no row type.
const TableSchema& anchor_host_activity_table_schema() {
  // Written out directly: there is no row type, so there is no column list or insert message.
  static const TableSchema schema{"quillmoth_anchor_host_activity",
      {text("interval_id"), text("runtime_call_id"), integer("observed_order")}};
  return schema;
}

// Same as the activity table: column names and types only, with no column list behind them.
const TableSchema& anchor_host_api_summary_table_schema() {
  static const TableSchema schema{"quillmoth_anchor_host_api_summary",
      {text("interval_id"), text("api_family"), integer("call_count"), integer("distinct_api_name_count"),
       real("scheduled_call_us"), real("scheduled_overlap_us")}};
  return schema;
}

}  // namespace quillmoth
