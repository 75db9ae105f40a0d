/*
 * Splits a profile's structural work by device and runs grammar recovery once per device.
 * recover_device_structures builds attributed projection streams. For each stream it runs the
 * grammar either on the whole profile, when the profile's tokens belong to a single device, or on
 * a per-device stream from build_device_token_stream. That stream renumbers the device's tokens
 * densely and remaps protected intervals onto the new ids. Stopwatch timings are written to
 * diagnostics when timings are enabled.
 */
#include "loop_tree/device_structures.hpp"

#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/timing.hpp"

namespace quillmoth {

namespace {

// Marks a source token that has no slot in the device stream.
constexpr std::uint32_t kNotOnDevice = std::numeric_limits<std::uint32_t>::max();

// One device's token stream as its grammar sees it: the device's tokens,
// renumbered from 0 in table order, and its protected intervals mapped onto
// them. The grammar reads every other table (symbols, anchors, graph
// templates, replay compositions and units) from the whole profile, whose ids
// the tokens and anchors hold.
struct DeviceTokenStream {
  TokenTable tokens;
  TypedTable<ProtectedIntervalId, ProtectedIntervalRow> protected_intervals;
};

// Every token of the profile is validated, not just those on `device`, before any filtering.
DeviceTokenStream build_device_token_stream(const NativeIr& profile, std::uint32_t device) {
  DeviceTokenStream own;

  // Source token id -> device token id, or kNotOnDevice.
  const std::size_t token_count = profile.tokens.size();
  // Both tables are indexed by source token id. device_of_token records each token's device, and
  // device_token records its new index or kNotOnDevice.
  std::vector<std::uint32_t> device_of_token(token_count);
  std::vector<std::uint32_t> device_token(token_count, kNotOnDevice);
  for (const TokenRow& token : profile.tokens) {
    if (!token.anchor_id.valid() || token.anchor_id.value >= profile.anchors.size()) {
      throw std::invalid_argument("TokenRow anchor_id is out of range");
    }
    const AnchorRow& anchor = profile.anchors.at(token.anchor_id);
    if (anchor.device_id != token.device_id) {
      throw std::invalid_argument("TokenRow device_id disagrees with its AnchorRow device_id");
    }
    device_of_token[token.token_id.value] = token.device_id;
    if (anchor.device_id != device) continue;
    // n is the next dense index and also becomes sequence_index. For example, with source tokens 0
    // (device 0), 1 (device 1) and 2 (device 1), device 1 maps 1→0 and 2→1.
    const auto n = static_cast<std::uint32_t>(own.tokens.size());
    device_token[token.token_id.value] = n;
    own.tokens.append({
        .anchor_id = token.anchor_id,
        .symbol = token.symbol,
        .device_id = device,
        .sequence_index = n,
        .start_ns = token.start_ns,
        .end_ns = token.end_ns,
    });
  }
  // A device without tokens is an error rather than an empty result.
  if (own.tokens.empty()) {
    throw std::invalid_argument("device " + std::to_string(device) + " has no structural tokens to project");
  }

  for (const ProtectedIntervalRow& interval : profile.protected_intervals) {
    const std::uint32_t first = interval.first_token_id.value;
    const std::uint32_t last = interval.last_token_id.value;
    // The inverted, out-of-range and endpoint-device checks run on every interval, including other
    // devices' intervals. The interior check only runs for this device.
    if (last < first) throw std::invalid_argument("protected interval has an inverted token span");
    if (last >= token_count) throw std::invalid_argument("protected interval references an out-of-range token");
    const char* const spans_devices =
        "protected interval spans devices; cross-device replay units are unsupported in the structural projection";
    if (device_of_token[first] != device_of_token[last]) throw std::invalid_argument(spans_devices);
    if (device_of_token[first] != device) continue;
    // The endpoints already agree, so only the tokens strictly between them are checked. One token
    // elsewhere in the span rejects the profile.
    for (std::uint32_t t = first + 1; t < last; ++t) {
      if (device_of_token[t] != device) throw std::invalid_argument(spans_devices);
    }
    if (device_token[first] == kNotOnDevice || device_token[last] == kNotOnDevice) {
      throw std::invalid_argument("protected interval token span is not present in its device projection");
    }
  // Only token ids are remapped. Anchor and evidence ids stay in profile numbering, which the
  // grammar reads from the whole profile. With the example above, source interval 1..2 becomes
  // 0..1.
  own.protected_intervals.append({
        .kind = interval.kind,
        .boundary_policy = interval.boundary_policy,
        .first_token_id = TokenId{device_token[first]},
        .last_token_id = TokenId{device_token[last]},
        .first_anchor_id = interval.first_anchor_id,
        .last_anchor_id = interval.last_anchor_id,
        .evidence_source_ref_id = interval.evidence_source_ref_id,
    });
  }
  return own;
}

}  // namespace

// Tokens with a missing anchor are skipped here instead of throwing. The set makes the result
// unique and ascending.
std::vector<std::uint32_t> structural_token_devices(const NativeIr& profile) {
  std::set<std::uint32_t> devices;
  for (const TokenRow& token : profile.tokens) {
    if (!token.anchor_id.valid() || token.anchor_id.value >= profile.anchors.size()) continue;
    devices.insert(profile.anchors.at(token.anchor_id).device_id);
  }
  return {devices.begin(), devices.end()};
}

std::vector<DeviceStructureResult> recover_device_structures(const NativeIr& profile, const AnalysisOptions& options,
                                                             std::optional<std::uint32_t> only_device) {
  // A profile of one device runs its grammar on the profile's own tokens.
  const bool single_device = structural_token_devices(profile).size() == 1;
  // This stopwatch times only the projection stream building.
  const Stopwatch projection_watch;
  StructuralProjectionStreams streams = build_attributed_projection_streams(profile, options.rules, only_device);
  if (options.timings) {
    options.diagnostics->timing(TimingKey::loop_tree_tokens_ms, projection_watch.elapsed_ms());
    options.diagnostics->timing_count(TimingKey::loop_tree_device_count, streams.size());
  }

  std::vector<DeviceStructureResult> results;
  results.reserve(streams.size());
  // Each stream is consumed: its tokens are moved into the result entry.
  for (StructuralProjectionStream& stream : streams) {
    const Stopwatch device_watch;
    DeviceStructureResult entry;
    entry.device_id = stream.device_id;
    entry.stats.device_id = static_cast<std::int32_t>(stream.device_id);
    entry.tokens = std::move(stream.tokens);
    if (single_device) {
      // In the single-device path the grammar reads the profile directly, with no renumbering or
      // interval remapping.
      entry.graph = recover_grammar_recursive(profile, options, entry.tokens, &entry.stats);
    } else {
      // The device view is built inside the timed region, so the per-device timing includes it.
      const DeviceTokenStream device_stream = build_device_token_stream(profile, stream.device_id);
      const GrammarInput input(profile, device_stream.tokens, device_stream.protected_intervals);
      entry.graph = recover_grammar_recursive(input, options, entry.tokens, &entry.stats);
    }
    if (options.timings) {
      options.diagnostics->device_timing(TimingKey::loop_tree_structural_projection_ms_device, entry.device_id,
                                         device_watch.elapsed_ms());
    }
    results.push_back(std::move(entry));
  }
  return results;
}

}  // namespace quillmoth
