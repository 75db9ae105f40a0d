#pragma once

#include <cstdint>
#include <vector>

#include "grammar/protected_sequence.hpp"
#include "model/ids.hpp"
#include "grammar/grammar_input.hpp"

namespace quillmoth {

// A protected interval that covers exactly one complete, structurally exact
// graph replay: the grammar collapses it into one semantic node.
struct ExactReplayInterval {
  ProtectedIntervalId protected_interval_id;
  ReplayUnitId replay_unit_id;
  GraphTemplateId graph_template_id;
  std::uint64_t first_pos = 0;
  std::uint64_t last_pos = 0;
};

// The mapped intervals (sorted) that are exact replays, in list order.
// Intervals of another kind, not bounded by one exact unit's anchors, or
// holding an anchor of anything but that unit stay plain protected intervals.
// Throws std::invalid_argument when a unit's composition evidence is dangling
// or not exact, and when two accepted intervals overlap.
std::vector<ExactReplayInterval> check_exact_replay_intervals(const GrammarInput& profile,
                                                              const ProtectedSequence& sequence,
                                                              const std::vector<MappedProtectedInterval>& intervals);

}  // namespace quillmoth
