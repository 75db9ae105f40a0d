/*
 * Tests `build_captured_graph_instances`. From capture groups keyed by device and model, plus a
 * list of capture slots, it should make one instance row per group. When the pairing is
 * unambiguous it aligns groups with slots by capture time, and equal slot texts share one
 * template. It also fills lookups from (device, model) and from (device, stream) to instances.
 * `build` registers a host-API source and a capture source in a fresh profile before the call;
 * passing an invalid host source instead leaves templates unmade.
 */
#include "ascend/capture_instances.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/signature_hash.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;

CaptureModelGroup capture(std::uint32_t device, std::int64_t model, std::int64_t timestamp,
                          std::vector<CaptureStreamMember> members) {
  // Each member is written as {rowid, original stream, stream}. For example, {5, 2, 20} is rowid 5
  // on stream 20, captured from original stream 2.
  return CaptureModelGroup{device, model, timestamp, std::move(members)};
}

std::vector<CaptureSlot> slots_with_texts(const std::vector<std::string>& texts) {
  std::vector<CaptureSlot> slots;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Slot i spans i*100 to i*100+50, e.g. slot 2 spans 200..250. Only the texts matter to these
    // tests.
    slots.push_back({static_cast<std::int32_t>(i), static_cast<std::int64_t>(i) * 100,
                     static_cast<std::int64_t>(i) * 100 + 50, texts[i]});
  }
  return slots;
}

// Keeps both source ids beside the profile so tests can check which source each produced row
// points at.
struct Built {
  NativeIr profile;
  CapturedGraphLookup lookup;
  SourceRefId capture_source;
  SourceRefId host_source;
};

Built build(const CaptureStreamInformation& info, bool with_host_api = true) {
  Built built;
  // The host source is appended first and the capture source second, so the two get distinct ids
  // and a row pointing at the wrong one is caught.
  built.host_source = built.profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "CANN_API",
  });
  built.capture_source =
      built.profile.source_refs.append({
          .source_kind = "ascend_sqlite_hot_path",
          .source_path = "host/sqlite/stream_info.db",
          .source_table = "CaptureStreamInfo",
      });
  // With `with_host_api` false an invalid `SourceRefId` is passed, and no slot template may be
  // made.
  built.lookup = build_captured_graph_instances(built.profile, info, built.capture_source,
                                                with_host_api ? built.host_source : SourceRefId());
  return built;
}

// Capture times 30, 10 and 20 sort to models 2, 3 and 1, which pair with slots 0, 1 and 2 in that
// order. Instance rows are emitted in that time order, not in input order.
TEST(CapturedGraphInstances, OneDeviceAlignsItsCapturesWithTheSlotsInTimeOrder) {
  CaptureStreamInformation info;
  info.model_captures = {capture(0, 1, 30, {{5, 2, 10}, {3, 2, 11}}), capture(0, 2, 10, {{5, 2, 20}, {0, 2, 21}, {7, 2, 22}}),
                         capture(0, 3, 20, {{0, -1, 30}})};
  info.capture_slots = slots_with_texts({"aclnnAdd\n", "", "aclnnAdd\n"});
  const Built built = build(info);
  const NativeIr& p = built.profile;
  ASSERT_EQ(p.captured_graph_instances.size(), 3u);
  struct Expected {
    std::int64_t model;
    std::int64_t slot;
    GraphSlotTemplateId slot_template;
    std::int64_t source_row_id;
    std::uint32_t streams;
  };
  const std::vector<Expected> expected = {
      {2, 0, GraphSlotTemplateId{0}, 5, 3},  // rowids 5, 0, 7: the smallest non-zero
      {3, 1, GraphSlotTemplateId(), 0, 1},   // an empty slot text: aligned, no template
      {1, 2, GraphSlotTemplateId{0}, 3, 2},  // the same text shares the template
  };
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const CapturedGraphInstanceRow& row = p.captured_graph_instances[k];
    EXPECT_EQ(row.model_id, expected[k].model);
    EXPECT_EQ(row.capture_slot_index, expected[k].slot);
    EXPECT_EQ(row.graph_slot_template_id, expected[k].slot_template);
    EXPECT_EQ(row.source_row_id, expected[k].source_row_id);
    EXPECT_EQ(row.captured_stream_count, expected[k].streams);
    EXPECT_TRUE(row.slots_aligned);
    EXPECT_EQ(row.source_ref_id, built.capture_source);
  }
  // Slots 0 and 2 both hold "aclnnAdd\n" and share one template. The empty slot 1 makes none, so
  // exactly one template exists.
  ASSERT_EQ(p.graph_slot_templates.size(), 1u);
  EXPECT_EQ(p.graph_slot_templates[0].source_ref_id, built.host_source);
  EXPECT_EQ(p.graph_slot_templates[0].text_hash, signature_hash("aclnnAdd\n"));
  EXPECT_EQ(p.symbols.at(p.graph_slot_templates[0].text_symbol), "aclnnAdd\n");

  // Each instance's streams follow it, in row order.
  ASSERT_EQ(p.captured_graph_streams.size(), 6u);
  EXPECT_EQ(p.captured_graph_streams[0].captured_graph_instance_id, CapturedGraphInstanceId{0});
  EXPECT_EQ(p.captured_graph_streams[0].stream_id, 20);
  EXPECT_EQ(p.captured_graph_streams[3].captured_graph_instance_id, CapturedGraphInstanceId{1});
  EXPECT_EQ(p.captured_graph_streams[3].original_stream_id, -1);
  // Stream rows 4 and 5 belong to model 1, whose members have rowids 5 then 3. Row 5 carries rowid
  // 3, so members keep their input order and are not sorted by rowid.
  EXPECT_EQ(p.captured_graph_streams[5].source_row_id, 3);
  // Lookup keys are {device, model} and {device, stream}. Stream 21 belongs to model 2, the first
  // instance.
  EXPECT_EQ(built.lookup.instances_by_model.at({0, 1}), CapturedGraphInstanceId{2});
  EXPECT_EQ(built.lookup.instances_by_stream.at({0, 21}), CapturedGraphInstanceId{0});
}

