/*
 * Writes the evidence-role policy, its rule catalogue and the per-decision rows into SQLite
 * through insert statements rendered from column lists. Each writer prepares one statement per
 * table before its loops and reuses it for every row of that table. Prepare and bind failures
 * carry the evidence-role message prefixes from the shared words table.
 */
#include "evidence_roles/evidence_role_writers.hpp"

namespace quillmoth {

const SidecarStatementWords& evidence_role_statement_words() {
  // The function-local static is built on the first call and returned by reference, so every
  // statement that keeps these words sees one object that lives for the rest of the program.
  static const SidecarStatementWords words{
      .prepare = "failed to prepare evidence-role SQL: ",
      .text_bind = "evidence-role text bind failed: ",
      .borrowed_text_bind = "evidence-role borrowed text bind failed: ",
      .integer_bind = "evidence-role integer bind failed: ",
      .real_bind = "evidence-role real bind failed: ",
      .null_bind = "evidence-role null bind failed: ",
  };
  return words;
}

namespace {

template <class Row>
SidecarStatement prepare_insert(sqlite3* db, const ColumnList<Row>& list) {
  return SidecarStatement(db, render_insert(list), evidence_role_statement_words());
}

}  // namespace

void write_evidence_role_policy(sqlite3* db, const SignalPolicy& policy) {
  SidecarStatement policy_insert = prepare_insert(db, evidence_role_policy_columns());
  // The policy table's columns are read from the metadata base of the policy, hence the cast.
  insert_row(policy_insert, evidence_role_policy_columns(), static_cast<const SignalPolicyMetadata&>(policy));
  SidecarStatement rule_insert = prepare_insert(db, evidence_role_rule_columns());
  for (const EvidenceRoleRuleRow& rule : evidence_role_rule_rows(policy)) {
    insert_row(rule_insert, evidence_role_rule_columns(), rule);
  }
}

void write_evidence_role_decisions(sqlite3* db, const EvidenceRoleRows& rows) {
  SidecarStatement decision_insert = prepare_insert(db, evidence_role_decision_columns());
  SidecarStatement placement_insert = prepare_insert(db, evidence_role_placement_columns());
  SidecarStatement issue_insert = prepare_insert(db, evidence_role_issue_columns());
  // The counter spans all decisions, so issue numbers run over the whole bundle: decisions with 2
  // and 1 issues number them 0, 1 and 2.
  std::uint64_t issue_number = 0;
  for (const EvidenceRoleDecision& decision : rows.decisions) {
    // Each decision row goes in before its placements and issues; the refs carry the bundle plus
    // an index into the decision's placements or issues, from 0 up to its count.
    insert_row(decision_insert, evidence_role_decision_columns(), EvidenceRoleDecisionRef{&rows, &decision});
    for (std::uint32_t p = 0; p < decision.placement_count; ++p) {
      insert_row(placement_insert, evidence_role_placement_columns(), EvidenceRolePlacementRef{&rows, &decision, p});
    }
    for (std::uint32_t i = 0; i < decision.issue_count; ++i) {
      insert_row(issue_insert, evidence_role_issue_columns(), EvidenceRoleIssueRef{&rows, &decision, i, issue_number++});
    }
  }
}

}  // namespace quillmoth
