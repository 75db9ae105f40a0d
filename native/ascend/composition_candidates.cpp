/*
 * Searches the graph launch occurrences for launch sequences that repeat, and records each finding
 * as a replay composition candidate with its slots, its regions and the launches in each region,
 * all appended to the profile. LaunchEvidence reads once, per launch, its first body template and
 * whether its body capability is missing. host_submission_launch_order rebuilds the host's order
 * from the activity members when that order is complete. find_replay_composition_candidates makes
 * one CandidateBuilder pass per usable order; each pass splits every device's launches into runs
 * with and without a record task, and looks for a periodic suffix in each run that has one. A hash
 * of a short evidence text fixes each candidate's identity.
 */
#include "ascend/composition_candidates.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/signature_hash.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

using Status = ReplayCompositionStatus;
using LaunchSpan = std::span<const GraphLaunchOccurrenceId>;

// A pattern counts only when it occurs in full at least this many times in a row at the end of a
// segment.
constexpr std::uint64_t kMinimumRepeats = 3;

// What the search reads of each launch besides its occurrence row: the
// template of its first body row, and whether its body evidence is unusable.
class LaunchEvidence {
 public:
  // Both vectors are indexed by occurrence id; ids in the without-capability set that are invalid
  // or past the last launch are ignored rather than rejected.
  LaunchEvidence(const NativeIr& profile, const LaunchesWithoutBodyCapability& without_capability)
      : profile_(profile),
        body_templates_(first_body_template_by_launch(profile)),
        without_capability_(profile.graph_launch_occurrences.size(), false) {
    // A launch naming a captured graph that does not exist fails before any row is appended.
    for (const GraphLaunchOccurrenceRow& launch : profile.graph_launch_occurrences) {
      if (launch.captured_graph_instance_id.valid()) profile.captured_graph_instances.at(launch.captured_graph_instance_id);
    }
    for (const GraphLaunchOccurrenceId launch : without_capability) {
      if (launch.valid() && launch.value < without_capability_.size()) without_capability_[launch.value] = true;
    }
  }

  // Ids are used as plain indexes into the occurrence table, so every id passed to these accessors
  // must be below the occurrence count.
  const GraphLaunchOccurrenceRow& launch(GraphLaunchOccurrenceId id) const {
    return profile_.graph_launch_occurrences[id.value];
  }
  // Invalid when the launch has no body row.
  ReplayBodyTemplateId body_template(GraphLaunchOccurrenceId id) const { return body_templates_[id.value]; }
  bool lacks_body_capability(GraphLaunchOccurrenceId id) const { return without_capability_[id.value]; }
  bool any_lacks_body_capability(LaunchSpan launches) const {
    return std::any_of(launches.begin(), launches.end(),
                       [&](GraphLaunchOccurrenceId id) { return lacks_body_capability(id); });
  }
  std::vector<ReplayBodyTemplateId> body_templates(LaunchSpan launches) const {
    std::vector<ReplayBodyTemplateId> templates;
    templates.reserve(launches.size());
    for (const GraphLaunchOccurrenceId id : launches) templates.push_back(body_template(id));
    return templates;
  }

 private:
  const NativeIr& profile_;
  std::vector<ReplayBodyTemplateId> body_templates_;
  std::vector<bool> without_capability_;
};

