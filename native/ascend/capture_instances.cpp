/*
 * Turns the capture groups read from CaptureStreamInfo into captured-graph rows of the profile and
 * builds the lookup that graph launches use to find them. Captures are grouped per device and
 * sorted; a device's captures get slot indexes only when they line up one to one with the
 * host-side capture slots, and each distinct slot text is interned once as a graph slot template.
 * Each capture appends one instance row and one stream row per member, while the lookup maps
 * (device, model) and (device, capture stream) to the instance.
 */
#include "ascend/capture_instances.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/signature_hash.hpp"

namespace quillmoth::ascend_sqlite_detail {

namespace {

// Captures with a known time first, by time; ties and unknown times by model id.
bool capture_order_less(const CaptureModelGroup* a, const CaptureModelGroup* b) {
  const bool a_known = a->first_timestamp >= 0;
  const bool b_known = b->first_timestamp >= 0;
  // Any negative time counts as unknown and sorts after every known time.
  if (a_known != b_known) return a_known;
  if (a_known && a->first_timestamp != b->first_timestamp) return a->first_timestamp < b->first_timestamp;
  // Model id breaks ties so the order is total and repeatable.
  return a->model_id < b->model_id;
}

bool slots_align(const std::vector<const CaptureModelGroup*>& captures, std::size_t device_count,
                 std::size_t slot_count) {
  // Alignment needs a single device in the profile and exactly one capture per slot; with two
  // devices no capture gets a slot.
  if (device_count != 1 || captures.empty() || captures.size() != slot_count) return false;
  for (std::size_t k = 0; k < captures.size(); ++k) {
    if (captures[k]->first_timestamp < 0) return false;
    // The captures are already sorted, so a missing or repeated time means time order cannot tell
    // which slot belongs to which capture.
    if (k > 0 && captures[k]->first_timestamp <= captures[k - 1]->first_timestamp) return false;
  }
  return true;
}

std::int64_t smallest_non_zero_rowid(const CaptureModelGroup& capture) {
  // Zero stands for none yet; rowid 0 is skipped, so a group whose rowids are all 0 yields 0.
  std::uint64_t smallest = 0;
  for (const CaptureStreamMember& member : capture.members) {
    if (member.rowid != 0 && (smallest == 0 || member.rowid < smallest)) smallest = member.rowid;
  }
  return static_cast<std::int64_t>(smallest);
}

}  // namespace

CapturedGraphLookup build_captured_graph_instances(NativeIr& profile, const CaptureStreamInformation& capture,
                                                   SourceRefId capture_source_ref_id,
                                                   SourceRefId host_api_source_ref_id) {
  CapturedGraphLookup lookup;
  // The empty lookup tells callers that no launch can be matched to a captured graph.
  if (capture.model_captures.empty() || !capture_source_ref_id.valid()) return lookup;

  // An ordered map gives the rows device order; the groups are held by pointer, so
  // capture.model_captures must stay unchanged through the loop.
  std::map<std::uint32_t, std::vector<const CaptureModelGroup*>> captures_by_device;
  for (const CaptureModelGroup& group : capture.model_captures) captures_by_device[group.device_id].push_back(&group);

  // Keys view strings owned by capture.capture_slots, which outlive the call; identical slot texts
  // share one template.
  std::unordered_map<std::string_view, GraphSlotTemplateId> templates_by_text;
  for (auto& [device_id, captures] : captures_by_device) {
    std::sort(captures.begin(), captures.end(), capture_order_less);
    // The device count is passed so that any profile with more than one device leaves every
    // capture unaligned.
    const bool aligned = slots_align(captures, captures_by_device.size(), capture.capture_slots.size());
    for (std::size_t k = 0; k < captures.size(); ++k) {
      const CaptureModelGroup& group = *captures[k];
      // A slot index of -1 and an invalid template mark an unaligned capture.
      std::int64_t slot_index = -1;
      GraphSlotTemplateId slot_template;
      if (aligned) {
        slot_index = static_cast<std::int64_t>(k);
        const std::string& text = capture.capture_slots[k].text;
        // An empty slot text or a missing host API source keeps the slot index but gives no
        // template.
        if (!text.empty() && host_api_source_ref_id.valid()) {
          const auto found = templates_by_text.find(text);
          if (found != templates_by_text.end()) {
            slot_template = found->second;
          } else {
            const SymbolId text_symbol = profile.symbols.intern(text);
            // The template carries the hash of the slot text as its signature and the interned
            // text as its symbol.
            slot_template = profile.graph_slot_templates.append(host_api_source_ref_id, signature_hash(text),
                                                                text_symbol);
            templates_by_text.emplace(text, slot_template);
          }
        }
      }
      const CapturedGraphInstanceId instance = profile.captured_graph_instances.append({
          .source_ref_id = capture_source_ref_id,
          .source_row_id = smallest_non_zero_rowid(group),
          .device_id = group.device_id,
          .model_id = group.model_id,
          .capture_timestamp = group.first_timestamp,
          .capture_slot_index = slot_index,
          .graph_slot_template_id = slot_template,
          .captured_stream_count = static_cast<std::uint32_t>(group.members.size()),
          .slots_aligned = aligned,
      });
      // try_emplace keeps the first instance recorded for a (device, model) key.
      lookup.instances_by_model.try_emplace({group.device_id, group.model_id}, instance);
      for (const CaptureStreamMember& member : group.members) {
        const auto [it, inserted] = lookup.instances_by_stream.try_emplace({group.device_id, member.stream_id}, instance);
        // A stream that two different instances of a device captured becomes ambiguous with the
        // invalid id; any later instance also differs from it, so it stays invalid.
        if (!inserted && it->second != instance) it->second = CapturedGraphInstanceId();
        // Stream rows are appended for every member, also for those whose stream lookup became
        // ambiguous.
        profile.captured_graph_streams.append({
            .captured_graph_instance_id = instance,
            .source_ref_id = capture_source_ref_id,
            .source_row_id = static_cast<std::int64_t>(member.rowid),
            .original_stream_id = member.original_stream_id,
            .stream_id = static_cast<std::int64_t>(member.stream_id),
        });
      }
    }
  }
  return lookup;
}

}  // namespace quillmoth::ascend_sqlite_detail
