/*
 * Checks how derive_repeat_body_windows turns a repeat node's child occurrences into one window
 * per body, and how format_occurrence_slice_args renders a window as JSON args. Each test builds a
 * small seq, repeat and atom tree through RepeatTree and fills the occurrence map under key_of
 * keys. It then reads the returned windows or captures the thrown message. A child is tied to a
 * repeat occurrence either by parent_occurrence_idx plus member_order, or, when those are unset,
 * by parsing its repeat_context path. Both routes end in aggregated body windows listed by depth,
 * then by start.
 */
#include "perfetto/repeat_body_windows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "perfetto/perfetto_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::add_node;
using testing::key_of;
using testing::occurrence;

// A repeat "r" (repeat_count 3) with one child "c" under a seq root "s".
struct RepeatTree {
  NodeMap nodes;
  OccurrenceMap occurrences;

  // The repeat count sets how many bodies each occurrence of r must resolve into, and the tests
  // pass 0 to 3 to reach the exact-count rule. link_and_sign_nodes runs once all three nodes
  // exist, and the slice-args test reads back the topology signature it leaves on a node.
  explicit RepeatTree(std::int32_t repeat_count = 3) {
    add_node(nodes, {"s", "", "seq", 0, 0, 0});
    add_node(nodes, {"r", "s", "repeat", 1, repeat_count, 1});
    add_node(nodes, {"c", "r", "atom", 1, 0, 2});
    link_and_sign_nodes(nodes);
  }

  // Child occurrences under r's occurrence 0, one per body number, each in
  // its own 100 ns.
  void add_members(const std::vector<std::int32_t>& body_numbers) {
    // Every member points at this single repeat occurrence (index 0, spanning [0,1000)), so all
    // bodies belong to it. Member idx occupies [100*idx, 100*idx+100). With body numbers {3,1,2},
    // body 1 is the member at index 1 and starts at 100.
    occurrences[key_of("r")].push_back(occurrence(0, 0, 1000));
    std::int32_t idx = 0;
    for (const std::int32_t body : body_numbers) {
      TreeNodeOccurrence o = occurrence(idx, 100 * idx, 100 * idx + 100);
      o.parent_occurrence_idx = 0;
      o.member_order = body;
      occurrences[key_of("c")].push_back(o);
      ++idx;
    }
  }

  // Runs the derivation only for its exception text, which the cases compare word for word with
  // their expected error.
  std::string failure() { return testing::message_of([&] { derive_repeat_body_windows(nodes, occurrences); }); }
};

TEST(RepeatBodyWindows, PositionMembersNumberTheBodies) {
  struct Case {
    std::vector<std::int32_t> body_numbers;
    std::int32_t repeat_count;
    std::string error;  // empty: three windows
  };
  const std::string key = key_of("r");
  // Body numbers must be exactly 1..repeat_count, each once, in any order. {0,1,2} never names
  // body 3 and reports it missing. Too few or too many members fail the completeness check, and so
  // does a count of 0 with no members.
  const Case cases[] = {
      {{1, 2, 3}, 3, ""},
      {{3, 1, 2}, 3, ""},
      {{0, 1, 2}, 3, "missing repeat body for " + key},
      {{1, 2}, 3, "incomplete repeat-body projection for " + key + " occurrence 0"},
      {{1, 2, 3, 4}, 3, "incomplete repeat-body projection for " + key + " occurrence 0"},
      {{}, 0, "incomplete repeat-body projection for " + key + " occurrence 0"},
  };
  for (const Case& c : cases) {
    RepeatTree tree(c.repeat_count);
    tree.add_members(c.body_numbers);
    if (!c.error.empty()) {
      EXPECT_EQ(tree.failure(), c.error);
      continue;
    }
    const std::vector<TreeSliceWindow> windows = derive_repeat_body_windows(tree.nodes, tree.occurrences);
    ASSERT_EQ(windows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const TreeSliceWindow& w = windows[i];
      EXPECT_TRUE(w.derived_repeat_body);
      EXPECT_EQ(w.node->node_id, "r");
      // Sorted by start: body b spans the member numbered b.
      std::int32_t member = 0;
      while (c.body_numbers[static_cast<std::size_t>(member)] != w.body_ordinal) ++member;
      // member is the index whose body number equals this window's ordinal, so the window starts
      // where that member starts. For {3,1,2}, body 3 is member 0 and starts at 0.
      EXPECT_EQ(w.occurrence.start_ns, 100 * member);
      // The body's context is rebuilt from the node id, '#' and the ordinal, even though the
      // members' own contexts are empty here.
      EXPECT_EQ(w.occurrence.repeat_context, "r#" + std::to_string(w.body_ordinal));
    }
  }
}

