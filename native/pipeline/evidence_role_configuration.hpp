#pragma once

#include <string_view>

#include "evidence_roles/evidence_role_config.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// The run's rule set as the evidence roles take it: the default
// classification ruleset loaded when none is, and the pending overrides
// applied and cleared. The head switches and the other two policies pass
// unchanged. Loader and override faults propagate.
EvidenceRoleConfig build_evidence_role_config(RulePolicySet rules);

// The configuration as a rule set again, for the stages that read one.
RulePolicySet rule_policy_set_of(EvidenceRoleConfig config);

// An empty `expected` accepts any built value; otherwise the two must be
// equal, or std::invalid_argument "<key> disagrees with evidence_role_config".
void check_evidence_role_config_value(std::string_view key, std::string_view expected, std::string_view built);

}  // namespace quillmoth
