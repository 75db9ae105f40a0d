#pragma once

#include <ostream>

#include "model/native_ir.hpp"
#include "rules/structural_symbol_manifest.hpp"

namespace quillmoth::tools {

// Prints the structural-symbol decision of every task, then of every
// communication operation, under the manifest: one tab-separated line each,
// beginning with "task-N" or "comm-N", then the structural symbol, the
// observed source, the rule id, the candidate rule ids ("-" when none) and
// the outcome. Resolution interns new structural symbols into the profile.
void print_structural_symbols(std::ostream& out, NativeIr& profile, const StructuralSymbolManifest& manifest);

}  // namespace quillmoth::tools
