/*
 * Writes one input's event-reconciliation result into four sidecar tables: the policy, its rules,
 * the decisions, and the members each decision groups. write_event_reconciliation_tables first
 * drops tables of an older column layout and ensures the four tables exist. It then counts the
 * members of each decision and finds each event's first anchor. In one transaction it drops the
 * view and indexes, empties all four tables, inserts the policy and rules, then the decisions,
 * then the members, and recreates the indexes and the view. Ids are text, a prefix plus a decimal
 * number, so a decision's id is the same in its decision row and in its member rows.
 */
#include "schema/event_reconciliation_tables.hpp"

#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include "rules/event_reconciliation.hpp"
#include "schema/schema_columns.hpp"
#include "schema/sidecar_transaction.hpp"
#include "schema/table_schemas.hpp"

namespace quillmoth {

using namespace schema_columns;

const TableSchema& event_reconciliation_policy_table_schema() {
  // The writers bind by 1-based position in these column lists. Reordering or adding a column here
  // means renumbering the binds in the matching writer.
  static const TableSchema schema{"quillmoth_event_reconciliation_policy",
      {text("policy_id"), text("policy_version"), text("manifest_schema"), text("source_manifest"),
       text("manifest_sha256"), text("unmatched_behavior"), text("description")}};
  return schema;
}

const TableSchema& event_reconciliation_rule_table_schema() {
  static const TableSchema schema{"quillmoth_event_reconciliation_rule",
      {text("policy_id"), text("policy_version"), text("rule_id"), integer("priority"), text("provider_scope"),
       text("source_domain"), text("task_type"), integer("generic_context_id"), integer("concrete_context_id"),
       real("min_contained_fraction"), text("task_op_type"), text("communication_op_name_prefix"),
       text("identity_policy"), text("rule_origin"), text("rule_origin_sha256"), integer("source_line"),
       text("note")}};
  return schema;
}

const TableSchema& event_reconciliation_decision_table_schema() {
  static const TableSchema schema{"quillmoth_event_reconciliation_decision",
      {text("decision_id"), integer("db_idx"), text("policy_id"), text("policy_version"), text("rule_id"),
       text("status"), text("reason_code"), text_or_null("canonical_event_id"), text_or_null("envelope_event_id"),
       text_or_null("canonical_anchor_id"), integer_or_null("canonical_start_ns"),
       integer_or_null("canonical_end_ns"), real_or_null("contained_fraction"), integer("member_count")}};
  return schema;
}

const TableSchema& event_reconciliation_member_table_schema() {
  static const TableSchema schema{"quillmoth_event_reconciliation_member",
      {text("decision_id"), integer("member_order"), integer("db_idx"), text("event_id"), text("source_domain"),
       integer_or_null("task_id"), integer_or_null("communication_op_id"), text("source_path"),
       text("source_table"), text("source_key"), integer("device_id"), integer("stream_id"),
       integer_or_null("raw_task_id"), integer_or_null("raw_global_task_id"), integer_or_null("raw_connection_id"),
       integer_or_null("raw_context_id"), text("member_role"), integer("contributes_timing"),
       integer("contributes_symbol"), integer("contributes_cost"), integer("retained_as_normalized_evidence")}};
  return schema;
}

std::vector<TableSchema> event_reconciliation_table_schemas() {
  return {event_reconciliation_policy_table_schema(), event_reconciliation_rule_table_schema(),
          event_reconciliation_decision_table_schema(), event_reconciliation_member_table_schema()};
}

namespace {

// Written as the description of every policy row. It is fixed text and is not read from the loaded
// policy.
constexpr const char* kPolicyDescription =
    "Sparse identity reconciliation for duplicate profiler observations; unmatched and uncertain events stay "
    "independent";

// Clears the view and indexes that name the four tables, so that the tables
// can be dropped or rewritten; the rewrite creates them again.
constexpr const char* kDropViewAndIndexes =
    "DROP VIEW IF EXISTS quillmoth_v_event_reconciliation; "
    "DROP INDEX IF EXISTS quillmoth_reconciliation_member_event_idx; "
    "DROP INDEX IF EXISTS quillmoth_reconciliation_decision_status_idx";

// These are plain CREATE INDEX statements, not IF NOT EXISTS. They succeed only because
// kDropViewAndIndexes ran earlier in the same transaction. Building the indexes after the inserts
// also spares each insert any index upkeep.
constexpr const char* kCreateIndexes =
    "CREATE INDEX quillmoth_reconciliation_member_event_idx ON "
    "quillmoth_event_reconciliation_member(db_idx, event_id); "
    "CREATE INDEX quillmoth_reconciliation_decision_status_idx ON "
    "quillmoth_event_reconciliation_decision(db_idx, status, rule_id)";

// Sets `out` to the prefix and the number in decimal ("event-12"), reusing
// its storage: the writers format several ids per row of large tables.
void assign_text_id(std::string& out, std::string_view prefix, std::uint64_t number) {
  // 20 bytes hold the longest uint64 in decimal, which has 20 digits, so to_chars cannot run out
  // of room. No terminator is written; only the range up to end is appended.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  // assign keeps the string's capacity, so a reused buffer grows once and is then rewritten in
  // place.
  out.assign(prefix);
  out.append(digits, end);
}

// Text ids of trace events and anchors, as every sidecar table names them.
constexpr std::string_view kEventIdPrefix = "event-";
constexpr std::string_view kAnchorIdPrefix = "anchor-";
// reconciliation_decision_id uses this prefix too, so its results match the decision_id column.
constexpr std::string_view kDecisionIdPrefix = "reconciliation-decision-";

// An older layout lacks the task_op_type rule column or the source_domain
// member column; its four tables are dropped (their rows are lost) so that
// they are created anew with the current columns.
void drop_stale_tables(std::string_view path) {
  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  const auto has = [&connection](const char* table, const char* column) {
    return has_column(connection, table, column, kSidecarInspectError);
  };
  // A table counts as stale only when it exists without the newer column. The probe for rule_id or
  // event_id tells whether the table exists at all, so a missing table is not stale.
  const bool stale_rules = has("quillmoth_event_reconciliation_rule", "rule_id") &&
                           !has("quillmoth_event_reconciliation_rule", "task_op_type");
  const bool stale_members = has("quillmoth_event_reconciliation_member", "event_id") &&
                             !has("quillmoth_event_reconciliation_member", "source_domain");
  // In the usual case neither table is stale, and no transaction is opened.
  if (!stale_rules && !stale_members) return;
  run_sidecar_transaction(db, [&] {
    exec_sidecar_sql(db, kDropViewAndIndexes);
    // All four tables are dropped even when only one is stale, so the whole set is recreated
    // together with matching columns.
    exec_sidecar_sql(db,
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_member; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_decision; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_rule; "
                     "DROP TABLE IF EXISTS quillmoth_event_reconciliation_policy");
  });
}

// The first anchor (lowest AnchorId) of each trace event, indexed by the
// event's id; invalid where no anchor stands on the event.
std::vector<AnchorId> canonical_anchor_by_event(const NativeIr& profile) {
  // Sized to the event table. Entries start as default AnchorIds, which the valid() checks below
  // treat as unset.
  std::vector<AnchorId> anchor_of(profile.trace_events.size());
  for (std::size_t i = 0; i < profile.anchors.size(); ++i) {
    const AnchorRow& anchor = profile.anchors[i];
    const TraceEventId event = anchor.trace_event_id;
    // Skips anchors with no event or an out-of-range one, and keeps the first anchor met in vector
    // order. For example, anchors 3 then 7 on event 5 leave anchor_of[5] at 3.
    if (!event.valid() || event.value >= anchor_of.size() || anchor_of[event.value].valid()) continue;
    anchor_of[event.value] = anchor.anchor_id;
  }
  return anchor_of;
}

// Negative values are stored as NULL and all others are kept. A raw id of -1 becomes NULL, while 0
// is written as 0.
void bind_optional_non_negative(SidecarStatement& statement, int index, std::int64_t value) {
  if (value < 0) {
    statement.bind_null(index);
  } else {
    statement.bind_int64(index, value);
  }
}

void write_policy_and_rules(sqlite3* db, const EventReconciliationPolicyRecord& policy) {
  // An empty policy_id writes neither the policy row nor any rule row. Decisions and members are
  // still written, carrying an empty policy_id.
  if (policy.policy_id.empty()) return;
  // Each statement is prepared once and rebound for every row before each step_done.
  SidecarStatement row(db, render_insert(event_reconciliation_policy_table_schema()));
  row.bind_borrowed_text(1, policy.policy_id);
  row.bind_borrowed_text(2, policy.policy_version);
  row.bind_borrowed_text(3, policy.manifest_schema);
  row.bind_borrowed_text(4, policy.source_manifest);
  row.bind_borrowed_text(5, policy.manifest_sha256);
  row.bind_borrowed_text(6, policy.unmatched_behavior);
  row.bind_text(7, kPolicyDescription);
  row.step_done("failed to insert event-reconciliation policy row");

  // All 17 rule columns are bound on every pass, so no value from a previous rule can carry over.
  SidecarStatement rule_row(db, render_insert(event_reconciliation_rule_table_schema()));
  for (const EventReconciliationRule& rule : policy.rules) {
    rule_row.bind_borrowed_text(1, policy.policy_id);
    rule_row.bind_borrowed_text(2, policy.policy_version);
    rule_row.bind_borrowed_text(3, rule.rule_id);
    rule_row.bind_int64(4, rule.priority);
    rule_row.bind_borrowed_text(5, rule.provider_scope);
    rule_row.bind_borrowed_text(6, rule.source_domain);
    rule_row.bind_borrowed_text(7, rule.task_type);
    rule_row.bind_int64(8, rule.generic_context_id);
    rule_row.bind_int64(9, rule.concrete_context_id);
    rule_row.bind_real(10, rule.min_contained_fraction);
    rule_row.bind_borrowed_text(11, rule.task_op_type);
    rule_row.bind_borrowed_text(12, rule.communication_op_name_prefix);
    rule_row.bind_borrowed_text(13, rule.identity_policy);
    rule_row.bind_borrowed_text(14, rule.rule_origin);
    rule_row.bind_borrowed_text(15, rule.rule_origin_sha256);
    rule_row.bind_int64(16, static_cast<std::int64_t>(rule.source_line));
    rule_row.bind_borrowed_text(17, rule.note);
    rule_row.step_done("failed to insert event-reconciliation rule row");
  }
}

// Writes one row per decision, in result order. The id comes from decision_index, not from the
// loop position, so it matches the member rows' decision ids.
void write_decisions(sqlite3* db, const NativeIr& profile, std::int32_t db_idx,
                     const std::vector<AnchorId>& anchor_of_event,
                     const std::unordered_map<std::uint32_t, std::int64_t>& member_counts) {
  const EventReconciliationResult& result = profile.event_reconciliation;
  SidecarStatement row(db, render_insert(event_reconciliation_decision_table_schema()));
  // Kept outside the loop so assign_text_id reuses their buffers across rows.
  std::string decision_id;
  std::string canonical_event_id;
  std::string envelope_event_id;
  std::string canonical_anchor_id;
  for (const EventReconciliationDecision& decision : result.decisions) {
    assign_text_id(decision_id, kDecisionIdPrefix, decision.decision_index);
    row.bind_borrowed_text(1, decision_id);
    row.bind_int64(2, db_idx);
    row.bind_borrowed_text(3, result.policy.policy_id);
    row.bind_borrowed_text(4, result.policy.policy_version);
    row.bind_text(5, result.rule_id_of(decision));
    row.bind_text(6, reconciliation_status_text(decision.status));
    row.bind_text(7, reconciliation_reason_text(decision.reason_code));
    const TraceEventId canonical = decision.canonical_event_id;
    if (canonical.valid()) {
      assign_text_id(canonical_event_id, kEventIdPrefix, canonical.value);
      row.bind_borrowed_text(8, canonical_event_id);
    } else {
      row.bind_null(8);
    }
    if (decision.envelope_event_id.valid()) {
      assign_text_id(envelope_event_id, kEventIdPrefix, decision.envelope_event_id.value);
      row.bind_borrowed_text(9, envelope_event_id);
    } else {
      row.bind_null(9);
    }
    // The anchor column is set only when the canonical event is in range and has an anchor.
    // Canonical event 9 whose first anchor is 2 gives "anchor-2"; an event with no anchor gives
    // NULL.
    if (canonical.valid() && canonical.value < anchor_of_event.size() && anchor_of_event[canonical.value].valid()) {
      assign_text_id(canonical_anchor_id, kAnchorIdPrefix, anchor_of_event[canonical.value].value);
      row.bind_borrowed_text(10, canonical_anchor_id);
    } else {
      row.bind_null(10);
    }
    // Only a reconciled decision has a canonical span; the fields of any
    // other status carry no meaning and are not written.
    if (decision.status == ReconciliationStatus::reconciled) {
      row.bind_int64(11, decision.canonical_start_ns);
      row.bind_int64(12, decision.canonical_end_ns);
      row.bind_real(13, decision.contained_fraction);
    } else {
      row.bind_null(11);
      row.bind_null(12);
      row.bind_null(13);
    }
    const auto count = member_counts.find(decision.decision_index);
    // The counts were taken before any row was written. A decision with no members gets 0, not
    // NULL.
    row.bind_int64(14, count == member_counts.end() ? 0 : count->second);
    row.step_done("failed to insert event-reconciliation decision row");
  }
}

// Runs before write_members indexes the profile's arrays with the member's ids, so a bad id stops
// the write before any lookup.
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
  // Comparing the two valid() results fails both when a member holds a task and a communication op
  // and when it holds neither.
  if (member.task_id.valid() == member.communication_op_id.valid()) {
    throw std::logic_error("event-reconciliation member must reference exactly one typed observation");
  }
}

void write_members(sqlite3* db, const NativeIr& profile, std::int32_t db_idx) {
  const EventReconciliationResult& result = profile.event_reconciliation;
  SidecarStatement row(db, render_insert(event_reconciliation_member_table_schema()));
  // A counter per decision: operator[] starts each decision at 0. Decision 4's members therefore
  // get member_order 0, 1, 2 in their order in result.members, even when other decisions' members
  // lie between them.
  std::unordered_map<std::uint32_t, std::int64_t> next_order;
  next_order.reserve(result.decisions.size());
  std::string decision_id;
  std::string event_id;
  std::string source_key;
  for (const EventReconciliationMember& member : result.members) {
    check_member(profile, member);
    const TraceEventRow& event = profile.trace_events.at(member.event_id);
    const SourceRefRow& source = profile.source_refs.at(event.source_ref_id);
    assign_text_id(decision_id, kDecisionIdPrefix, member.decision_index);
    assign_text_id(event_id, kEventIdPrefix, member.event_id.value);
    // An empty prefix gives the bare decimal row id, so source row 57 becomes "57".
    assign_text_id(source_key, "", static_cast<std::uint64_t>(event.source_row_id));
    row.bind_borrowed_text(1, decision_id);
    row.bind_int64(2, next_order[member.decision_index]++);
    row.bind_int64(3, db_idx);
    row.bind_borrowed_text(4, event_id);
    // The domain follows which id the member holds; check_member has already ensured exactly one
    // is set.
    row.bind_text(5, member.task_id.valid() ? "task" : "communication_op");
    // Columns 8 to 12 are bound here for both kinds. Columns 6, 7 and 13 to 16 depend on the kind
    // and are bound in the branch below.
    row.bind_borrowed_text(8, source.source_path);
    row.bind_borrowed_text(9, source.source_table);
    row.bind_borrowed_text(10, source_key);
    row.bind_int64(11, event.device_id);
    row.bind_int64(12, event.stream_id);
    // A task always fills task_id and raw_task_id. Its global task, connection and context ids
    // become NULL when negative.
    if (member.task_id.valid()) {
      const TaskRow& task = profile.tasks.at(member.task_id);
      row.bind_int64(6, member.task_id.value);
      row.bind_null(7);
      row.bind_int64(13, task.task_id);
      bind_optional_non_negative(row, 14, task.global_task_id);
      bind_optional_non_negative(row, 15, task.connection_id);
      bind_optional_non_negative(row, 16, task.context_id);
    } else {
      // A communication op keeps only its connection_id. The task, raw task, global task and
      // context columns are NULL.
      const CommunicationOpRow& op = profile.communication_ops.at(member.communication_op_id);
      row.bind_null(6);
      row.bind_int64(7, member.communication_op_id.value);
      row.bind_null(13);
      row.bind_null(14);
      bind_optional_non_negative(row, 15, op.connection_id);
      row.bind_null(16);
    }
    row.bind_text(17, reconciliation_member_role_text(member.member_role));
    // Booleans are stored as the integers 1 and 0.
    row.bind_int64(18, member.contributes_timing ? 1 : 0);
    row.bind_int64(19, member.contributes_symbol ? 1 : 0);
    row.bind_int64(20, member.contributes_cost ? 1 : 0);
    row.bind_int64(21, member.retained_as_normalized_evidence ? 1 : 0);
    row.step_done("failed to insert event-reconciliation member row");
  }
}

}  // namespace

