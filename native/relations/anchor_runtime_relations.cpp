#include "relations/anchor_runtime_relations.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "anchors/row_text_ids.hpp"

namespace quillmoth {

namespace {

bool supported(std::string_view support_state) {
  return support_state == "supported_exact" || support_state == "supported_deterministic";
}

}  // namespace

void build_anchor_runtime_relations(const NativeIr& profile, RuntimeDeviceRows& rows) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> relations_by_device_work;
  relations_by_device_work.reserve(rows.relations.size());
  for (std::size_t i = 0; i < rows.relations.size(); ++i) {
    const RuntimeDeviceRelationRow& relation = rows.relations[i];
    if (!relation.device_work_id.empty()) relations_by_device_work[relation.device_work_id].push_back(i);
  }
  std::vector<GraphLaunchOccurrenceId> launch_by_member(profile.replay_unit_launch_members.size());
  for (const ReplayUnitLaunchMemberRow& member : profile.replay_unit_launch_members) {
    launch_by_member[member.id.value] = member.graph_launch_occurrence_id;
  }

  // A relation has one device work, and an anchor's two endpoints name
  // different device work, so no relation is reached twice from one anchor.
  for (const AnchorRow& anchor : profile.anchors) {
    const std::string anchor_id = format_anchor_id(anchor.anchor_id);
    auto follow = [&](const std::string& device_work_id, std::string_view endpoint_kind) {
      const auto found = relations_by_device_work.find(device_work_id);
      if (found == relations_by_device_work.end()) return;
      for (const std::size_t i : found->second) {
        const RuntimeDeviceRelationRow& relation = rows.relations[i];
        rows.anchor_runtime_relations.push_back({anchor_id, relation.relation_id, relation.runtime_call_id,
                                                 relation.device_work_id, std::string(endpoint_kind)});
      }
    };
    if (anchor.trace_event_id.valid()) follow(format_device_work_event_id(anchor.trace_event_id.value), "event");
    const ReplayUnitLaunchMemberId member = anchor.replay_member_id;
    if (member.valid() && member.value < launch_by_member.size() && launch_by_member[member.value].valid()) {
      follow(format_device_work_graph_launch_id(launch_by_member[member.value].value), "graph_launch");
    }
  }
}

void build_anchor_host_intervals(const NativeIr& profile, std::int32_t db_idx, RuntimeDeviceRows& rows) {
  // The distinct supported launch calls of each anchor, by anchor number.
  std::vector<std::vector<const SidecarRuntimeCallRow*>> supported_calls(profile.anchors.size());
  std::unordered_map<std::string_view, std::uint32_t> anchor_number;
  anchor_number.reserve(profile.anchors.size());
  std::vector<std::string> anchor_ids;
  anchor_ids.reserve(profile.anchors.size());
  for (const AnchorRow& anchor : profile.anchors) anchor_ids.push_back(format_anchor_id(anchor.anchor_id));
  for (std::uint32_t i = 0; i < anchor_ids.size(); ++i) anchor_number.emplace(anchor_ids[i], i);
  for (const AnchorRuntimeRelationRow& reached : rows.anchor_runtime_relations) {
    const RuntimeDeviceRelationRow& relation = relation_by_id(rows, reached.relation_id);
    if (!supported(relation.support_state) || reached.runtime_call_id.empty()) continue;
    const SidecarRuntimeCallRow* call = &runtime_call_by_id(rows, reached.runtime_call_id);
    std::vector<const SidecarRuntimeCallRow*>& calls = supported_calls[anchor_number.at(reached.anchor_id)];
    if (std::find(calls.begin(), calls.end(), call) == calls.end()) calls.push_back(call);
  }

  std::map<std::uint32_t, std::vector<std::uint32_t>> anchors_by_device;
  for (const AnchorRow& anchor : profile.anchors) anchors_by_device[anchor.device_id].push_back(anchor.anchor_id.value);

  for (const auto& [device_id, anchors] : anchors_by_device) {
    for (std::size_t i = 1; i < anchors.size(); ++i) {
      const std::uint32_t left = anchors[i - 1];
      const std::uint32_t right = anchors[i];
      const auto& left_calls = supported_calls[left];
      const auto& right_calls = supported_calls[right];
      const SidecarRuntimeCallRow* left_call = left_calls.size() == 1 ? left_calls.front() : nullptr;
      const SidecarRuntimeCallRow* right_call = right_calls.size() == 1 ? right_calls.front() : nullptr;

      AnchorHostIntervalRow row;
      row.interval_id = "anchor-host-interval-" + anchor_ids[left] + "-" + anchor_ids[right];
      row.db_idx = db_idx;
      row.device_id = device_id;
      row.left_anchor_id = anchor_ids[left];
      row.right_anchor_id = anchor_ids[right];
      row.left_endpoint_count = static_cast<std::uint32_t>(left_calls.size());
      row.right_endpoint_count = static_cast<std::uint32_t>(right_calls.size());
      if (left_call != nullptr) {
        row.left_runtime_call_id = left_call->runtime_call_id;
        row.provider = left_call->provider;
        row.clock_domain = left_call->clock_domain;
        row.host_start_ns = std::to_string(left_call->end_ns);
      }
      if (right_call != nullptr) {
        row.right_runtime_call_id = right_call->runtime_call_id;
        row.host_end_ns = std::to_string(right_call->start_ns);
      }
      const bool both = left_call != nullptr && right_call != nullptr;
      if (both && left_call->process_id == right_call->process_id && !left_call->thread_id.empty() &&
          left_call->thread_id == right_call->thread_id) {
        row.scope_policy = "same_thread";
        row.process_id = left_call->process_id;
        row.thread_id = left_call->thread_id;
      } else if (both && !left_call->process_id.empty() && left_call->process_id == right_call->process_id) {
        row.scope_policy = "same_process";
        row.process_id = left_call->process_id;
      } else {
        row.scope_policy = "provider_clock_domain";
      }
      if (left_calls.empty() || right_calls.empty()) {
        row.support_state = "missing_endpoint";
      } else if (!both) {
        row.support_state = "ambiguous_endpoint";
      } else if (left_call->provider != right_call->provider || left_call->clock_domain != right_call->clock_domain) {
        row.support_state = "incompatible_host_domain";
      } else if (right_call->start_ns < left_call->end_ns) {
        row.support_state = "nonmonotonic_host_order";
      } else {
        row.support_state = "supported_ordered";
      }
      rows.anchor_host_intervals.push_back(std::move(row));
    }
  }
}

}  // namespace quillmoth
