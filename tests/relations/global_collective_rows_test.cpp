/*
 * Tests build_global_collective_rows. It pairs repeat regions across several member inputs and
 * emits one summary row per candidate collective, plus a member row for each member present.
 * Summaries carry a key built from run name, pair id, occurrence, op type and index within the
 * occurrence. They also carry start and duration skews, and a grade of complete, partial or
 * singleton with a confidence, measured against an expected world size. That size is either
 * configured or derived from the members seen. RankFixture builds one database whose devices each
 * run "A R" twice, and `summaries` flattens summaries for list comparison.
 */
#include "relations/global_collective_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "relations/collective_test_support.hpp"
#include "schema/table_schema.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::CollectiveFixture;

// One database whose devices each run a repeat "A R" twice; `skip` names
// the (device, iteration) pairs whose all-reduce is missing.
struct RankFixture {
  std::vector<CollectiveFixture> devices;  // one fixture per device, merged into one input
  CollectiveFixture merged;

  // For device d in iteration i, the all-reduce starts at start_offset + 1000·i + 10·d and lasts
  // 100 + d ns. With offset 100 and 105, iteration 0 starts at 100, 110, 105 and 115.
  RankFixture(const std::string& db_name, std::uint32_t db_idx, std::uint32_t device_count,
              std::int64_t start_offset, const std::vector<std::pair<std::uint32_t, int>>& skip = {}) {
    merged.db_name = db_name;
    merged.db_idx = db_idx;
    for (std::uint32_t device = 0; device < device_count; ++device) {
      const std::string node_id = "node-d" + std::to_string(device) + "-N1";
      VizNodeRow& node = merged.add_node(node_id);
      node.device_id = static_cast<std::int32_t>(device);
      node.local_node_id = "N1";
      for (int iteration = 0; iteration < 2; ++iteration) {
        const std::uint32_t kernel = merged.add_compute("A");
        const bool skipped = std::find(skip.begin(), skip.end(), std::make_pair(device, iteration)) != skip.end();
        const std::int64_t start = start_offset + 1000 * iteration + 10 * device;
        const std::uint32_t reduce =
            skipped ? merged.add_compute("A") : merged.add_all_reduce(start, start + 100 + device);
        merged.list(node_id, iteration, {kernel, reduce});
      }
    }
  }
  CollectiveTagMemberInput input() const { return merged.input(); }
};

std::vector<std::string> summaries(const GlobalCollectiveRows& rows) {
  std::vector<std::string> lines;
  for (const GlobalCollectiveSummaryRow& s : rows.summary_rows) {
    lines.push_back(s.candidate_collective_key + "|" + std::to_string(s.member_count) + "|" +
                    std::to_string(s.expected_world_size) + "|" + s.members + "|" + s.missing_members + "|" +
                    s.validation_status);
  }
  return lines;
}

TEST(GlobalCollectiveRows, OneDeviceIsCompleteOnItsOwn) {
  const RankFixture rank("rank0.db", 0, 1, 100);
  // Two iterations give two occurrences of one pair id, and so two summary rows and two member
  // rows.
  const GlobalCollectiveRows rows = build_global_collective_rows({rank.input()}, {"level0", 0});
  ASSERT_EQ(rows.summary_rows.size(), 2u);
  const GlobalCollectiveSummaryRow& s = rows.summary_rows[0];
  const std::string pair_id = rows.member_rows[0].pair_id;
  EXPECT_EQ(pair_id.substr(0, 11), "LP_M002_01_");
  // The key fields are the run name, pair id, occurrence padded to six digits, op type, and the
  // 1-based index within the occurrence padded to four.
  EXPECT_EQ(s.candidate_collective_key, "level0:" + pair_id + ":occ_000000:allReduce:idx_0001");
  EXPECT_EQ(s.pair_id, pair_id);
  EXPECT_EQ(s.occurrence_idx, 0u);
  EXPECT_EQ(s.op_type, "allReduce");
  EXPECT_EQ(s.idx_in_occurrence, 1u);
  EXPECT_EQ(s.member_count, 1u);
  EXPECT_EQ(s.expected_world_size, 1u);
  EXPECT_EQ(s.start_skew_us, 0.0);
  EXPECT_EQ(s.duration_skew_us, 0.0);
  EXPECT_EQ(s.connection_ids, "");
  EXPECT_EQ(s.op_ids, "");
  EXPECT_EQ(s.members, "rank0.db:db00:dev0");
  EXPECT_EQ(s.missing_members, "");
  EXPECT_EQ(s.validation_status, "complete");
  EXPECT_DOUBLE_EQ(s.confidence, 0.85);
  ASSERT_EQ(rows.member_rows.size(), 2u);
  EXPECT_EQ(rows.member_rows[1].validation_status, "complete");
  EXPECT_DOUBLE_EQ(rows.member_rows[1].confidence, 0.85);
}