// The launches in the order the host submitted them, when the activities
// account for every launch exactly once and every batch they use is closed
// and complete; otherwise none.
std::optional<std::vector<GraphLaunchOccurrenceId>> host_submission_launch_order(const NativeIr& profile) {
  // The order is the member table read top to bottom. Example: 3 launches with members naming
  // launches 2, 0, 1 give the order 2, 0, 1. Members naming 0, 1, 1 pass the size check but give
  // none, because launch 2 is absent and launch 1 appears twice.
  const std::size_t launch_count = profile.graph_launch_occurrences.size();
  if (launch_count == 0 || profile.graph_launch_activity_members.empty()) return std::nullopt;
  std::vector<std::uint32_t> members_per_activity(profile.graph_launch_activities.size(), 0);
  std::vector<std::uint32_t> members_per_launch(launch_count, 0);
  std::vector<GraphLaunchOccurrenceId> order;
  order.reserve(profile.graph_launch_activity_members.size());
  for (const GraphLaunchActivityMemberRow& member : profile.graph_launch_activity_members) {
    if (!member.graph_launch_activity_id.valid() || !member.graph_launch_occurrence_id.valid()) return std::nullopt;
    // The at() calls fail on ids past the end of their tables before those ids index the counters
    // below.
    profile.graph_launch_activities.at(member.graph_launch_activity_id);
    profile.graph_launch_occurrences.at(member.graph_launch_occurrence_id);
    ++members_per_activity[member.graph_launch_activity_id.value];
    ++members_per_launch[member.graph_launch_occurrence_id.value];
    order.push_back(member.graph_launch_occurrence_id);
  }
  for (const GraphLaunchActivityRow& activity : profile.graph_launch_activities) {
    const std::uint32_t counted = members_per_activity[activity.id.value];
    // An activity that no member names plays no part. Only the batches in use must be terminated
    // and have execute and member counts equal to the members found.
    if (counted == 0) continue;
    if (activity.unterminated || activity.execute_count != counted || activity.member_count != counted) {
      return std::nullopt;
    }
  }
  if (order.size() != launch_count) return std::nullopt;
  if (std::any_of(members_per_launch.begin(), members_per_launch.end(), [](std::uint32_t n) { return n != 1; })) {
    return std::nullopt;
  }
  return order;
}

// A head, then one layer template repeated, then a tail, three distinct templates.
bool is_head_layers_tail(std::span<const ReplayBodyTemplateId> templates) {
  // Examples: A B B B C and A B C pass, the middle check being over an empty range for length 3. A
  // B A fails since head and tail match, and any invalid template fails.
  const std::size_t length = templates.size();
  if (length < 3) return false;
  const ReplayBodyTemplateId head = templates[0];
  const ReplayBodyTemplateId layer = templates[1];
  const ReplayBodyTemplateId tail = templates[length - 1];
  if (!head.valid() || !layer.valid() || !tail.valid()) return false;
  if (head == layer || tail == layer || head == tail) return false;
  return std::all_of(templates.begin() + 2, templates.end() - 1,
                     [&](ReplayBodyTemplateId t) { return t == layer; });
}

// Each value or name is one line of the evidence text that signature_hash turns into the
// candidate's evidence_hash.
void append_value_line(std::string& text, std::int64_t value) {
  text += std::to_string(value);
  text += '\n';
}

void append_name_line(std::string& text, std::string_view name) {
  text += name;
  text += '\n';
}

// The candidates of one pass over the launches in one order.
class CandidateBuilder {
 public:
  // Keeps references to the profile and the evidence, so both must outlive the builder; each run
  // appends to the profile's candidate, slot, region and member tables.
  CandidateBuilder(NativeIr& profile, const LaunchEvidence& evidence, CompositionOrderPolicy order)
      : profile_(profile), evidence_(evidence), order_(order) {}

  void run(LaunchSpan launches) {
    // std::map visits devices in ascending id, while each device keeps the order its launches had
    // in the given span.
    std::map<std::uint32_t, std::vector<GraphLaunchOccurrenceId>> launches_by_device;
    for (const GraphLaunchOccurrenceId id : launches) launches_by_device[evidence_.launch(id).device_id].push_back(id);
    for (const auto& [device, device_launches] : launches_by_device) {
      // Runs alternate between launches with a record task (segments) and
      // launches without one (incomplete runs).
      std::size_t run_start = 0;
      // Letting i reach the size closes the final run. Example: record flags yes, yes, no, yes
      // give the runs of launches 0-1, 2 and 3.
      for (std::size_t i = 1; i <= device_launches.size(); ++i) {
        if (i < device_launches.size() && has_record(device_launches[i]) == has_record(device_launches[run_start])) {
          continue;
        }
        const LaunchSpan run(device_launches.data() + run_start, i - run_start);
        if (has_record(run.front())) {
          add_segment_composition_candidates(run);
        } else {
          add_incomplete_launch_evidence_candidate(run);
        }
        run_start = i;
      }
    }
  }