TEST(RepeatBodyWindows, RepeatContextsPlaceMembersWithoutPositions) {
  struct Case {
    const char* what;
    std::vector<std::string> repeat_contexts;  // of r's occurrences 0, 1, ...
    std::vector<std::string> member_contexts;
    std::int32_t repeat_count;
    std::string result;  // the windows as "idx:body", or the error
  };
  const std::string child = key_of("c");
  // Without member_order, a member's last path segment must read r# followed by digits. The prefix
  // before that segment must equal the context of exactly one r occurrence. Other segments are
  // skipped rather than refused, so the third case keeps only r#1. Leading zeros parse, so r#01 is
  // body 1, while 2147483648, one past the 32-bit maximum, is an error. Windows come in start
  // order, so in the first case occurrence 1's body, whose member starts at 0, is listed first.
  const Case cases[] = {
      {"nested contexts", {"outer#1", "outer#2"}, {"outer#2/r#1", "outer#1/r#1"}, 1, "1:1 0:1"},
      {"no slash, leading zeros", {""}, {"r#01", "r#2"}, 2, "0:1 0:2"},
      {"other segments are left out", {""}, {"r#1", "r#", "r#1a", "other#1", "rr#1", "r#2/q#1"}, 1, "0:1"},
      {"a shared parent context is ambiguous", {"", ""}, {"r#1"}, 1,
       "ambiguous repeat parent without HPO membership for " + child},
      {"an unknown parent context", {"outer#1"}, {"outer#2/r#1"}, 1,
       "ambiguous repeat parent without HPO membership for " + child},
      {"a body number past 32 bits", {""}, {"r#2147483648"}, 1, "invalid repeat body number for " + child},
  };
  for (const Case& c : cases) {
    RepeatTree tree(c.repeat_count);
    std::int32_t idx = 0;
    for (const std::string& context : c.repeat_contexts) {
      // Repeat occurrence idx spans [1000*idx, 1000*idx+1000). All members fall inside occurrence
      // 0's span, yet the first case places one under occurrence 1, so the contexts and not the
      // times decide.
      tree.occurrences[key_of("r")].push_back(occurrence(idx, 1000 * idx, 1000 * idx + 1000, context));
      ++idx;
    }
    idx = 0;
    for (const std::string& context : c.member_contexts) {
      // Members get no parent index or member order here, so the context path is their only link
      // to a repeat occurrence.
      tree.occurrences[child].push_back(occurrence(idx, 10 * idx, 10 * idx + 5, context));
      ++idx;
    }
    std::string result;
    try {
      for (const TreeSliceWindow& w : derive_repeat_body_windows(tree.nodes, tree.occurrences)) {
        if (!result.empty()) result += ' ';
        result += std::to_string(w.occurrence.occurrence_idx) + ":" + std::to_string(w.body_ordinal);
      }
    } catch (const std::exception& error) {
      // An error replaces any windows already listed, so each case compares either the full window
      // list or only the message.
      result = error.what();
    }
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST(RepeatBodyWindows, ABodyAggregatesItsMembers) {
  RepeatTree tree(1);
  // The body window takes this repeat occurrence's index 4 and context, not the indexes of its
  // members.
  tree.occurrences[key_of("r")].push_back(occurrence(4, 0, 1000, "outer#1"));
  TreeNodeOccurrence a = occurrence(0, 100, 200, "outer#1/r#1");
  a.anchor_start_idx = 7;
  a.anchor_end_idx = 9;
  a.anchor_count = 3;
  a.compute_us = 0.5;
  a.aux_events = 1;
  TreeNodeOccurrence b = occurrence(1, 150, 400, "outer#1/r#1");
  b.anchor_start_idx = 5;
  b.anchor_end_idx = 8;
  b.anchor_count = 4;
  b.compute_us = 0.25;
  b.comm_us = 2;
  b.aux_us = 1.5;
  // Both members share one context and fold into body 1. Starts and anchor starts take the minimum
  // (100 and 5), ends and anchor ends the maximum (400 and 9). Counts and costs add: anchor_count
  // 3+4=7, compute 0.5+0.25=0.75, aux_events 1+0=1.
  tree.occurrences[key_of("c")] = {a, b};
  const std::vector<TreeSliceWindow> windows = derive_repeat_body_windows(tree.nodes, tree.occurrences);
  ASSERT_EQ(windows.size(), 1u);
  const TreeNodeOccurrence& body = windows[0].occurrence;
  EXPECT_EQ(body.occurrence_idx, 4);
  EXPECT_EQ(body.repeat_context, "outer#1/r#1");
  EXPECT_EQ(body.start_ns, 100);
  EXPECT_EQ(body.end_ns, 400);
  EXPECT_EQ(body.anchor_start_idx, 5);
  EXPECT_EQ(body.anchor_end_idx, 9);
  EXPECT_EQ(body.anchor_count, 7);
  EXPECT_DOUBLE_EQ(body.compute_us, 0.75);
  EXPECT_DOUBLE_EQ(body.comm_us, 2);
  EXPECT_DOUBLE_EQ(body.aux_us, 1.5);
  EXPECT_EQ(body.aux_events, 1);

  // Before the clock's zero a body still ends where its last member ends.
  tree.occurrences[key_of("c")] = {occurrence(0, -900, -500, "outer#1/r#1")};
  // With every time and anchor end negative, the body's end must still come from its member (-500
  // and -3) and not stay at zero, which is what a running maximum seeded with zero would give.
  tree.occurrences[key_of("c")][0].anchor_end_idx = -3;
  const TreeSliceWindow early = derive_repeat_body_windows(tree.nodes, tree.occurrences).at(0);
  EXPECT_EQ(early.occurrence.end_ns, -500);
  EXPECT_EQ(early.occurrence.anchor_end_idx, -3);
}

TEST(RepeatBodyWindows, SeqNodesArePublishedAndTheListIsInDepthAndTimeOrder) {
  RepeatTree tree(1);
  // Seq node s gets one window per occurrence, marked '@' below because it is not a derived repeat
  // body. r's body window starts at its member's 10, not at r's own 0.
  tree.occurrences[key_of("s")] = {occurrence(0, 0, 500), occurrence(1, 600, 900)};
  tree.occurrences[key_of("r")] = {occurrence(0, 0, 500)};
  TreeNodeOccurrence member = occurrence(0, 10, 20);
  member.parent_occurrence_idx = 0;
  member.member_order = 1;
  tree.occurrences[key_of("c")] = {member};
  std::string order;
  for (const TreeSliceWindow& w : derive_repeat_body_windows(tree.nodes, tree.occurrences)) {
    order += w.node->node_id + (w.derived_repeat_body ? "#" : "@") + std::to_string(w.occurrence.start_ns) + " ";
  }
  // Depth orders first, so both windows of s precede r's. Within s, the start time orders them.
  EXPECT_EQ(order, "s@0 s@600 r#10 ") << "atoms make no window";
}

TEST(OccurrenceSliceArgs, ListTheNodeTheOccurrenceAndItsCosts) {
  NodeMap nodes;
  // The trailing fields give database index 1, device 2 and a view name with quotes that the JSON
  // must escape. Below, a NaN aux_us comes out as null and costs print with three decimals.
  Node& root = add_node(nodes, {"s", "", "seq", 0, 0, 0, 1, 2, "view \"q\""});
  link_and_sign_nodes(nodes);
  TreeNodeOccurrence o = occurrence(3, 10, 20, "");
  o.compute_us = 1.25;
  o.aux_us = std::nan("");
  EXPECT_EQ(format_occurrence_slice_args({&root, o, false, 0}),
            "{\"semantic_kind\":\"published_tree_occurrence\",\"node_id\":\"s\",\"occurrence_idx\":3,"
            "\"database_index\":1,\"device_id\":2,\"view_name\":\"view \\\"q\\\"\",\"parent_node_id\":null,"
            "\"repeat_context\":\"\",\"rooted_role_path\":\"/s\",\"tree_depth\":0,"
            "\"topology_signature_sha256\":\"" + root.topology_signature_sha256 + "\","
            "\"anchor_start_idx\":10,\"anchor_end_idx\":20,\"anchor_count\":1,\"compute_us\":1.250,"
            "\"comm_us\":0.000,\"idle_us\":0.000,\"total_us\":0.000,\"self_us\":0.000,\"aux_events\":0,"
            "\"aux_us\":null}");

  RepeatTree tree(2);
  const Node& repeat = tree.nodes.at(key_of("r"));
  // A derived window, with body ordinal 2, opens its args with the repeat-body fields. The body id
  // is built from the node id, the aggregate occurrence and the ordinal, as r@5/body-2. The common
  // fields follow, where parent_node_id now names s instead of null.
  const std::string args = format_occurrence_slice_args({&repeat, occurrence(5, 0, 1, "r#2"), true, 2});
  EXPECT_EQ(args.substr(0, args.find(",\"database_index\"")),
            "{\"semantic_kind\":\"derived_repeat_body_window\",\"motif_alias\":\"A\",\"repeat_node_id\":\"r\","
            "\"aggregate_occurrence_idx\":5,\"body_ordinal\":2,\"repeat_count\":2,\"body_id\":\"r@5/body-2\"");
  EXPECT_NE(args.find(",\"parent_node_id\":\"s\","), std::string::npos);
}

}  // namespace
}  // namespace quillmoth
