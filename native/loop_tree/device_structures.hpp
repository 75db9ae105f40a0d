#pragma once

#include <cstdint>
#include <vector>

#include "loop_tree/grammar_recovery.hpp"
#include "model/native_ir.hpp"
#include "rules_config/analysis_options.hpp"
#include "structure/occurrence_graph.hpp"
#include "structure/structural_projection.hpp"

namespace quillmoth {

// One device's repeated structure: its projected tokens, the graph over
// them and its grammar summary.
struct DeviceStructureResult {
  std::uint32_t device_id = 0;
  std::vector<StructuralProjectionToken> tokens;
  StructuralOccurrenceGraph graph;
  GrammarRecoveryStats stats;
};

// The structure of every device of the profile, in ascending device id. With
// several devices each is recovered on a private profile holding only its
// own tokens and protected intervals, so no grammar sees another device's
// work. Writes "timing loop_tree_tokens_ms", "loop_tree_device_count" and
// per device "loop_tree_structural_projection_ms_device" to
// options.diagnostics under options.timings. Throws std::invalid_argument for a token whose anchor is
// missing or on another device, a device without tokens, and a protected
// interval that is inverted, out of range or spans devices.
std::vector<DeviceStructureResult> recover_device_structures(const NativeIr& profile, const AnalysisOptions& options);

}  // namespace quillmoth