 private:
  // A negative record_connection_id marks a launch without a record task.
  bool has_record(GraphLaunchOccurrenceId id) const { return evidence_.launch(id).record_connection_id >= 0; }

  std::string evidence_header(std::string_view kind_line) const {
    std::string text;
    append_name_line(text, kind_line);
    append_name_line(text, composition_order_policy_name(order_));
    return text;
  }

  // A run without record tasks has no pattern to look for. It gets one candidate with zero pattern
  // fields and a single region of all its launches, which fills no slot.
  void add_incomplete_launch_evidence_candidate(LaunchSpan run) {
    std::string text = evidence_header("incomplete_launch_evidence");
    for (const GraphLaunchOccurrenceId id : run) append_value_line(text, evidence_.launch(id).correlation_id);
    const GraphLaunchOccurrenceRow& first = evidence_.launch(run.front());
    const auto count = static_cast<std::uint32_t>(run.size());
    const ReplayCompositionCandidateId candidate = profile_.replay_composition_candidates.append({
        .source_ref_id = first.source_ref_id,
        .device_id = first.device_id,
        .first_launch_occurrence_id = first.id,
        .pattern_first_launch_occurrence_id = first.id,
        .segment_launch_count = count,
        .leading_launch_count = 0u,
        .pattern_length = 0u,
        .full_repeat_count = 0u,
        .trailing_launch_count = 0u,
        .evidence_hash = signature_hash(text),
        .identity_policy = CompositionIdentityPolicy::unavailable,
        .order_policy = order_,
        .shape_policy = CompositionShapePolicy::unclassified,
        .boundary_policy = CompositionBoundaryPolicy::incomplete_launch_evidence,
    });
    append_region(candidate, 0, run, count, Status::unrecognized_missing_completion_evidence, false);
  }

