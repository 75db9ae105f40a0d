#pragma once

#include <string>

#include "rules_config/rule_policy_set.hpp"

namespace quillmoth::tools {

// The rule set the program gives an input without rule options: its anchor
// switches and the default policies found beside the program at
// `program_path`. `host_launch_order` is --structural-order host-launch.
RulePolicySet default_rule_set(const std::string& program_path, bool host_launch_order);

}  // namespace quillmoth::tools
