#pragma once

#include <ostream>

#include "anchors/anchor_windows.hpp"
#include "evidence_roles/evidence_role_config.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::tools {

// Prints the evidence-role rows of the profile (database index 0) with the
// auxiliary evidence of `windows`: the policy and rule rows, then per
// decision its row, its placements and its issues, then the replay-unit
// anchors and the protected intervals. Each table starts with the header line
// of its column list.
void print_evidence_roles(std::ostream& out, const NativeIr& profile, const EvidenceRoleConfig& config,
                          const AnchorWindows& windows);

}  // namespace quillmoth::tools