  void add_segment_composition_candidates(LaunchSpan segment) {
    // Captured graph instance ids identify launches only when every launch in the segment has one;
    // otherwise the record connection ids are compared, and the policy says which.
    CompositionIdentityPolicy identity = CompositionIdentityPolicy::captured_graph_instance;
    std::vector<std::int64_t> values;
    values.reserve(segment.size());
    const bool all_captured = std::all_of(segment.begin(), segment.end(), [&](GraphLaunchOccurrenceId id) {
      return evidence_.launch(id).captured_graph_instance_id.valid();
    });
    for (const GraphLaunchOccurrenceId id : segment) {
      const GraphLaunchOccurrenceRow& launch = evidence_.launch(id);
      values.push_back(all_captured ? std::int64_t{launch.captured_graph_instance_id.value}
                                    : launch.record_connection_id);
    }
    if (!all_captured) identity = CompositionIdentityPolicy::graph_connection;

    const RepeatPeriod period = find_repeat_period(values, kMinimumRepeats);
    // Period 0 means no suffix repeats kMinimumRepeats times; the segment then adds nothing.
    if (period.period == 0) return;
    const std::size_t leading = period.prefix_length;
    const std::size_t length = period.period;
    const LaunchSpan pattern_launches = segment.subspan(leading, length);
    const std::vector<ReplayBodyTemplateId> pattern = evidence_.body_templates(pattern_launches);
    const bool layered = is_head_layers_tail(pattern);

    // A leading part that is exactly one pattern long (more than two launches), has body
    // capability over itself and the first repeat, and itself has the head-layers-tail shape
    // becomes its own one-shot candidate. It is then not added as a leading region. Example: 16
    // launches with prefix 4, period 4 and three repeats.
    bool one_shot = false;
    if (layered && leading == length && leading > 2 &&
        !evidence_.any_lacks_body_capability(segment.first(leading + length))) {
      const LaunchSpan leading_launches = segment.first(leading);
      const std::vector<ReplayBodyTemplateId> leading_pattern = evidence_.body_templates(leading_launches);
      if (is_head_layers_tail(leading_pattern)) {
        add_one_shot_leading_candidate(leading_launches, leading_pattern, identity,
                                       std::span<const std::int64_t>(values).first(leading));
        one_shot = true;
      }
    }

    // The evidence text is the identity policy name, the order policy name, then one value per
    // pattern position, so segments with the same pattern values, policies and order hash alike.
    std::string text = evidence_header(composition_identity_policy_name(identity));
    for (std::size_t j = 0; j < length; ++j) append_value_line(text, values[leading + j]);
    const GraphLaunchOccurrenceRow& reference = evidence_.launch(pattern_launches.front());
    const ReplayCompositionCandidateId candidate = profile_.replay_composition_candidates.append({
        .source_ref_id = reference.source_ref_id,
        .device_id = reference.device_id,
        .first_launch_occurrence_id = segment.front(),
        .pattern_first_launch_occurrence_id = reference.id,
        .segment_launch_count = static_cast<std::uint32_t>(segment.size()),
        .leading_launch_count = static_cast<std::uint32_t>(leading),
        .pattern_length = static_cast<std::uint32_t>(length),
        .full_repeat_count = static_cast<std::uint32_t>(period.repeat_count),
        .trailing_launch_count = static_cast<std::uint32_t>(period.remainder),
        .evidence_hash = signature_hash(text),
        .identity_policy = identity,
        .order_policy = order_,
        .shape_policy =
            layered ? CompositionShapePolicy::head_repeated_layer_tail : CompositionShapePolicy::unclassified,
        .boundary_policy = CompositionBoundaryPolicy::exact_periodic_suffix,
    });
    append_slots(candidate, pattern_launches, pattern, layered);

    // Regions are numbered in this order: the leading part (if any and not one-shot), each full
    // repeat, then the tail. Leading launches fill no slot and expect none.
    std::uint32_t region_order = 0;
    if (leading > 0 && !one_shot) {
      const LaunchSpan leading_launches = segment.first(leading);
      const Status status = evidence_.any_lacks_body_capability(leading_launches)
                                ? Status::unrecognized_missing_body_capability
                                : Status::unrecognized_leading_context;
      append_region(candidate, region_order++, leading_launches, 0u, status, false);
    }
    for (std::uint64_t r = 0; r < period.repeat_count; ++r) {
      const LaunchSpan repeat = segment.subspan(leading + r * length, length);
      append_region(candidate, region_order++, repeat, static_cast<std::uint32_t>(length),
                    region_status(repeat, pattern, Status::recognized_complete_pattern), true);
    }
    // The tail is the last remainder launches, shorter than the pattern, and region_status
    // compares them with the pattern's first positions.
    if (period.remainder > 0) {
      const LaunchSpan tail = segment.last(period.remainder);
      append_region(candidate, region_order, tail, static_cast<std::uint32_t>(length),
                    region_status(tail, pattern, Status::unrecognized_incomplete_tail), true);
    }
  }

  void add_one_shot_leading_candidate(LaunchSpan launches, const std::vector<ReplayBodyTemplateId>& templates,
                                      CompositionIdentityPolicy identity, std::span<const std::int64_t> values) {
    std::string text = evidence_header(composition_identity_policy_name(identity));
    append_name_line(text, "exact_one_shot_leading_composition");
    for (const std::int64_t value : values) append_value_line(text, value);
    const GraphLaunchOccurrenceRow& first = evidence_.launch(launches.front());
    const auto count = static_cast<std::uint32_t>(launches.size());
    const ReplayCompositionCandidateId candidate = profile_.replay_composition_candidates.append({
        .source_ref_id = first.source_ref_id,
        .device_id = first.device_id,
        .first_launch_occurrence_id = first.id,
        .pattern_first_launch_occurrence_id = first.id,
        .segment_launch_count = count,
        .leading_launch_count = 0u,
        .pattern_length = count,
        .full_repeat_count = 1u,
        .trailing_launch_count = 0u,
        .evidence_hash = signature_hash(text),
        .identity_policy = identity,
        .order_policy = order_,
        .shape_policy = CompositionShapePolicy::head_repeated_layer_tail,
        .boundary_policy = CompositionBoundaryPolicy::exact_one_shot_leading_composition,
    });
    append_slots(candidate, launches, templates, true);
    append_region(candidate, 0, launches, count, Status::recognized_complete_pattern, true);
  }

