/*
 * Prints every evidence-role table built from the profile, each as a header line followed by one
 * line per row, and the column lists format the cells.
 */
#include "tools/dump_evidence_roles.hpp"

#include "evidence_roles/evidence_role_rows.hpp"

namespace quillmoth::tools {

namespace {

// Works for any row type whose column list column_header_text and row_cells_text accept.
template <class Row>
void print_table(std::ostream& out, const ColumnList<Row>& list, const std::vector<Row>& rows) {
  out << column_header_text(list) << '\n';
  for (const Row& row : rows) out << row_cells_text(list, row) << '\n';
}

}  // namespace

void print_evidence_roles(std::ostream& out, const NativeIr& profile, const EvidenceRoleConfig& config,
                          const AnchorWindows& windows) {
  const EvidenceRoleRows rows = build_evidence_role_rows(profile, config, 0, true, &windows);
  // The single policy is wrapped in a one-element vector so it prints through the same table
  // helper.
  print_table(out, evidence_role_policy_columns(), std::vector<SignalPolicyMetadata>{config.policy});
  print_table(out, evidence_role_rule_columns(), evidence_role_rule_rows(config.policy));

  // The reference rows point into rows, which lives until the function returns; reserving space up
  // front avoids repeated growth of each vector.
  std::vector<EvidenceRoleDecisionRef> decisions;
  std::vector<EvidenceRolePlacementRef> placements;
  std::vector<EvidenceRoleIssueRef> issues;
  decisions.reserve(rows.decisions.size());
  placements.reserve(rows.placements.size());
  issues.reserve(rows.issues.size());
  for (const EvidenceRoleDecision& decision : rows.decisions) {
    decisions.push_back({&rows, &decision});
    // Placement indexes restart at 0 for each decision.
    for (std::uint32_t p = 0; p < decision.placement_count; ++p) placements.push_back({&rows, &decision, p});
    for (std::uint32_t i = 0; i < decision.issue_count; ++i) {
      // The last field is the running count of issues, so issues are numbered across all
      // decisions. For example, a decision with 2 issues gives 0 and 1, and the next decision's
      // only issue gives 2.
      issues.push_back({&rows, &decision, i, static_cast<std::uint64_t>(issues.size())});
    }
  }
  print_table(out, evidence_role_decision_columns(), decisions);
  print_table(out, evidence_role_placement_columns(), placements);
  print_table(out, evidence_role_issue_columns(), issues);
  print_table(out, replay_unit_anchor_columns(), rows.replay_unit_anchors);
  print_table(out, protected_interval_columns(), rows.protected_intervals);
}

}  // namespace quillmoth::tools