// Each case spoils the time pairing in a different way: fewer slots than groups, two equal times,
// a missing time (-1), or groups on two devices. Both instances are still made, but none gets a
// slot index, a template or the aligned flag.
TEST(CapturedGraphInstances, SlotsStayUnassignedWhenTheCaptureIsAmbiguous) {
  struct Case {
    const char* name;
    std::vector<CaptureModelGroup> captures;
    std::size_t slots;
  };
  const std::vector<Case> cases = {
      {"fewer slots than captures", {capture(0, 1, 10, {{1, 2, 10}}), capture(0, 2, 20, {{2, 2, 20}})}, 1},
      {"equal capture times", {capture(0, 1, 10, {{1, 2, 10}}), capture(0, 2, 10, {{2, 2, 20}})}, 2},
      {"a capture time missing", {capture(0, 1, 10, {{1, 2, 10}}), capture(0, 2, -1, {{2, 2, 20}})}, 2},
      {"two devices", {capture(0, 1, 10, {{1, 2, 10}}), capture(1, 2, 20, {{2, 2, 20}})}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStreamInformation info;
    info.model_captures = c.captures;
    info.capture_slots = slots_with_texts(std::vector<std::string>(c.slots, "aclnnAdd\n"));
    const Built built = build(info);
    ASSERT_EQ(built.profile.captured_graph_instances.size(), 2u);
    for (const CapturedGraphInstanceRow& row : built.profile.captured_graph_instances) {
      EXPECT_EQ(row.capture_slot_index, -1);
      EXPECT_FALSE(row.graph_slot_template_id.valid());
      EXPECT_FALSE(row.slots_aligned);
    }
    EXPECT_TRUE(built.profile.graph_slot_templates.empty());
  }
}

// The two captures without a time (-1) come after the one at time 50. Between themselves, model 4
// comes before model 9, although 9 is first in the input.
TEST(CapturedGraphInstances, MissingTimesSortLastAndWithoutHostApiNoTemplateIsMade) {
  CaptureStreamInformation info;
  info.model_captures = {capture(0, 9, -1, {{1, 2, 10}}), capture(0, 4, -1, {{2, 2, 20}}),
                         capture(0, 7, 50, {{3, 2, 30}})};
  info.capture_slots = slots_with_texts({"aclnnAdd\n"});
  const Built built = build(info, false);
  const auto& rows = built.profile.captured_graph_instances;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].model_id, 7);
  EXPECT_EQ(rows[1].model_id, 4);
  EXPECT_EQ(rows[2].model_id, 9);

  CaptureStreamInformation aligned;
  aligned.model_captures = {capture(0, 1, 10, {{1, 2, 10}})};
  aligned.capture_slots = slots_with_texts({"aclnnAdd\n"});
  // With one group and one slot the pairing still happens without a host source, but no template
  // is created for the slot text.
  const Built without_host = build(aligned, false);
  EXPECT_EQ(without_host.profile.captured_graph_instances[0].capture_slot_index, 0);
  EXPECT_TRUE(without_host.profile.captured_graph_instances[0].slots_aligned);
  EXPECT_FALSE(without_host.profile.captured_graph_instances[0].graph_slot_template_id.valid());
  EXPECT_TRUE(without_host.profile.graph_slot_templates.empty());
}

// Stream 12 on device 0 appears in captures of models 1 and 2, so its lookup entry is an invalid
// id rather than either instance. The same stream number on device 1 is a separate key and
// resolves normally. All four member rows still become stream rows.
TEST(CapturedGraphInstances, AStreamOfTwoCapturesIdentifiesNeither) {
  CaptureStreamInformation info;
  info.model_captures = {capture(0, 1, 10, {{1, 2, 10}, {2, 2, 12}}), capture(0, 2, 20, {{3, 2, 12}}),
                         capture(1, 3, 30, {{4, 2, 12}})};
  const Built built = build(info);
  EXPECT_FALSE(built.lookup.instances_by_stream.at({0, 12}).valid());
  EXPECT_EQ(built.lookup.instances_by_stream.at({0, 10}), CapturedGraphInstanceId{0});
  EXPECT_EQ(built.lookup.instances_by_stream.at({1, 12}), CapturedGraphInstanceId{2});
  EXPECT_EQ(built.profile.captured_graph_streams.size(), 4u);

  // Empty capture information yields an empty lookup and no instance rows.
  const Built nothing = build(CaptureStreamInformation());
  EXPECT_TRUE(nothing.lookup.empty());
  EXPECT_TRUE(nothing.profile.captured_graph_instances.empty());
}

}  // namespace
}  // namespace quillmoth