  // One slot per pattern position, defined by the launch at that position.
  void append_slots(ReplayCompositionCandidateId candidate, LaunchSpan launches,
                    const std::vector<ReplayBodyTemplateId>& templates, bool layered) {
    // launches is never empty here: a pattern has period at least 1, and a one-shot leading part
    // has more than two launches.
    const std::size_t last = launches.size() - 1;
    for (std::size_t j = 0; j < launches.size(); ++j) {
      const GraphLaunchOccurrenceRow& launch = evidence_.launch(launches[j]);
      const CapturedGraphInstanceId instance = launch.captured_graph_instance_id;
      // A launch without a captured graph instance gets an invalid slot template.
      const GraphSlotTemplateId slot_template =
          instance.valid() ? profile_.captured_graph_instances.at(instance).graph_slot_template_id
                           : GraphSlotTemplateId{};
      SlotRole role = SlotRole::generic_slot;
      // In a layered pattern, position 0 is the head, the last position the tail and everything
      // between a layer; otherwise every slot is generic.
      if (layered) role = j == 0 ? SlotRole::head : j == last ? SlotRole::tail : SlotRole::layer;
      profile_.replay_composition_slots.append({
          .candidate_id = candidate,
          .slot_index = static_cast<std::uint32_t>(j),
          .captured_graph_instance_id = instance,
          .graph_slot_template_id = slot_template,
          .replay_body_template_id = templates[j],
          .slot_role = role,
          .record_connection_id = launch.record_connection_id,
      });
    }
  }

  // A repeat, or the unfinished tail, compared launch by launch with the
  // pattern's templates: the first launch that differs decides.
  Status region_status(LaunchSpan launches, const std::vector<ReplayBodyTemplateId>& pattern, Status success) const {
    // Missing capability anywhere in the region outranks any template comparison.
    if (evidence_.any_lacks_body_capability(launches)) return Status::unrecognized_missing_body_capability;
    // Only the region's length is walked, so a shorter tail is judged on the pattern's leading
    // templates alone.
    for (std::size_t j = 0; j < launches.size(); ++j) {
      const ReplayBodyTemplateId observed = evidence_.body_template(launches[j]);
      if (!observed.valid() || !pattern[j].valid()) return Status::unrecognized_missing_body_evidence;
      if (observed != pattern[j]) return Status::unrecognized_body_mismatch;
    }
    return success;
  }

  void append_region(ReplayCompositionCandidateId candidate, std::uint32_t region_order, LaunchSpan launches,
                     std::uint32_t expected_count, Status status, bool fills_slots) {
    // The region's time span is the earliest start and latest end of its launches, which need not
    // be those of its first and last launch.
    std::int64_t start_ns = evidence_.launch(launches.front()).start_ns;
    std::int64_t end_ns = evidence_.launch(launches.front()).end_ns;
    for (const GraphLaunchOccurrenceId id : launches) {
      start_ns = std::min(start_ns, evidence_.launch(id).start_ns);
      end_ns = std::max(end_ns, evidence_.launch(id).end_ns);
    }
    const ReplayCompositionRegionId region = profile_.replay_composition_regions.append({
        .candidate_id = candidate,
        .region_order = region_order,
        .first_launch_occurrence_id = launches.front(),
        .last_launch_occurrence_id = launches.back(),
        .start_ns = start_ns,
        .end_ns = end_ns,
        .observed_launch_count = static_cast<std::uint32_t>(launches.size()),
        .expected_launch_count = expected_count,
        .status = status,
    });
    // Each member's slot index is its position when the region follows the pattern, and -1
    // otherwise.
    for (std::size_t i = 0; i < launches.size(); ++i) {
      profile_.replay_composition_region_members.append({
          .region_id = region,
          .member_order = static_cast<std::uint32_t>(i),
          .graph_launch_occurrence_id = launches[i],
          .slot_index = fills_slots ? static_cast<std::int64_t>(i) : std::int64_t{-1},
      });
    }
  }

  NativeIr& profile_;
  const LaunchEvidence& evidence_;
  CompositionOrderPolicy order_;
};

}  // namespace

