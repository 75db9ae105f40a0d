#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/native_ir.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth::testing {

// A profile of graph launches written as letters, for the composition steps.
// In `graphs` an upper-case letter names the captured graph a launch ran (one
// captured instance per device and letter), the lower-case letter a launch of
// that graph whose capture was not identified, and '!' a launch without a
// record task. A launch's record connection id is 1000 plus its graph's
// letter code. In `bodies` a letter names the launch body's template (shared
// across devices), '-' a launch without a body. Correlation ids count from
// 500 in launch order.
struct CompositionProfile {
  NativeIr profile;
  SourceRefId source;
  std::map<std::pair<std::uint32_t, char>, CapturedGraphInstanceId> instances;
  std::map<char, ReplayBodyTemplateId> body_templates;
  std::map<std::pair<std::uint32_t, std::int64_t>, StreamId> streams;

  CompositionProfile() { source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "TASK",
  }); }

  StreamId stream(std::uint32_t device, std::int64_t number) {
    const auto [it, inserted] = streams.try_emplace({device, number});
    if (inserted) it->second = profile.streams.append(source, device, number);
    return it->second;
  }

  ReplayBodyTemplateId body_template(char body) {
    const auto [it, inserted] = body_templates.try_emplace(body);
    if (inserted) {
      it->second = profile.replay_body_templates.append({
          .source_ref_id = source,
          .body_sequence_hash = signature_hash(std::string(1, body)),
          .label = profile.symbols.intern(std::string(1, body)),
          .compute_member_count = 1u,
          .lane_count = 1u,
          .lane_basis = LaneBasis::captured_stream_set,
      });
    }
    return it->second;
  }

  CapturedGraphInstanceId instance(std::uint32_t device, char graph) {
    const auto [it, inserted] = instances.try_emplace({device, graph});
    if (inserted) {
      it->second = profile.captured_graph_instances.append({
          .source_ref_id = source,
          .source_row_id = 1,
          .device_id = device,
          .model_id = std::int64_t{graph},
          .captured_stream_count = 1u,
      });
    }
    return it->second;
  }

  // One launch per letter, `spacing` ns apart from `start`, each lasting
  // `duration` ns; the graph runs on stream 10 of the device.
  std::vector<GraphLaunchOccurrenceId> launches(std::uint32_t device, std::string_view graphs,
                                                std::string_view bodies, std::int64_t start,
                                                std::int64_t spacing = 1000, std::int64_t duration = 500) {
    std::vector<GraphLaunchOccurrenceId> ids;
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      ids.push_back(launch(device, graphs[i], i < bodies.size() ? bodies[i] : '-',
                           start + static_cast<std::int64_t>(i) * spacing, duration));
    }
    return ids;
  }

  GraphLaunchOccurrenceId launch(std::uint32_t device, char graph, char body, std::int64_t start,
                                 std::int64_t duration) {
    const auto number = static_cast<std::int64_t>(profile.graph_launch_occurrences.size());
    const bool recorded = graph != '!';
    const bool identified = graph >= 'A' && graph <= 'Z';
    const char letter = identified ? graph : static_cast<char>(graph - 'a' + 'A');
    const CapturedGraphInstanceId captured = identified ? instance(device, graph) : CapturedGraphInstanceId();
    const GraphLaunchOccurrenceId id = profile.graph_launch_occurrences.append({
        .source_ref_id = source,
        .device_id = device,
        .correlation_id = 500 + number,
        .record_connection_id = recorded ? 1000 + letter : std::int64_t{-1},
        .launch_stream_id = stream(device, 2),
        .capture_stream_id = recorded ? stream(device, 10) : StreamId(),
        .captured_graph_instance_id = captured,
        .start_ns = start,
        .end_ns = start + duration,
    });
    if (body != '-') {
      profile.graph_launch_bodies.append({
          .graph_launch_occurrence_id = id,
          .replay_body_template_id = body_template(body),
          .compute_member_count = 1u,
          .lane_count = 1u,
      });
    }
    return id;
  }

  // A host launch batch holding the launches in the given order.
  void activity(const std::vector<GraphLaunchOccurrenceId>& launches, bool unterminated = false) {
    const auto count = static_cast<std::uint32_t>(launches.size());
    const GraphLaunchActivityId activity = profile.graph_launch_activities.append({
        .source_ref_id = source,
        .global_tid = 7,
        .first_execute_rowid = 1,
        .last_execute_rowid = std::int64_t{count},
        .synchronize_rowid = unterminated ? std::int64_t{-1} : 99,
        .end_ns = 1,
        .execute_count = count,
        .member_count = count,
        .unterminated = unterminated,
    });
    for (std::uint32_t i = 0; i < count; ++i) profile.graph_launch_activity_members.append(activity, launches[i], i);
  }
};

// The candidates with their slots and regions, a line each: the candidate's
// policies and counts ("segment = leading + pattern x repeats + trailing"),
// a slot's role and body letter, a region's launches, the slots its members
// fill, its observed and expected counts and its status.
inline std::string describe_compositions(const NativeIr& p) {
  std::ostringstream out;
  for (const ReplayCompositionCandidateRow& c : p.replay_composition_candidates) {
    out << "candidate " << c.id.value << " device " << c.device_id << ": "
        << composition_identity_policy_name(c.identity_policy) << ' ' << composition_order_policy_name(c.order_policy)
        << ' ' << composition_shape_policy_name(c.shape_policy) << ' '
        << composition_boundary_policy_name(c.boundary_policy) << ", " << c.segment_launch_count << " = "
        << c.leading_launch_count << " + " << c.pattern_length << " x " << c.full_repeat_count << " + "
        << c.trailing_launch_count << '\n';
    for (const ReplayCompositionSlotRow& slot : p.replay_composition_slots) {
      if (slot.candidate_id != c.id) continue;
      out << "  slot " << slot.slot_index << ' ' << slot_role_text(slot.slot_role) << ' '
          << (slot.replay_body_template_id.valid()
                  ? p.symbols.at(p.replay_body_templates.at(slot.replay_body_template_id).label)
                  : std::string("-"))
          << '\n';
    }
    for (const ReplayCompositionRegionRow& region : p.replay_composition_regions) {
      if (region.candidate_id != c.id) continue;
      std::string launches;
      std::string slots;
      for (const ReplayCompositionRegionMemberRow& member : p.replay_composition_region_members) {
        if (member.region_id != region.id) continue;
        launches += ' ' + std::to_string(member.graph_launch_occurrence_id.value);
        slots += ' ' + (member.slot_index < 0 ? std::string("-") : std::to_string(member.slot_index));
      }
      out << "  region " << region.region_order << ": launches" << launches << ", slots" << slots << ", "
          << region.observed_launch_count << '/' << region.expected_launch_count << ' '
          << replay_composition_status_name(region.status) << '\n';
    }
  }
  return out.str();
}

}  // namespace quillmoth::testing
