#pragma once

#include <cstdint>
#include <optional>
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

// The devices of the profile's structural tokens (their anchors' devices),
// ascending: the devices that recover_device_structures reports. Tokens
// whose anchor is missing are left to that stage to reject.
std::vector<std::uint32_t> structural_token_devices(const NativeIr& profile);

// The structure of every device of the profile, or of `only_device` alone,
// in ascending device id. With several devices each is recovered over a view
// of the profile holding only its own tokens and protected intervals, so no
// grammar sees another device's work. Writes "timing loop_tree_tokens_ms", "loop_tree_device_count" and
// per device "loop_tree_structural_projection_ms_device" to
// options.diagnostics under options.timings. Throws std::invalid_argument for a token whose anchor is
// missing or on another device, a device without tokens, and a protected
// interval that is inverted, out of range or spans devices.
std::vector<DeviceStructureResult> recover_device_structures(const NativeIr& profile, const AnalysisOptions& options,
                                                             std::optional<std::uint32_t> only_device = std::nullopt);

}  // namespace quillmoth