// The first body row in table order sets each launch's template. Later rows for the same launch,
// invalid ids and ids past the end are skipped, and a launch with no body row keeps a default,
// invalid id.
std::vector<ReplayBodyTemplateId> first_body_template_by_launch(const NativeIr& profile) {
  std::vector<ReplayBodyTemplateId> templates(profile.graph_launch_occurrences.size());
  std::vector<bool> has_body(templates.size(), false);
  for (const GraphLaunchBodyRow& body : profile.graph_launch_bodies) {
    const GraphLaunchOccurrenceId launch = body.graph_launch_occurrence_id;
    if (!launch.valid() || launch.value >= templates.size() || has_body[launch.value]) continue;
    has_body[launch.value] = true;
    templates[launch.value] = body.replay_body_template_id;
  }
  return templates;
}

RepeatPeriod find_repeat_period(std::span<const std::int64_t> values, std::uint64_t minimum_repeats) {
  const std::size_t n = values.size();
  // Fewer values than the required repeats, or a requirement of 1 or less, gives the default
  // RepeatPeriod, the same result as finding no period.
  if (minimum_repeats <= 1 || n < minimum_repeats) return {};
  // A period longer than n / minimum_repeats could not fit that many repeats in n values.
  const std::size_t longest_period = n / minimum_repeats;
  // Read backwards, the values give the Z-array: z[p] is how many values at
  // the end equal the value p places before them, so the suffix that repeats
  // with period p is p + z[p] values long. One linear pass for all periods.
  const auto back = [&](std::size_t j) { return values[n - 1 - j]; };
  std::vector<std::size_t> z(longest_period + 1, 0);
  std::size_t box_start = 0;
  std::size_t box_end = 0;  // exclusive
  for (std::size_t p = 1; p <= longest_period; ++p) {
    // Inside the box of an earlier match, z[p - box_start], capped at the box's end, gives a known
    // lower bound, so each value is compared a bounded number of times overall.
    std::size_t match = p < box_end ? std::min(box_end - p, z[p - box_start]) : 0;
    while (p + match < n && back(match) == back(p + match)) ++match;
    z[p] = match;
    if (p + match > box_end) {
      box_start = p;
      box_end = p + match;
    }
  }
  RepeatPeriod best;
  bool found = false;
  // Among periods with enough repeats, the shortest prefix wins, then the most repeats; on a full
  // tie the smaller period, found first, stays. Example: 7 1 2 1 2 1 2 with minimum 3 gives z[2] =
  // 4 and a suffix of 6, so prefix 1, period 2, three repeats, remainder 0.
  for (std::size_t p = 1; p <= longest_period; ++p) {
    const std::size_t suffix = p + z[p];
    const std::size_t repeats = suffix / p;
    if (repeats < minimum_repeats) continue;
    const std::size_t prefix = n - suffix;
    if (found && (prefix > best.prefix_length || (prefix == best.prefix_length && repeats <= best.repeat_count))) {
      continue;
    }
    best = {prefix, p, repeats, suffix % p};
    found = true;
  }
  return best;
}

void find_replay_composition_candidates(NativeIr& profile,
                                        const LaunchesWithoutBodyCapability& launches_without_body_capability) {
  if (profile.graph_launch_occurrences.empty()) return;
  const LaunchEvidence evidence(profile, launches_without_body_capability);
  // Execution order is the occurrence table's own order, ids 0 to n-1.
  std::vector<GraphLaunchOccurrenceId> execution_order(profile.graph_launch_occurrences.size());
  for (std::uint32_t i = 0; i < execution_order.size(); ++i) execution_order[i] = GraphLaunchOccurrenceId{i};
  const std::optional<std::vector<GraphLaunchOccurrenceId>> submission_order = host_submission_launch_order(profile);

  // When the host's order equals the table order, one pass suffices and is labelled host
  // submission. Otherwise the device-order pass runs, followed by a host-order pass when one
  // exists, and both passes keep their candidates.
  if (submission_order && *submission_order == execution_order) {
    CandidateBuilder(profile, evidence, CompositionOrderPolicy::host_submission_order).run(*submission_order);
    return;
  }
  CandidateBuilder(profile, evidence, CompositionOrderPolicy::device_execution_order).run(execution_order);
  if (submission_order) {
    CandidateBuilder(profile, evidence, CompositionOrderPolicy::host_submission_order).run(*submission_order);
  }
}

}  // namespace quillmoth::ascend_sqlite_detail
