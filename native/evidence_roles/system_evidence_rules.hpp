#pragma once

#include <array>
#include <string_view>

#include "evidence_roles/evidence_role_rows.hpp"

namespace quillmoth {

// One rule the decision cascade applies outside the policy, as the rule
// catalogue lists it and as it sets a decision's fields.
struct SystemEvidenceRule {
  EvidenceRule rule;
  std::string_view rule_id;
  std::string_view rule_class;
  EvidenceRole role;
  std::string_view required_fields;
  std::string_view structural_participation;
  EvidenceSupport support_state;
  EvidenceReason reason_code;
  std::string_view note;
};

// The seven system rules in catalogue order.
const std::array<SystemEvidenceRule, 7>& system_evidence_rules();

// The system rule of a decision's rule code; nullptr for the classification.
const SystemEvidenceRule* find_system_evidence_rule(EvidenceRule rule);

}  // namespace quillmoth
