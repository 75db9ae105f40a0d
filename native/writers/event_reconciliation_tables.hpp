#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/native_ir.hpp"
#include "schema/output_columns.hpp"
#include "schema/table_schema.hpp"

namespace quillmoth {

// One row of quillmoth_event_reconciliation_rule: a rule of the policy, with
// the policy that names it.
struct EventReconciliationRuleRow {
  const EventReconciliationPolicyRecord* policy = nullptr;
  const EventReconciliationRule* rule = nullptr;
};

// One row of quillmoth_event_reconciliation_decision. An empty id text is
// stored as NULL; the span and fraction are set for a reconciled decision only.
struct EventReconciliationDecisionRow {
  std::string decision_id;
  std::uint32_t db_idx = 0;
  const std::string* policy_id = nullptr;
  const std::string* policy_version = nullptr;
  std::string_view rule_id;
  std::string_view status;
  std::string_view reason_code;
  std::string canonical_event_id;
  std::string envelope_event_id;
  std::string canonical_anchor_id;
  std::optional<std::int64_t> canonical_start_ns;
  std::optional<std::int64_t> canonical_end_ns;
  std::optional<double> contained_fraction;
  std::int64_t member_count = 0;
};

// One row of quillmoth_event_reconciliation_member. The raw global task,
// connection and context ids are stored as NULL when negative; the raw task
// id is absent for a communication operation only.
struct EventReconciliationMemberRow {
  std::string decision_id;
  std::int64_t member_order = 0;
  std::uint32_t db_idx = 0;
  std::string event_id;
  std::string_view source_domain;
  std::optional<std::uint32_t> task_id;
  std::optional<std::uint32_t> communication_op_id;
  const std::string* source_path = nullptr;
  const std::string* source_table = nullptr;
  std::string source_key;
  std::uint32_t device_id = 0;
  std::uint32_t stream_id = 0;
  std::optional<std::int64_t> raw_task_id;
  std::int64_t raw_global_task_id = -1;
  std::int64_t raw_connection_id = -1;
  std::int64_t raw_context_id = -1;
  std::string_view member_role;
  bool contributes_timing = false;
  bool contributes_symbol = false;
  bool contributes_cost = false;
  bool retained_as_normalized_evidence = false;
};

// The column lists of the four tables, in table column order.
const ColumnList<EventReconciliationPolicyRecord>& event_reconciliation_policy_columns();
const ColumnList<EventReconciliationRuleRow>& event_reconciliation_rule_columns();
const ColumnList<EventReconciliationDecisionRow>& event_reconciliation_decision_columns();
const ColumnList<EventReconciliationMemberRow>& event_reconciliation_member_columns();

// The tables' schemas, derived from the column lists above.
const TableSchema& event_reconciliation_policy_table_schema();
const TableSchema& event_reconciliation_rule_table_schema();
const TableSchema& event_reconciliation_decision_table_schema();
const TableSchema& event_reconciliation_member_table_schema();

// Policy, rule, decision and member tables, in that order.
std::vector<TableSchema> event_reconciliation_table_schemas();

// Fills the decision and member rows of a profile's reconciliation result,
// one at a time into a row the caller reuses, so that the texts keep their
// storage across rows. Members must be filled in the result's member order:
// each one's member_order counts the members of its decision filled before.
class EventReconciliationRowBuilder {
 public:
  EventReconciliationRowBuilder(const NativeIr& profile, std::uint32_t db_idx);

  void fill_decision(EventReconciliationDecisionRow& row, const EventReconciliationDecision& decision) const;
  // Throws std::logic_error for a member whose event, task or communication
  // op is out of range, or that names both or neither of the two.
  void fill_member(EventReconciliationMemberRow& row, const EventReconciliationMember& member);

 private:
  const NativeIr& profile_;
  std::uint32_t db_idx_;
  std::vector<AnchorId> anchor_of_event_;
  std::unordered_map<std::uint32_t, std::int64_t> member_counts_;
  std::unordered_map<std::uint32_t, std::int64_t> next_order_;
};

// kReconciliationDecisionIdPrefix and the index in decimal.
std::string reconciliation_decision_id(std::uint32_t index);

// Writes the profile's event-reconciliation result into the sidecar at
// `path`: the four tables are cleared whatever their db_idx and hold this
// call's rows only, with their two indexes and the view. Tables of an older
// layout are dropped and recreated first. A failure while rewriting leaves
// the tables, indexes and view as they were.
void write_event_reconciliation_tables(std::string_view path, const NativeIr& profile, std::uint32_t db_idx);

}  // namespace quillmoth