// Gives the same text as the decision_id column: index 4 yields "reconciliation-decision-4".
std::string reconciliation_decision_id(std::uint32_t index) {
  std::string id;
  assign_text_id(id, kDecisionIdPrefix, index);
  return id;
}

void write_event_reconciliation_tables(std::string_view path, const NativeIr& profile, std::int32_t db_idx) {
  // Runs before ensure_compatibility_tables, so tables in the older layout are gone by the time
  // the four tables are ensured.
  drop_stale_tables(path);
  ensure_compatibility_tables(path, event_reconciliation_table_schemas());

  const EventReconciliationResult& result = profile.event_reconciliation;
  const std::vector<AnchorId> anchor_of_event = canonical_anchor_by_event(profile);
  std::unordered_map<std::uint32_t, std::int64_t> member_counts;
  member_counts.reserve(result.decisions.size());
  // Counted up front because each decision row carries its member count but is written before any
  // member row.
  for (const EventReconciliationMember& member : result.members) ++member_counts[member.decision_index];

  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();
  // Deleting and rewriting happen in one sidecar transaction. The view and indexes are dropped
  // first and recreated last.
  run_sidecar_transaction(db, [&] {
    exec_sidecar_sql(db, kDropViewAndIndexes);
    // The deletes have no WHERE clause on db_idx, so after a write the tables hold only this
    // input's rows.
    exec_sidecar_sql(db,
                     "DELETE FROM quillmoth_event_reconciliation_member; "
                     "DELETE FROM quillmoth_event_reconciliation_decision; "
                     "DELETE FROM quillmoth_event_reconciliation_rule; "
                     "DELETE FROM quillmoth_event_reconciliation_policy");
    write_policy_and_rules(db, result.policy);
    write_decisions(db, profile, db_idx, anchor_of_event, member_counts);
    write_members(db, profile, db_idx);
    exec_sidecar_sql(db, kCreateIndexes);
    // The view is created last, after all rows and indexes are in place.
    exec_sidecar_sql(db, std::string(kEventReconciliationViewSql));
  });
}

}  // namespace quillmoth
