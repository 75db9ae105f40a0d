#pragma once

#include <string>
#include <vector>

#include "rules/signal_policy.hpp"

namespace quillmoth {

// One RULE_ID.FIELD=VALUE text: the rule id ends at the last "." before the
// first "=", so "attn.flash.role=auxiliary" names rule "attn.flash" and the
// value may hold "=" and ".".
struct ClassificationOverride {
  std::string rule_id;
  std::string field;
  std::string value;  // as written, not trimmed
};

ClassificationOverride parse_classification_override(const std::string& text);

// Changes single fields of named rules and rebuilds the policy, whose id,
// version and digests then record the overrides. No overrides: an unchanged
// copy.
SignalPolicy apply_classification_overrides(const SignalPolicy& base,
                                            const std::vector<ClassificationOverride>& overrides);

// Joins a second ruleset's rules after the base's (equal priorities keep the
// base first) and joins the two identities; ids shared by both fail as
// duplicates.
SignalPolicy extend_signal_policy(const SignalPolicy& base, const SignalPolicy& extension);

}  // namespace quillmoth
