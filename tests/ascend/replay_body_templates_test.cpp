/*
 * Checks how replay body texts are built: the label and tab-separated signature line for a single
 * task, the ordering of lanes by compare_lanes, the joined body signature and label texts, and the
 * cache that turns a signature into a template id. Each test builds its input directly, either
 * with GraphProfileBuilder or as BodyLane values, and compares exact strings or rows in the
 * profile.
 */
#include "ascend/replay_body_templates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aclgraph_test_support.hpp"
#include "model/signature_hash.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;
using testing::GraphProfileBuilder;
using testing::TaskSpec;

TEST(ReplayBodyTemplates, MemberLabelsAndSignatureLines) {
  struct Case {
    const char* name;
    TaskSpec task;
    std::string label;
    std::string line;
  };
  // A collective's label is "comm:", its name cut before the first "__", then "/" and the comm
  // type when there is one; "hcom_allReduce__12__3" gives "hcom_allReduce". A single trailing
  // underscore is kept. The signature line is the kind, the label, the comm or compute type and
  // the task type, joined by tabs and ended with a newline.
  const std::vector<Case> cases = {
      {"a collective keeps its name up to the first double underscore",
       {.type = "Reduce Inline", .comm_name = "hcom_allReduce__12__3", .comm_type = "Reduce_Inline"},
       "comm:hcom_allReduce/Reduce_Inline", "communication\tcomm:hcom_allReduce/Reduce_Inline\tReduce_Inline\tReduce Inline\n"},
      {"a collective without a name", {.comm_type = "Memcpy"}, "comm:/Memcpy", "communication\tcomm:/Memcpy\tMemcpy\t\n"},
      {"a collective without a task type", {.comm_name = "hcom_broadcast_"}, "comm:hcom_broadcast_",
       "communication\tcomm:hcom_broadcast_\t\t\n"},
      {"compute: the operator type first",
       {.type = "KERNEL_AICORE", .op_name = "aclnnMatmul_1", .op_type = "MatMulV2", .compute_type = "AI_CORE"},
       "MatMulV2", "compute\tMatMulV2\tAI_CORE\tKERNEL_AICORE\n"},
      {"compute without a type uses its name", {.type = "KERNEL_AIVEC", .op_name = "aclnnAdd_2"}, "aclnnAdd_2",
       "compute\taclnnAdd_2\t\tKERNEL_AIVEC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphProfileBuilder b;
    const TaskId task = b.task(c.task);
    EXPECT_EQ(replay_body_member_label(b.profile, b.profile.tasks.at(task)), c.label);
    // For a lane of one task, the signature text is that task's line and the label text is its
    // bare label, with no trailing newline.
    const LaneTexts texts = lane_texts(b.profile, std::vector<TaskId>{task});
    EXPECT_EQ(texts.signature_text, c.line);
    EXPECT_EQ(texts.label_text, c.label);
  }
}

TEST(ReplayBodyTemplates, LaneOrderAndBodyTexts) {
  const auto lane = [](std::uint64_t stream, std::string signature, std::string label) {
    return BodyLane{stream, {}, std::move(signature), std::move(label)};
  };
  // The lanes of streams 4 and 2 have identical texts, so only the stream key can decide their
  // order.
  std::vector<BodyLane> lanes = {lane(4, "compute\tAdd\t\t\n", "Add"), lane(9, "", ""),
                                 lane(2, "compute\tAdd\t\t\n", "Add"), lane(3, "compute\tAdd\t\t\ncompute\tMul\t\t\n", "Add\nMul")};
  std::sort(lanes.begin(), lanes.end(), compare_lanes);
  std::vector<std::uint64_t> order;
  for (const BodyLane& l : lanes) order.push_back(l.stream_key);
  // The empty lane first, equal texts by stream, a prefix before its extension.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{9, 2, 4, 3}));
  // With true the header is "captured_stream_set_unordered", and stream_count is the number of
  // lanes. Each lane's lines sit between lane_begin and lane_end, and an empty lane has nothing
  // between them.
  EXPECT_EQ(body_signature_text(lanes, true),
            "captured_stream_set_unordered\nstream_count=4\nlane_begin\nlane_end\n"
            "lane_begin\ncompute\tAdd\t\t\nlane_end\nlane_begin\ncompute\tAdd\t\t\nlane_end\n"
            "lane_begin\ncompute\tAdd\t\t\ncompute\tMul\t\t\nlane_end\n");
  // Lanes are numbered by sorted position. An empty label prints as "<no normalized compute>", and
  // the lanes are joined by newlines with none at the end.
  EXPECT_EQ(body_label_text(lanes),
            "lane 0:\n<no normalized compute>\nlane 1:\nAdd\nlane 2:\nAdd\nlane 3:\nAdd\nMul");
  const std::vector<BodyLane> one = {lane(4, "", "")};
  EXPECT_EQ(body_signature_text(one, false), "single_model_stream\nstream_count=1\nlane_begin\nlane_end\n");
  // A single empty lane gives empty label text rather than the placeholder line.
  EXPECT_EQ(body_label_text(one), "");
}

TEST(ReplayBodyTemplates, OneTemplatePerSignatureKeepingTheFirstBodysValues) {
  NativeIr profile;
  ReplayBodyTemplateCache cache;
  // The fields are source ref, compute member count, communication member count, lane count and
  // lane basis, as the checks below read them back.
  const ReplayBodyShape first{SourceRefId{3}, 2, 1, 2, LaneBasis::captured_stream_set};
  const ReplayBodyShape later{SourceRefId{4}, 9, 9, 9, LaneBasis::model_stream};
  const ReplayBodyTemplateId a = replay_body_template_for(profile, cache, "sig-a", "label-a", first);
  // The same signature with a different label and shape returns the existing id, and the row keeps
  // the first call's values.
  const ReplayBodyTemplateId again = replay_body_template_for(profile, cache, "sig-a", "label-b", later);
  // A new signature makes a second template even though its label text matches, and both rows
  // share one interned label.
  const ReplayBodyTemplateId b = replay_body_template_for(profile, cache, "sig-b", "label-a", later);
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  ASSERT_EQ(profile.replay_body_templates.size(), 2u);
  const ReplayBodyTemplateRow& row = profile.replay_body_templates.at(a);
  EXPECT_EQ(row.source_ref_id, SourceRefId{3});
  // The stored hash is signature_hash of the signature text.
  EXPECT_EQ(row.body_sequence_hash, signature_hash("sig-a"));
  EXPECT_EQ(profile.symbols.at(row.label), "label-a");
  EXPECT_EQ(row.compute_member_count, 2u);
  EXPECT_EQ(row.communication_member_count, 1u);
  EXPECT_EQ(row.lane_count, 2u);
  EXPECT_EQ(row.lane_basis, LaneBasis::captured_stream_set);
  EXPECT_EQ(profile.replay_body_templates.at(b).label, row.label);  // one interned label text
}

}  // namespace
}  // namespace quillmoth
