#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ascend/launch_bodies.hpp"
#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The periodic end of a value sequence: `prefix_length` leading values, then
// `period` values repeated `repeat_count` times, then `remainder` values
// (fewer than a period) that begin the pattern again. All zero when none.
struct RepeatPeriod {
  std::uint64_t prefix_length = 0;
  std::uint64_t period = 0;
  std::uint64_t repeat_count = 0;
  std::uint64_t remainder = 0;

  bool operator==(const RepeatPeriod&) const = default;
};

// The period with the longest periodic suffix, then the most full repeats,
// then the shortest period, among the periods repeated at least
// `minimum_repeats` times (which must be 2 or more). Linear in the values.
RepeatPeriod find_repeat_period(std::span<const std::int64_t> values, std::uint64_t minimum_repeats);

// The replay body template of each launch's first body row, by launch
// occurrence id; invalid for a launch without a body.
std::vector<ReplayBodyTemplateId> first_body_template_by_launch(const NativeIr& profile);

// Looks, device by device, for launches that repeat one pattern at least
// three times: each finding becomes a ReplayCompositionCandidateRow with one
// slot per pattern position and one region per stretch (the leading launches,
// every repeat, the unfinished tail), each region with a recognition status.
// A leading stretch that is itself one head, layers, tail pass becomes a
// candidate of its own; launches without a record task become candidates of
// incomplete evidence. Launches are read in device execution order, and also
// in host submission order when the launch activities prove one that differs.
void find_replay_composition_candidates(NativeIr& profile,
                                        const LaunchesWithoutBodyCapability& launches_without_body_capability);

}  // namespace quillmoth::ascend_sqlite_detail
