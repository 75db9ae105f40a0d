/*
 * Writes a profile's event reconciliation result into four sidecar tables: policy, rule, decision
 * and member. Each table is defined once by a static column list that maps a row value to cells,
 * and the table schemas are derived from those lists. write_event_reconciliation_tables drops
 * tables left in an older layout and ensures the current ones. Then, in one transaction, it clears
 * the view, the indexes and all rows, writes policy, rules, decisions and members, and recreates
 * the indexes and the view. EventReconciliationRowBuilder precomputes each event's first anchor
 * and each decision's member count. Its fill_member advances a per-decision counter, so one
 * builder serves a single pass over the members.
 */
#include "writers/event_reconciliation_tables.hpp"

#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include "model/row_id_prefixes.hpp"
#include "rules/event_reconciliation.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/sql_objects.hpp"

namespace quillmoth {

using namespace schema_columns;

namespace {

// This text is the same for every policy row: the description column is derived from it and
// ignores the row.
constexpr const char* kPolicyDescription =
    "Sparse identity reconciliation for duplicate profiler observations; unmatched and uncertain events stay "
    "independent";

}  // namespace

const ColumnList<EventReconciliationPolicyRecord>& event_reconciliation_policy_columns() {
  using Row = EventReconciliationPolicyRecord;
  static const ColumnList<Row> list{"quillmoth_event_reconciliation_policy",
      "failed to insert event-reconciliation policy row",
      {field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::manifest_schema>(text("manifest_schema")), field<&Row::source_manifest>(text("source_manifest")),
       field<&Row::manifest_sha256>(text("manifest_sha256")),
       field<&Row::unmatched_behavior>(text("unmatched_behavior")),
       derived<Row>(text("description"), [](const Row&) { return cell(kPolicyDescription); })}};
  return list;
}

// A rule row holds two pointers, to the policy and to one of its rules, so every rule row repeats
// the policy's id and version next to the rule's own fields.
const ColumnList<EventReconciliationRuleRow>& event_reconciliation_rule_columns() {
  using Row = EventReconciliationRuleRow;
  static const ColumnList<Row> list{"quillmoth_event_reconciliation_rule",
      "failed to insert event-reconciliation rule row",
      {derived<Row>(text("policy_id"), [](const Row& r) { return cell(r.policy->policy_id); }),
       derived<Row>(text("policy_version"), [](const Row& r) { return cell(r.policy->policy_version); }),
       derived<Row>(text("rule_id"), [](const Row& r) { return cell(r.rule->rule_id); }),
       derived<Row>(integer("priority"), [](const Row& r) { return cell(r.rule->priority); }),
       derived<Row>(text("provider_scope"), [](const Row& r) { return cell(r.rule->provider_scope); }),
       derived<Row>(text("source_domain"), [](const Row& r) { return cell(r.rule->source_domain); }),
       derived<Row>(text("task_type"), [](const Row& r) { return cell(r.rule->task_type); }),
       derived<Row>(integer("generic_context_id"), [](const Row& r) { return cell(r.rule->generic_context_id); }),
       derived<Row>(integer("concrete_context_id"), [](const Row& r) { return cell(r.rule->concrete_context_id); }),
       derived<Row>(real("min_contained_fraction"),
                    [](const Row& r) { return cell(r.rule->min_contained_fraction); }),
       derived<Row>(text("task_op_type"), [](const Row& r) { return cell(r.rule->task_op_type); }),
       derived<Row>(text("communication_op_name_prefix"),
                    [](const Row& r) { return cell(r.rule->communication_op_name_prefix); }),
       derived<Row>(text("identity_policy"), [](const Row& r) { return cell(r.rule->identity_policy); }),
       derived<Row>(text("rule_origin"), [](const Row& r) { return cell(r.rule->rule_origin); }),
       derived<Row>(text("rule_origin_sha256"), [](const Row& r) { return cell(r.rule->rule_origin_sha256); }),
       // Stored as a signed 64-bit integer, as SQLite holds every integer.
       derived<Row>(integer("source_line"),
                    [](const Row& r) { return cell(static_cast<std::int64_t>(r.rule->source_line)); }),
       derived<Row>(text("note"), [](const Row& r) { return cell(r.rule->note); })}};
  return list;
}

// fill_decision leaves the three id texts empty when it has no id, and those columns carry
// NullRule::empty_text; the span and fraction columns take optionals, which fill_decision sets
// only for reconciled decisions.
const ColumnList<EventReconciliationDecisionRow>& event_reconciliation_decision_columns() {
  using Row = EventReconciliationDecisionRow;
  static const ColumnList<Row> list{"quillmoth_event_reconciliation_decision",
      "failed to insert event-reconciliation decision row",
      {field<&Row::decision_id>(text("decision_id")), field<&Row::db_idx>(integer("db_idx")),
       field<&Row::policy_id>(text("policy_id")), field<&Row::policy_version>(text("policy_version")),
       field<&Row::rule_id>(text("rule_id")), field<&Row::status>(text("status")),
       field<&Row::reason_code>(text("reason_code")),
       field<&Row::canonical_event_id>(text_or_null("canonical_event_id"), NullRule::empty_text),
       field<&Row::envelope_event_id>(text_or_null("envelope_event_id"), NullRule::empty_text),
       field<&Row::canonical_anchor_id>(text_or_null("canonical_anchor_id"), NullRule::empty_text),
       field<&Row::canonical_start_ns>(integer_or_null("canonical_start_ns")),
       field<&Row::canonical_end_ns>(integer_or_null("canonical_end_ns")),
       field<&Row::contained_fraction>(real_or_null("contained_fraction")),
       field<&Row::member_count>(integer("member_count"))}};
  return list;
}

// For a communication-op member, fill_member writes -1 into raw_global_task_id and raw_context_id,
// and those columns carry NullRule::negative; the optional task and op ids are reset when they do
// not apply.
const ColumnList<EventReconciliationMemberRow>& event_reconciliation_member_columns() {
  using Row = EventReconciliationMemberRow;
  static const ColumnList<Row> list{"quillmoth_event_reconciliation_member",
      "failed to insert event-reconciliation member row",
      {field<&Row::decision_id>(text("decision_id")), field<&Row::member_order>(integer("member_order")),
       field<&Row::db_idx>(integer("db_idx")), field<&Row::event_id>(text("event_id")),
       field<&Row::source_domain>(text("source_domain")), field<&Row::task_id>(integer_or_null("task_id")),
       field<&Row::communication_op_id>(integer_or_null("communication_op_id")),
       field<&Row::source_path>(text("source_path")), field<&Row::source_table>(text("source_table")),
       field<&Row::source_key>(text("source_key")), field<&Row::device_id>(integer("device_id")),
       field<&Row::stream_id>(integer("stream_id")), field<&Row::raw_task_id>(integer_or_null("raw_task_id")),
       field<&Row::raw_global_task_id>(integer_or_null("raw_global_task_id"), NullRule::negative),
       field<&Row::raw_connection_id>(integer_or_null("raw_connection_id"), NullRule::negative),
       field<&Row::raw_context_id>(integer_or_null("raw_context_id"), NullRule::negative),
       field<&Row::member_role>(text("member_role")),
       field<&Row::contributes_timing>(integer("contributes_timing")),
       field<&Row::contributes_symbol>(integer("contributes_symbol")),
       field<&Row::contributes_cost>(integer("contributes_cost")),
       field<&Row::retained_as_normalized_evidence>(integer("retained_as_normalized_evidence"))}};
  return list;
}

const TableSchema& event_reconciliation_policy_table_schema() {
  // The schema is built once from the column list, so a column added to the list also changes the
  // table that ensure_compatibility_tables creates.
  static const TableSchema schema = table_schema_of(event_reconciliation_policy_columns());
  return schema;
}

const TableSchema& event_reconciliation_rule_table_schema() {
  static const TableSchema schema = table_schema_of(event_reconciliation_rule_columns());
  return schema;
}

const TableSchema& event_reconciliation_decision_table_schema() {
  static const TableSchema schema = table_schema_of(event_reconciliation_decision_columns());
  return schema;
}

const TableSchema& event_reconciliation_member_table_schema() {
  static const TableSchema schema = table_schema_of(event_reconciliation_member_columns());
  return schema;
}

// The schemas are returned as copies, in policy, rule, decision, member order.
std::vector<TableSchema> event_reconciliation_table_schemas() {
  return {event_reconciliation_policy_table_schema(), event_reconciliation_rule_table_schema(),
          event_reconciliation_decision_table_schema(), event_reconciliation_member_table_schema()};
}

namespace {

// An older layout lacks the task_op_type rule column or the source_domain
// member column; its four tables are dropped (their rows are lost) so that
// they are created anew with the current columns.
void drop_stale_tables(std::string_view path) {
  // This check runs on its own connection, before the write opens its connection.
  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  const auto has = [&connection](const char* table, const char* column) {
    return has_column(connection, table, column, kSidecarInspectError);
  };
  // A table counts as stale only if it has its key column but lacks the new one. For example, a
  // rule table with rule_id and no task_op_type makes stale_rules true, and then all four tables
  // are dropped, even when the member table is already current.
  const bool stale_rules = has("quillmoth_event_reconciliation_rule", "rule_id") &&
                           !has("quillmoth_event_reconciliation_rule", "task_op_type");
  const bool stale_members = has("quillmoth_event_reconciliation_member", "event_id") &&
                             !has("quillmoth_event_reconciliation_member", "source_domain");
  // When both layouts are current, nothing is opened for writing and no rows are lost.
  if (!stale_rules && !stale_members) return;
  run_sidecar_transaction(db, [&] {
    // The view and indexes name the four tables, so they are cleared before the
    // tables are rewritten and made again after.
    drop_sql_object_group(db, SqlObjectGroup::event_reconciliation_view, kSidecarExecError);
    drop_sql_object_group(db, SqlObjectGroup::event_reconciliation_indexes, kSidecarExecError);
    exec_sqlite(db,
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_member; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_decision; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_rule; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_policy", kSidecarExecError);
  });
}

// The first anchor (lowest AnchorId) of each trace event, indexed by the
// event's id; invalid where no anchor stands on the event.
std::vector<AnchorId> canonical_anchor_by_event(const NativeIr& profile) {
  // The vector is sized to the trace events, so an event's id indexes it directly.
  std::vector<AnchorId> anchor_of(profile.trace_events.size());
  for (std::size_t i = 0; i < profile.anchors.size(); ++i) {
    const AnchorRow& anchor = profile.anchors[i];
    const TraceEventId event = anchor.trace_event_id;
    // Anchors that point at no event, or at an event past the table, are skipped. An event that
    // already has an anchor keeps it, so the first anchor in table order wins: with anchors 3 and
    // then 5 on event 10, event 10 maps to 3.
    if (!event.valid() || event.value >= anchor_of.size() || anchor_of[event.value].valid()) continue;
    anchor_of[event.value] = anchor.anchor_id;
  }
  return anchor_of;
}

// Every member must name an existing event and exactly one typed observation. A member with both a
// task and an op, or with neither, throws, even when both ids are in range.
void check_member(const NativeIr& profile, const EventReconciliationMember& member) {
  if (!member.event_id.valid() || member.event_id.value >= profile.trace_events.size()) {
    throw std::logic_error("event-reconciliation member references an invalid event");
  }
  if (member.task_id.valid() && member.task_id.value >= profile.tasks.size()) {
    throw std::logic_error("event-reconciliation member references an invalid task");
  }
  if (member.communication_op_id.valid() && member.communication_op_id.value >= profile.communication_ops.size()) {
    throw std::logic_error("event-reconciliation member references an invalid communication op");
  }
  if (member.task_id.valid() == member.communication_op_id.valid()) {
    throw std::logic_error("event-reconciliation member must reference exactly one typed observation");
  }
}

void write_policy_and_rules(sqlite3* db, const EventReconciliationPolicyRecord& policy) {
  // An empty policy id writes no policy row and no rule rows, even if the policy holds rules.
  if (policy.policy_id.empty()) return;
  SidecarStatement policy_row(db, render_insert(event_reconciliation_policy_columns()));
  insert_row(policy_row, event_reconciliation_policy_columns(), policy);

  const ColumnList<EventReconciliationRuleRow>& columns = event_reconciliation_rule_columns();
  // One statement is prepared and stepped once per rule.
  SidecarStatement rule_row(db, render_insert(columns));
  // The row holds pointers only to the policy and the current rule, which live through this
  // insert.
  for (const EventReconciliationRule& rule : policy.rules) insert_row(rule_row, columns, {&policy, &rule});
}

void write_decisions(sqlite3* db, const EventReconciliationResult& result,
                     const EventReconciliationRowBuilder& builder) {
  const ColumnList<EventReconciliationDecisionRow>& columns = event_reconciliation_decision_columns();
  SidecarStatement statement(db, render_insert(columns));
  // One row object is reused for every decision; fill_decision assigns each of its fields, so
  // nothing carries over from the previous decision.
  EventReconciliationDecisionRow row;
  for (const EventReconciliationDecision& decision : result.decisions) {
    builder.fill_decision(row, decision);
    insert_row(statement, columns, row);
  }
}

// The builder is taken non-const because fill_member advances its per-decision order counters.
void write_members(sqlite3* db, const EventReconciliationResult& result, EventReconciliationRowBuilder& builder) {
  const ColumnList<EventReconciliationMemberRow>& columns = event_reconciliation_member_columns();
  SidecarStatement statement(db, render_insert(columns));
  EventReconciliationMemberRow row;
  for (const EventReconciliationMember& member : result.members) {
    builder.fill_member(row, member);
    insert_row(statement, columns, row);
  }
}

}  // namespace

// Gives the same decision id text that fill_decision and fill_member write for this index.
std::string reconciliation_decision_id(std::uint32_t index) {
  std::string id;
  assign_prefixed_id(id, kReconciliationDecisionIdPrefix, index);
  return id;
}

EventReconciliationRowBuilder::EventReconciliationRowBuilder(const NativeIr& profile, std::uint32_t db_idx)
    : profile_(profile), db_idx_(db_idx), anchor_of_event_(canonical_anchor_by_event(profile)) {
  const EventReconciliationResult& result = profile.event_reconciliation;
  member_counts_.reserve(result.decisions.size());
  next_order_.reserve(result.decisions.size());
  // This counts members per decision_index over the whole member list. For example, members of
  // decisions 2, 5 and 2 give counts 2→2 and 5→1.
  for (const EventReconciliationMember& member : result.members) ++member_counts_[member.decision_index];
}

void EventReconciliationRowBuilder::fill_decision(EventReconciliationDecisionRow& row,
                                                  const EventReconciliationDecision& decision) const {
  const EventReconciliationResult& result = profile_.event_reconciliation;
  // The id comes from the decision's own index, not from its position in the decision list.
  assign_prefixed_id(row.decision_id, kReconciliationDecisionIdPrefix, decision.decision_index);
  row.db_idx = db_idx_;
  // The row points into the profile's policy, so the profile must outlive the insert.
  row.policy_id = &result.policy.policy_id;
  row.policy_version = &result.policy.policy_version;
  row.rule_id = result.rule_id_of(decision);
  row.status = reconciliation_status_text(decision.status);
  row.reason_code = reconciliation_reason_text(decision.reason_code);
  const TraceEventId canonical = decision.canonical_event_id;
  // The row is reused, so each id text is cleared first; otherwise a decision without an id would
  // keep the previous decision's id.
  row.canonical_event_id.clear();
  row.envelope_event_id.clear();
  row.canonical_anchor_id.clear();
  if (canonical.valid()) assign_prefixed_id(row.canonical_event_id, kEventIdPrefix, canonical.value);
  if (decision.envelope_event_id.valid()) {
    assign_prefixed_id(row.envelope_event_id, kEventIdPrefix, decision.envelope_event_id.value);
  }
  // An anchor id is written only when the canonical event exists, lies within the map and has an
  // anchor.
  if (canonical.valid() && canonical.value < anchor_of_event_.size() && anchor_of_event_[canonical.value].valid()) {
    assign_prefixed_id(row.canonical_anchor_id, kAnchorIdPrefix, anchor_of_event_[canonical.value].value);
  }
  // Only a reconciled decision has a canonical span; the fields of any other
  // status carry no meaning and are not written.
  const bool reconciled = decision.status == ReconciliationStatus::reconciled;
  row.canonical_start_ns = reconciled ? std::optional(decision.canonical_start_ns) : std::nullopt;
  row.canonical_end_ns = reconciled ? std::optional(decision.canonical_end_ns) : std::nullopt;
  row.contained_fraction = reconciled ? std::optional(decision.contained_fraction) : std::nullopt;
  const auto count = member_counts_.find(decision.decision_index);
  // A decision with no members gets 0.
  row.member_count = count == member_counts_.end() ? 0 : count->second;
}

void EventReconciliationRowBuilder::fill_member(EventReconciliationMemberRow& row,
                                                const EventReconciliationMember& member) {
  // The member is checked before the event, task and op lookups below.
  check_member(profile_, member);
  const TraceEventRow& event = profile_.trace_events.at(member.event_id);
  const SourceRefRow& source = profile_.source_refs.at(event.source_ref_id);
  assign_prefixed_id(row.decision_id, kReconciliationDecisionIdPrefix, member.decision_index);
  // Order counts per decision in member-list order, starting at 0. For example, members of
  // decisions 2, 5 and 2 get orders 0, 0 and 1. A second pass with the same builder would continue
  // from these counts.
  row.member_order = next_order_[member.decision_index]++;
  row.db_idx = db_idx_;
  assign_prefixed_id(row.event_id, kEventIdPrefix, member.event_id.value);
  row.source_path = &source.source_path;
  row.source_table = &source.source_table;
  // The source key is the event's source row id, written as an id with an empty prefix.
  assign_prefixed_id(row.source_key, "", static_cast<std::uint64_t>(event.source_row_id));
  row.device_id = event.device_id;
  row.stream_id = event.stream_id;
  // The task branch takes all raw ids from the task row. The op branch below has only a connection
  // id to give, so it leaves raw_task_id null and writes -1 for the global task and context ids.
  if (member.task_id.valid()) {
    const TaskRow& task = profile_.tasks.at(member.task_id);
    row.source_domain = "task";
    row.task_id = member.task_id.value;
    row.communication_op_id.reset();
    row.raw_task_id = task.task_id;
    row.raw_global_task_id = task.global_task_id;
    row.raw_connection_id = task.connection_id;
    row.raw_context_id = task.context_id;
  } else {
    const CommunicationOpRow& op = profile_.communication_ops.at(member.communication_op_id);
    row.source_domain = "communication_op";
    row.task_id.reset();
    row.communication_op_id = member.communication_op_id.value;
    row.raw_task_id.reset();
    row.raw_global_task_id = -1;
    row.raw_connection_id = op.connection_id;
    row.raw_context_id = -1;
  }
  row.member_role = reconciliation_member_role_text(member.member_role);
  row.contributes_timing = member.contributes_timing;
  row.contributes_symbol = member.contributes_symbol;
  row.contributes_cost = member.contributes_cost;
  row.retained_as_normalized_evidence = member.retained_as_normalized_evidence;
}

void write_event_reconciliation_tables(std::string_view path, const NativeIr& profile, std::uint32_t db_idx) {
  // Stale tables are dropped before the ensure step, so the ensure step recreates them in the
  // current layout.
  drop_stale_tables(path);
  ensure_compatibility_tables(path, event_reconciliation_table_schemas());

  const EventReconciliationResult& result = profile.event_reconciliation;
  // The builder reads only the profile, so it is built before the connection is opened.
  EventReconciliationRowBuilder builder(profile, db_idx);

  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  run_sidecar_transaction(db, [&] {
    // The view and indexes name the four tables, so they are cleared before the
    // tables are rewritten and made again after.
    drop_sql_object_group(db, SqlObjectGroup::event_reconciliation_view, kSidecarExecError);
    drop_sql_object_group(db, SqlObjectGroup::event_reconciliation_indexes, kSidecarExecError);
    // Every row of the four tables is deleted, whatever its db_idx, so after this call the tables
    // hold only this profile's rows.
    exec_sqlite(db,
                     "DELETE FROM quillmoth_event_reconciliation_member; "
                     "DELETE FROM quillmoth_event_reconciliation_decision; "
                     "DELETE FROM quillmoth_event_reconciliation_rule; "
                     "DELETE FROM quillmoth_event_reconciliation_policy", kSidecarExecError);
    // Rows go in parent-first order: policy and rules, then decisions, then members.
    write_policy_and_rules(db, result.policy);
    write_decisions(db, result, builder);
    // write_members runs once with this builder, so member orders start at 0 for each decision.
    write_members(db, result, builder);
    // The indexes and the view are created only after all rows are in, the view last, mirroring
    // the drop order above.
    create_sql_object_group(db, SqlObjectGroup::event_reconciliation_indexes, kSidecarExecError);
    create_sql_object_group(db, SqlObjectGroup::event_reconciliation_view, kSidecarExecError);
  });
}

}  // namespace quillmoth
