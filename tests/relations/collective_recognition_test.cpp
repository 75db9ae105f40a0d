/*
 * Tests the per-event helpers of collective recognition and the text joins in
 * model/join_texts.hpp. These cover how a member key is spelled, and which event or anchor field
 * supplies a display label or family. They also cover the rule that decides whether an event is a
 * collective, and how a family or label becomes an operation token. Finally they cover which viz
 * nodes count as repeats.
 */
#include "relations/collective_recognition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/join_texts.hpp"

namespace quillmoth {
namespace {

TEST(CollectiveMemberKey, FillsTheIndexToTwoDigitsOnly) {
  CollectiveTagMemberInput input;
  input.db_name = "rank0.db";
  struct Case {
    std::uint32_t db_idx;
    std::uint32_t device_id;
    const char* key;
  };
  // Only the database index is zero-padded, to two digits, and wider values stay whole. The device
  // id is never padded, so 0 gives "dev0" and the largest uint32 values are printed in full.
  const Case cases[] = {{3, 12, "rank0.db:db03:dev12"},
                        {123, 12, "rank0.db:db123:dev12"},
                        {0, 0, "rank0.db:db00:dev0"},
                        {4294967295u, 4294967295u, "rank0.db:db4294967295:dev4294967295"}};
  for (const Case& c : cases) EXPECT_EQ(collective_member_key(input, c.db_idx, c.device_id), c.key);
}

// The label is taken from the first non-empty of the event's label, raw_label and symbol, then the
// anchor's label. The family is taken from the event's family, then op_type, then the anchor's
// family. The last check shows that the result is empty when all of them are empty.
TEST(CollectiveDisplayTexts, FallBackInOrderAndToTheAnchor) {
  SidecarAnchorRow anchor;
  anchor.label = "anchor label";
  anchor.family = "anchor family";
  SidecarEventRow event;
  EXPECT_EQ(collective_display_label(event, anchor), "anchor label");
  EXPECT_EQ(collective_display_family(event, anchor), "anchor family");
  event.symbol = "symbol";
  event.op_type = "op type";
  EXPECT_EQ(collective_display_label(event, anchor), "symbol");
  EXPECT_EQ(collective_display_family(event, anchor), "op type");
  event.raw_label = "raw";
  event.family = "family";
  EXPECT_EQ(collective_display_label(event, anchor), "raw");
  EXPECT_EQ(collective_display_family(event, anchor), "family");
  event.label = "label";
  EXPECT_EQ(collective_display_label(event, anchor), "label");
  anchor.label = "";
  event = {};
  EXPECT_EQ(collective_display_label(event, anchor), "");
}

TEST(CollectiveObservation, DecidesByRoleThenNames) {
  struct Case {
    const char* what;
    const char* event_role;
    const char* anchor_role;
    const char* semantic_role;
    const char* family;
    const char* label;
    const char* symbol;
    bool collective;
  };
  // The event's role is read first, case-insensitively, and the anchor's role is used only when
  // the event's role is empty. A "collective" semantic role overrides a compute role. With a comm
  // or communication role, or no role at all, a collective name in the family, label or symbol
  // decides. HCCL in any letter case counts as such a name. Compute, sync and aux roles never
  // count.
  const Case cases[] = {
      {"role collective, any case", "Collective", "", "", "", "x", "", true},
      {"empty event role takes the anchor's", "", "COLLECTIVE", "", "", "x", "", true},
      {"semantic role wins over compute", "compute", "", "collective", "", "x", "", true},
      {"compute naming an all-reduce is not", "compute", "", "", "", "allreduce", "", false},
      {"comm naming an all-gather", "comm", "", "", "", "ncclKernel_AllGather_RING", "", true},
      {"communication naming a broadcast", "Communication", "", "", "Broadcast", "", "", true},
      {"no role at all, naming a reduce-scatter", "", "", "", "", "reduce_scatter", "", true},
      {"comm with HCCL only in the symbol", "comm", "", "", "send", "recv", "hcclSend", true},
      {"comm naming nothing collective", "comm", "", "", "send", "recv", "memcpy", false},
      {"the anchor's role is not read when the event has one", "sync", "comm", "", "", "allReduce", "", false},
      {"aux is another kind", "aux", "", "", "", "allReduce", "hccl", false},
  };
  for (const Case& c : cases) {
    SidecarEventRow event;
    event.role = c.event_role;
    event.semantic_role = c.semantic_role;
    event.family = c.family;
    event.label = c.label;
    event.symbol = c.symbol;
    SidecarAnchorRow anchor;
    anchor.role = c.anchor_role;
    EXPECT_EQ(is_collective_observation(event, anchor), c.collective) << c.what;
  }
  SidecarEventRow event;
  event.role = "comm";
  SidecarAnchorRow anchor;
  anchor.symbol = "HcCl_op";
  EXPECT_TRUE(is_collective_observation(event, anchor)) << "HCCL in the anchor's symbol";
}

TEST(CollectiveOpType, NamesTheOperationOrMakesAToken) {
  struct Case {
    const char* family;
    const char* label;
    const char* op_type;
  };
  // Known operations are matched in both texts and take priority over their position in the text:
  // allReduce wins over broadcast even when it comes second. Otherwise the family is preferred
  // when it is non-empty, and runs of non-alphanumeric characters become single underscores with
  // the ends trimmed. Non-ASCII bytes do not survive. A token left empty falls back to
  // "collective".
  const Case cases[] = {
      {"HcclAllReduce", "", "allReduce"},
      {"", "ncclKernel_AllGather_RING", "allGather"},
      {"x", "all_to_all", "allToAll"},
      {"ALL2ALL", "", "allToAll"},
      {"ReduceScatter", "", "reduceScatter"},
      {"hcom_broadcast", "", "broadcast"},
      {"broadcast then allreduce", "", "allReduce"},
      {"send/recv pair", "x", "send_recv_pair"},
      {"  ab  cd  ", "", "ab_cd"},
      {"--", "", "collective"},
      {"--", "Kernel9", "collective"},
      {"", "Kernel9/x", "Kernel9_x"},
      {"caf\xc3\xa9 op", "", "caf_op"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_collective_op_type(c.family, c.label), c.op_type) << c.family;
}

TEST(CollectiveRepeatNode, MatchesKindOrTypeExactly) {
  VizNodeRow node;
  node.kind = "repeat";
  EXPECT_TRUE(is_repeat_node(node));
  // The match is exact and case-sensitive: kind must be "repeat" or node_type must be "Repeat", so
  // swapped capitals match neither.
  node.kind = "Repeat";
  node.node_type = "repeat";
  EXPECT_FALSE(is_repeat_node(node));
  node.node_type = "Repeat";
  EXPECT_TRUE(is_repeat_node(node));
}

TEST(CollectiveTextJoins, KeepEmptyMembersOrDropThem) {
  EXPECT_EQ(join_texts(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(join_texts(std::vector<std::string>{"a", "", "b"}, ","), "a,,b");
  // The distinct join sorts the texts, drops empty and duplicate entries, and separates them with
  // single spaces. join_texts keeps empty members and joins with the given separator.
  EXPECT_EQ(join_distinct_texts(std::vector<std::string>{"b", "", "a", "b"}), "a b");
  EXPECT_EQ(join_distinct_texts(std::vector<std::string>{"", ""}), "");
  EXPECT_EQ(join_distinct_texts(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace quillmoth