TEST(GlobalCollectiveRows, WorldSizeSettingAddsPlaceholderMembers) {
  const RankFixture rank("rank0.db", 0, 1, 100);
  // A configured world size of 4 overrides the derived size of 1. The three absent members are
  // named unknown_member_1 to unknown_member_3, and a candidate with one member is graded
  // singleton at confidence 0.35.
  const GlobalCollectiveRows rows = build_global_collective_rows({rank.input()}, {"r", 4});
  ASSERT_FALSE(rows.summary_rows.empty());
  for (const GlobalCollectiveSummaryRow& s : rows.summary_rows) {
    EXPECT_EQ(s.validation_status, "singleton");
    EXPECT_DOUBLE_EQ(s.confidence, 0.35);
    EXPECT_EQ(s.expected_world_size, 4u);
    EXPECT_EQ(s.missing_members, "unknown_member_1 unknown_member_2 unknown_member_3");
  }
  for (const GlobalCollectiveMemberRow& row : rows.member_rows) EXPECT_EQ(row.validation_status, "singleton");
}

// Two databases of two devices each: the world size is the four members,
// and the iteration one device missed is partial.
TEST(GlobalCollectiveRows, CandidatesAreGradedAgainstTheDerivedWorldSize) {
  const RankFixture rank0("rank0.db", 0, 2, 100);
  const RankFixture rank1("rank1.db", 1, 2, 105, {{1, 1}});
  // The derived world size is the four distinct member keys. Device 1 of rank1 has no all-reduce
  // in iteration 1, so that candidate has 3 of 4 members and is partial.
  const GlobalCollectiveRows rows = build_global_collective_rows({rank0.input(), rank1.input()}, {"run", 0});
  const std::string pair_id = rows.member_rows.at(0).pair_id;
  const std::string all = "rank0.db:db00:dev0 rank0.db:db00:dev1 rank1.db:db01:dev0 rank1.db:db01:dev1";
  EXPECT_EQ(summaries(rows),
            (std::vector<std::string>{
                "run:" + pair_id + ":occ_000000:allReduce:idx_0001|4|4|" + all + "||complete",
                "run:" + pair_id + ":occ_000001:allReduce:idx_0001|3|4|"
                "rank0.db:db00:dev0 rank0.db:db00:dev1 rank1.db:db01:dev0|rank1.db:db01:dev1|partial"}));
  // Confidence for a partial candidate, compared with 0.85 for complete and 0.35 for singleton.
  EXPECT_DOUBLE_EQ(rows.summary_rows[1].confidence, 0.55);
  // Starts 100, 110, 105, 115 ns; durations 100, 101, 100, 101 ns.
  EXPECT_DOUBLE_EQ(rows.summary_rows[0].start_skew_us, 0.015);
  // The spread of start times, 115 − 100 = 15 ns, is 0.015 µs, and the spread of durations, 101 −
  // 100 = 1 ns, is 0.001 µs.
  EXPECT_DOUBLE_EQ(rows.summary_rows[0].duration_skew_us, 0.001);
  // 4 members in occurrence 0 plus 3 in occurrence 1 give 7 member rows, listed by occurrence and
  // then by member key, so row 3 is the last member of occurrence 0.
  EXPECT_EQ(rows.member_rows.size(), 7u);
  EXPECT_EQ(rows.member_rows[0].db_name, "rank0.db");
  EXPECT_EQ(rows.member_rows[3].member_id, "rank1.db:db01:dev1");
}

