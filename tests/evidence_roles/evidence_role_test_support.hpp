/*
 * Shared evidence-role test helpers: a stage config matching the per-input run, and SeenDecision,
 * a flat and comparable view of one decision read from EvidenceRoleRows. seen_decision pulls the
 * decision's role, rule, support state and reason, then formats its placements and issues as
 * strings, so that tests can compare whole decisions with EXPECT_EQ.
 */
#pragma once

#include <string>
#include <vector>

#include "anchors/anchor_test_support.hpp"
#include "evidence_roles/evidence_role_rows.hpp"

namespace quillmoth::testing {

// The config of the per-input run: communication anchors, protected replay
// by default and the auxiliary filter on, under the shipped policy (read
// once per test program).
inline EvidenceRoleConfig run_evidence_config() {
  EvidenceRoleConfig config;
  config.communication_anchors = true;
  config.protected_replay_default = true;
  config.auxiliary_filter = true;
  // The static is loaded on the first call, and each config gets its own copy.
  static const SignalPolicy policy = run_rule_set().signal_policy;
  config.policy = policy;
  return config;
}

// One decision as its tables show it: words, placements as
// "kind:id[@owner]:reason" and issues as "code:support:related".
struct SeenDecision {
  std::string final_role;
  std::string rule_id;
  std::string support_state;
  std::string reason_code;
  std::vector<std::string> placements;
  std::vector<std::string> issues;
  // The defaulted comparison checks all six fields, including the order of placements and issues.
  friend bool operator==(const SeenDecision&, const SeenDecision&) = default;
};

// Found by gtest when a SeenDecision comparison fails: one line for the words, then one line per
// placement and per issue.
inline void PrintTo(const SeenDecision& seen, std::ostream* out) {
  *out << seen.final_role << " | " << seen.rule_id << " | " << seen.support_state << " | " << seen.reason_code;
  for (const std::string& p : seen.placements) *out << "\n  placement " << p;
  for (const std::string& i : seen.issues) *out << "\n  issue " << i;
}

inline SeenDecision seen_decision(const EvidenceRoleRows& rows, std::uint32_t event) {
  // at() throws for an event index that has no decision.
  const EvidenceRoleDecision& d = rows.decisions.at(event);
  SeenDecision seen{std::string(evidence_role_text(d.final_role)), std::string(decision_rule_id(rows, d)),
                    std::string(decision_support_state(rows, d)), std::string(decision_reason_code(rows, d)), {}, {}};
  for (const EvidenceRolePlacement& p : decision_placements(rows, d)) {
    std::string text = std::string(evidence_placement_kind_text(p.kind)) + ":" + placement_id_text(rows, p);
    const std::string owner = placement_owner_text(rows, p);
    // The "@owner" part is added only when the owner text is non-empty, giving either
    // "kind:id:reason" or "kind:id@owner:reason".
    if (!owner.empty()) text += "@" + owner;
    seen.placements.push_back(text + ":" + std::string(placement_reason_text(p)));
  }
  for (const EvidenceRoleIssue& i : decision_issues(rows, d)) {
    seen.issues.push_back(std::string(evidence_issue_code_text(i.code)) + ":" +
                          std::string(issue_support_state(rows, d, i)) + ":" + issue_related_ids(rows, d, i));
  }
  return seen;
}

}  // namespace quillmoth::testing
