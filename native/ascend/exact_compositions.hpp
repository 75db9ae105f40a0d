#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The source table of the ACLGraph replay units, exact or cut from the capture streams.
inline constexpr std::string_view kAclGraphReplayUnitSource = "ACLGRAPH_REPLAY_UNIT";

// Turns every recognised repeat of an exact composition candidate into a
// replay unit: a trace event "GraphReplayUnit ExactT<n>" over the repeat, a
// ReplayUnitRow tied to its region, and one launch member per launch.
// Patterns with the same slots (body template and role per position) share
// one GraphTemplateRow. A device whose candidates came from both launch
// orders uses only its host-submission-order ones. A recognised region that
// starts before the previous unit of its device ends (launches pipelined
// over several streams, or submitted out of device order) is given status
// unrecognized_ambiguous_launch_evidence and no unit.
//
// Returns the devices holding an exact candidate, with or without units; the
// source reference of the units ("ACLGRAPH_REPLAY_UNIT") is appended only
// when there is one. Throws std::logic_error when the candidate rows break
// their own invariants.
std::set<std::uint32_t> recognize_exact_replay_compositions(NativeIr& profile, std::string_view source_kind,
                                                            std::string_view source_path);

}  // namespace quillmoth::ascend_sqlite_detail