TEST(GlobalCollectiveRows, SkewsIgnoreUnsetStartsAndAreExactToTheNanosecond) {
  struct Case {
    const char* what;
    std::int64_t start_a, end_a, start_b, end_b;
    double start_skew, duration_skew;
  };
  constexpr std::int64_t kLate = 1765000000000000000;  // times of a 2025 profile
  // A start of 0 is dropped from the start skew, leaving one start and a skew of 0, while
  // durations of 5000 and 1000 ns still give 4 µs. Near 1.7e18 ns the start gap of 19452 ns is
  // required to equal 19.452 µs to double precision.
  const Case cases[] = {
      {"an unset start is left out, its duration is not", 0, 5000, 2000, 3000, 0.0, 4.0},
      {"times near 1.7e18 lose nothing", kLate, kLate + 1000, kLate + 19452, kLate + 20471, 19.452, 0.019},
      {"one nanosecond apart", 10, 10, 11, 11, 0.001, 0.0},
  };
  for (const Case& c : cases) {
    CollectiveFixture a;
    a.db_name = "a.db";
    a.add_node("node-N1");
    a.list("node-N1", 0, {a.add_all_reduce(c.start_a, c.end_a)});
    CollectiveFixture b;
    b.db_name = "b.db";
    b.db_idx = 1;
    b.add_node("node-N1");
    b.list("node-N1", 0, {b.add_all_reduce(c.start_b, c.end_b)});
    const GlobalCollectiveRows rows = build_global_collective_rows({a.input(), b.input()}, {"r", 0});
    ASSERT_EQ(rows.summary_rows.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(rows.summary_rows[0].start_skew_us, c.start_skew) << c.what;
    EXPECT_NEAR(rows.summary_rows[0].duration_skew_us, c.duration_skew, 1e-9) << c.what;
  }
}

TEST(GlobalCollectiveRows, ExpectedMembersComeFromEveryDisplayNode) {
  CollectiveFixture with_nodes;
  with_nodes.add_node("node-N1");
  with_nodes.list("node-N1", 0, {with_nodes.add_all_reduce()});
  with_nodes.add_node("node-N9", "atom", "Atom").device_id = 7;
  CollectiveFixture without_nodes;
  without_nodes.db_name = "empty.db";
  without_nodes.db_idx = 3;
  without_nodes.device_id = 2;
  // Expected members are the input's own db and device, plus the device of every node of any kind.
  // The atom node adds dev7, and the input without nodes still adds empty.db:db03:dev2, for 3 in
  // all. A single member present out of 3 expected is singleton, not partial.
  const GlobalCollectiveRows rows = build_global_collective_rows({with_nodes.input(), without_nodes.input()}, {});
  ASSERT_EQ(rows.summary_rows.size(), 1u);
  EXPECT_EQ(rows.summary_rows[0].expected_world_size, 3u);
  EXPECT_EQ(rows.summary_rows[0].missing_members, "empty.db:db03:dev2 rank0.db:db00:dev7");
  EXPECT_EQ(rows.summary_rows[0].validation_status, "singleton");
  // A default config gives the run name quillmoth_run in the key.
  EXPECT_EQ(rows.summary_rows[0].candidate_collective_key.substr(0, 14), "quillmoth_run:");
}

TEST(GlobalCollectiveRows, NoInputsNoRowsAndEveryInputNeedsAName) {
  const GlobalCollectiveRows none = build_global_collective_rows({}, {"r", 3});
  EXPECT_TRUE(none.member_rows.empty());
  EXPECT_TRUE(none.summary_rows.empty());
  CollectiveFixture named;
  CollectiveFixture unnamed;
  unnamed.db_name = "";
  // One input with an empty db_name makes the whole call throw, even though another input is
  // named.
  EXPECT_EQ(testing::message_of([&] { build_global_collective_rows({named.input(), unnamed.input()}, {}); }),
            "collective tag member input requires a db_name");
}

TEST(GlobalCollectiveRows, RunNamesAreSanitised) {
  struct Case {
    const char* given;
    const char* sanitised;
  };
  // Runs of characters outside letters, digits, dots and hyphens become one underscore, while
  // existing underscores are kept, as in "a__b". Underscores at either end are trimmed, and an
  // empty result falls back to quillmoth_run.
  const Case cases[] = {{"my run/2024", "my_run_2024"}, {"__x__", "x"},          {"%%%", "quillmoth_run"},
                        {"", "quillmoth_run"},          {"a_%b", "a__b"},       {"v1.2-rc", "v1.2-rc"},
                        {"caf\xc3\xa9", "caf"},         {"a%%%%b", "a_b"}};
  for (const Case& c : cases) EXPECT_EQ(sanitize_collective_run_name(c.given), c.sanitised) << c.given;
}

}  // namespace
}  // namespace quillmoth
