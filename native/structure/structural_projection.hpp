#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anchors/cost_attribution.hpp"
#include "model/ids.hpp"
#include "model/native_ir.hpp"
#include "model/profile_rows.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// The structural role of an anchor. Values above 6 may be held (the
// projection gives 7 to anchors of an unknown code); they name no role.
enum class AnchorKind : std::uint32_t {
  exec = 0,
  graph_h = 1,
  graph_l = 2,
  graph_t = 3,
  graph_template = 4,
  graph_launch_activity = 5,
  collective = 6,
  unknown = 7,
};

// "exec", "graph_h", ...; "unknown" for values above 6.
std::string_view anchor_kind_name(AnchorKind kind);

// The structural kind of an anchor row's kind code (1 to 7); 7 for any
// other code.
AnchorKind anchor_kind_of_code(FlatAnchorKind code);

// One token of a structural stream with its cost on its device's timeline.
// The gap figures describe the device time between the end of everything
// before the token and its start. The two texts view storage that outlives
// the token (the profile's symbol table, the static kind names), so a token
// stream of millions of kernels copies no name.
struct StructuralProjectionToken {
  std::uint32_t sequence_index = 0;
  std::uint32_t device_id = 0;
  SymbolId symbol;
  std::string_view symbol_text;
  std::string_view anchor_kind_text;
  AnchorKind anchor_kind = AnchorKind::exec;
  AnchorId anchor_id;
  std::string extra_text;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;
  bool cost_measured = false;
  double self_us = 0;         // time this token owns its device's timeline
  double aux_compute_us = 0;  // compute in the gap before the token
  double aux_comm_us = 0;     // communication in that gap
  double idle_us = 0;         // the rest of the gap
  double aux_events = 0;      // events counted in the gap
  double aux_us = 0;          // their clipped time
};

struct StructuralProjectionStream {
  std::uint32_t device_id = 0;
  std::vector<StructuralProjectionToken> tokens;
};

// One stream per device, ascending by device id.
using StructuralProjectionStreams = std::vector<StructuralProjectionStream>;

// One token per TokenRow, in table order, with its costs measured. Events
// that belong to an anchor never count as gap work; with a mask, only the
// events it marks do. Throws std::invalid_argument on an out-of-range anchor,
// task or communication link and on a token that ends before it starts.
// With `only_device`, the tokens of other devices are checked but left out,
// and so are the other devices' events: a device's figures read only its
// own timeline.
std::vector<StructuralProjectionToken> build_structural_projection(
    const NativeIr& profile, const CostAttributionMask* mask = nullptr,
    std::optional<std::uint32_t> only_device = std::nullopt);

// The projection counting only the gap events that attribute_cost
// attributes under the rule set (the caller's copy, released before the
// projection runs). Failures of attribute_cost pass through.
std::vector<StructuralProjectionToken> build_attributed_structural_projection(const NativeIr& profile,
                                                                              RulePolicySet rules);

// The projection without a mask, grouped by device.
StructuralProjectionStreams build_projection_streams(const NativeIr& profile);

// The attributed projection, grouped by device; only that device's stream
// with `only_device`.
StructuralProjectionStreams build_attributed_projection_streams(
    const NativeIr& profile, RulePolicySet rules, std::optional<std::uint32_t> only_device = std::nullopt);

// The tokens grouped by device, each stream in projection order; the
// second form moves the tokens into their streams.
StructuralProjectionStreams group_projection_streams(const std::vector<StructuralProjectionToken>& tokens);
StructuralProjectionStreams group_projection_streams(std::vector<StructuralProjectionToken>&& tokens);

// Whether the event (with its task, or null) is a wait: its name, task type,
// operator name and operator type, lower-cased, contain "wait".
bool is_wait_event(const NativeIr& profile, const TraceEventRow& event, const TaskRow* task);

}  // namespace quillmoth
