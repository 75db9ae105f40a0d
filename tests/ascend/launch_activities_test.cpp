/*
 * Checks that build_aclgraph_launch_activities turns each host launch batch into one activity row
 * and links each graph launch occurrence whose host API row appears among a batch's execute rows
 * as a member, with that row's position as its index. profile_with_host_rows builds occurrences
 * pointing at host rows, and batch builds a batch that is either closed by a synchronize call or
 * left unterminated. The test checks the activity fields, member counts and member rows, then
 * shows that an invalid host source yields no activities.
 */
#include "ascend/launch_activities.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;

// Occurrences whose host calls are the given CANN_API rows (-1: none).
NativeIr profile_with_host_rows(const std::vector<std::int64_t>& host_rows) {
  NativeIr profile;
  // Occurrences name SourceRefId{1} as their host source, the same id the test later passes as the
  // host source.
  const SourceRefId task = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "TASK",
  });
  // One occurrence is appended per entry, in order, so occurrence k carries host_rows[k]; -1 gives
  // an occurrence with no host call to match.
  for (const std::int64_t row : host_rows) {
    profile.graph_launch_occurrences.append({
        .source_ref_id = task,
        .host_api_source_ref_id = SourceRefId{1},
        .host_api_source_row_id = row,
    });
  }
  return profile;
}

GraphLaunchBatch batch(std::vector<std::int64_t> rowids, std::string_view synchronize_api) {
  GraphLaunchBatch b;
  b.global_tid = 7;
  // rowids must be non-empty, and front() and back() are read here before rowids is moved into
  // execute_rowids below; reading after the move would read a moved-from vector.
  b.first_execute_rowid = rowids.front();
  b.last_execute_rowid = rowids.back();
  // A named synchronize API closes the batch with row 99, while an empty one gives row -1 and
  // marks it unterminated.
  b.synchronize_rowid = synchronize_api.empty() ? -1 : 99;
  b.synchronize_api = synchronize_api;
  b.unterminated = synchronize_api.empty();
  b.start_ns = 10;
  b.end_ns = 20;
  b.execute_rowids = std::move(rowids);
  return b;
}

TEST(GraphLaunchActivities, EveryBatchIsAnActivityWithTheLaunchesOfItsCalls) {
  // Rows 20 and 21 carry one occurrence each, row 23 two; row 22 none.
  NativeIr profile = profile_with_host_rows({-1, 20, 21, 23, 23});
  const SourceRefId host{1};
  build_aclgraph_launch_activities(profile,
                                   {batch({20, 21}, "aclrtSynchronizeStream"), batch({22, 23, 30}, ""), batch({31}, "")},
                                   host);
  ASSERT_EQ(profile.graph_launch_activities.size(), 3u);
  const GraphLaunchActivityRow& closed = profile.graph_launch_activities[0];
  EXPECT_EQ(closed.source_ref_id, host);
  EXPECT_EQ(closed.global_tid, 7u);
  EXPECT_EQ(closed.first_execute_rowid, 20);
  EXPECT_EQ(closed.last_execute_rowid, 21);
  EXPECT_EQ(closed.synchronize_rowid, 99);
  EXPECT_EQ(profile.symbols.at(closed.synchronize_api), "aclrtSynchronizeStream");
  EXPECT_EQ(closed.execute_count, 2u);
  EXPECT_EQ(closed.member_count, 2u);
  EXPECT_FALSE(closed.unterminated);
  const GraphLaunchActivityRow& open = profile.graph_launch_activities[1];
  EXPECT_FALSE(open.synchronize_api.valid());
  EXPECT_TRUE(open.unterminated);
  EXPECT_EQ(open.execute_count, 3u);
  EXPECT_EQ(open.member_count, 2u);  // two launches of one call, none of the others
  EXPECT_EQ(profile.graph_launch_activities[2].member_count, 0u);

  struct Member {
    std::uint32_t activity;
    std::uint32_t occurrence;
    std::uint32_t index;
  };
  // Occurrences 1 and 2 hold rows 20 and 21, at indices 0 and 1 of the first batch; occurrences 3
  // and 4 both hold row 23, at index 1 of {22, 23, 30}; occurrence 0 (row -1) joins no activity.
  const std::vector<Member> expected = {{0, 1, 0}, {0, 2, 1}, {1, 3, 1}, {1, 4, 1}};
  ASSERT_EQ(profile.graph_launch_activity_members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const GraphLaunchActivityMemberRow& member = profile.graph_launch_activity_members[i];
    EXPECT_EQ(member.graph_launch_activity_id, GraphLaunchActivityId{expected[i].activity}) << i;
    EXPECT_EQ(member.graph_launch_occurrence_id, GraphLaunchOccurrenceId{expected[i].occurrence}) << i;
    EXPECT_EQ(member.execute_index, expected[i].index) << i;
  }

  NativeIr without_host = profile_with_host_rows({20});
  // With an invalid host source, no activity is built even though row 20 would match.
  build_aclgraph_launch_activities(without_host, {batch({20}, "")}, SourceRefId());
  EXPECT_TRUE(without_host.graph_launch_activities.empty());
}

}  // namespace
}  // namespace quillmoth
