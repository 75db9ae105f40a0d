/*
 * Prints a profile's event-reconciliation results as text: either through the writers' column
 * lists, so the printed cells match the table rows, or in a layout of its own with a count per
 * status.
 */
#include "tools/dump_reconcile.hpp"

#include <array>
#include <cstddef>

#include "rules/event_reconciliation.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace quillmoth::tools {

namespace {

// An invalid id prints as '-', so the column keeps a cell.
template <class Tag>
void print_id(std::ostream& out, Id<Tag> id) {
  if (id.valid()) {
    out << id.value;
  } else {
    out << '-';
  }
}

template <class Row>
void print_header(std::ostream& out, const ColumnList<Row>& list) {
  out << column_header_text(list) << '\n';
}

template <class Row>
void print_row(std::ostream& out, const ColumnList<Row>& list, const Row& row) {
  out << row_cells_text(list, row) << '\n';
}

}  // namespace

void print_reconciliation_rows(std::ostream& out, const NativeIr& profile) {
  const EventReconciliationResult& result = profile.event_reconciliation;
  const EventReconciliationPolicyRecord& policy = result.policy;
  // Headers are printed even when there is no policy, so the output always has the same table
  // sections.
  print_header(out, event_reconciliation_policy_columns());
  if (!policy.policy_id.empty()) print_row(out, event_reconciliation_policy_columns(), policy);
  print_header(out, event_reconciliation_rule_columns());
  if (!policy.policy_id.empty()) {
    for (const EventReconciliationRule& rule : policy.rules) {
      print_row(out, event_reconciliation_rule_columns(), EventReconciliationRuleRow{&policy, &rule});
    }
  }
  EventReconciliationRowBuilder builder(profile, 0);
  print_header(out, event_reconciliation_decision_columns());
  // One row object is filled again for each decision before it is printed.
  EventReconciliationDecisionRow decision_row;
  for (const EventReconciliationDecision& decision : result.decisions) {
    builder.fill_decision(decision_row, decision);
    print_row(out, event_reconciliation_decision_columns(), decision_row);
  }
  print_header(out, event_reconciliation_member_columns());
  EventReconciliationMemberRow member_row;
  for (const EventReconciliationMember& member : result.members) {
    builder.fill_member(member_row, member);
    print_row(out, event_reconciliation_member_columns(), member_row);
  }
}

void print_reconciliation(std::ostream& out, const EventReconciliationResult& result) {
  out << "# policy\t" << result.policy.policy_id << '\t' << result.policy.policy_version << '\t'
      << result.policy.manifest_sha256 << '\t' << result.policy.rules.size() << " rules\n";
  // Four counters; any status value of 3 or more is counted in the last slot. For example, a
  // status of 6 adds to slot 3.
  std::array<std::size_t, 4> per_status{};
  for (const EventReconciliationDecision& decision : result.decisions) {
    const auto status = static_cast<std::size_t>(decision.status);
    ++per_status[status < per_status.size() ? status : per_status.size() - 1];
  }
  out << "# statuses";
  for (std::size_t status = 0; status < per_status.size(); ++status) {
    // Each slot is printed with the name of the status that has its index, including slots with a
    // count of zero.
    out << '\t' << reconciliation_status_text(static_cast<ReconciliationStatus>(status)) << '=' << per_status[status];
  }
  out << '\n';
  out << "# decisions\tdecision\trule_id\tstatus\treason_code\tcontained_fraction\tcanonical_event_id\t"
         "canonical_start_ns\tcanonical_end_ns\n";
  for (const EventReconciliationDecision& d : result.decisions) {
    out << d.decision_index << '\t' << result.rule_id_of(d) << '\t' << reconciliation_status_text(d.status) << '\t'
        << reconciliation_reason_text(d.reason_code) << '\t' << d.contained_fraction << '\t';
    print_id(out, d.canonical_event_id);
    out << '\t' << d.canonical_start_ns << '\t' << d.canonical_end_ns << '\n';
  }
  out << "# members\tdecision\tmember\tevent_id\trole\tcontributes_timing\tcontributes_symbol\tcontributes_cost\n";
  for (const EventReconciliationMember& m : result.members) {
    out << m.decision_index << '\t';
    // A member with a valid task id prints as task-ID; any other member prints as comm- followed
    // by its communication operation id, or '-' when that id is invalid.
    if (m.task_id.valid()) {
      out << "task-" << m.task_id.value;
    } else {
      out << "comm-";
      print_id(out, m.communication_op_id);
    }
    out << '\t';
    print_id(out, m.event_id);
    out << '\t' << reconciliation_member_role_text(m.member_role) << '\t' << m.contributes_timing << '\t'
        << m.contributes_symbol << '\t' << m.contributes_cost << '\n';
  }
}

}  // namespace quillmoth::tools
