#pragma once

#include <ostream>

#include "model/native_ir.hpp"
#include "rules/signal_policy.hpp"

namespace quillmoth::tools {

// Prints the classification of every task under the policy, one
// tab-separated line per task in id order: task id, deciding rule id, role,
// support state and reason code, after a "# classification" header line.
void print_task_classifications(std::ostream& out, const NativeIr& profile, const SignalPolicy& policy);

}  // namespace quillmoth::tools
