/*
 * Checks how build_protected_sequence turns a TokenTable into position-indexed entries, refusing
 * rows whose sequence_index is not 0, 1, 2 ... or whose token ids are not dense. It also checks
 * map_protected_intervals, which turns token-id intervals into sorted, inclusive position ranges,
 * and protected_intervals_at, which lists those covering a position. The classify/find span
 * functions judge a half-open span [begin, end) against those ranges under each boundary policy.
 * Tests build inputs with GrammarFixture or the local helpers, and compare thrown messages through
 * message_of.
 */
#include "grammar/protected_sequence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar_fixture.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::GrammarFixture;
using testing::message_of;

// Fills only sequence_index on each row, so the tests can build tables whose indices are skipped,
// repeated or offset.
TokenTable tokens_with_indices(const std::vector<std::uint32_t>& indices) {
  TokenTable tokens;
  for (const std::uint32_t index : indices) tokens.append({.sequence_index = index});
  return tokens;
}

TEST(ProtectedSequence, EntriesFollowTheTokenTable) {
  // The empty text gives a token with no valid symbol, but it still takes position 1. Fixture
  // times are 10*i to 10*i+5, so position 2 has 20 and 25.
  GrammarFixture fixture({"A", "", "B"});
  const ProtectedSequence sequence = build_protected_sequence(fixture.profile.tokens);
  ASSERT_EQ(sequence.entries.size(), 3u);
  EXPECT_EQ(sequence.at(2).symbol, fixture.symbol("B"));
  EXPECT_FALSE(sequence.at(1).symbol.valid());
  EXPECT_EQ(sequence.at(2).anchor_id, AnchorId{2});
  EXPECT_EQ(sequence.at(2).start_ns, 20);
  EXPECT_EQ(sequence.at(2).end_ns, 25);
  EXPECT_EQ(sequence.position_of(TokenId{1}), 1u);
  const TokenTable no_tokens;
  EXPECT_TRUE(build_protected_sequence(no_tokens).entries.empty());
}

// sequence_index has to equal the row's place in the table, starting at 0. Starting at 1, skipping
// 2 or repeating 1 are each refused.
TEST(ProtectedSequence, MalformedTokenTablesAreRefused) {
  const std::string contiguous = "TokenTable sequence_index must be contiguous and zero-based";
  struct Case {
    const char* name;
    std::vector<std::uint32_t> indices;
  };
  const Case cases[] = {
      {"first index is 1", {1, 2}},
      {"an index is skipped", {0, 1, 3}},
      {"an index is repeated", {0, 1, 1}},
  };
  for (const Case& c : cases) {
    const TokenTable tokens = tokens_with_indices(c.indices);
    EXPECT_EQ(message_of([&] { build_protected_sequence(tokens); }), contiguous) << c.name;
  }
  // A token id past the row count (7 of 2) and the invalid id are both refused as not dense.
  for (const std::uint32_t token_id : {7u, TokenId::kInvalidValue}) {
    TokenTable tokens = tokens_with_indices({0, 1});
    tokens.at(TokenId{1}).token_id = TokenId{token_id};
    EXPECT_THROW(build_protected_sequence(tokens), std::invalid_argument);
    EXPECT_EQ(message_of([&] { build_protected_sequence(tokens); }), "TokenId must be dense inside ProtectedSequence");
  }
}

// Ids rewritten after appending no longer name their rows: each still maps
// to the position of the row that holds it.
TEST(ProtectedSequence, RewrittenTokenIdsMapToTheRowsHoldingThem) {
  TokenTable tokens = tokens_with_indices({0, 1, 2});
  tokens.at(TokenId{0}).token_id = TokenId{2};
  tokens.at(TokenId{2}).token_id = TokenId{0};
  // Swapping ids 0 and 2 still uses each id once, so the table is accepted. position_of follows
  // the row that holds each id.
  const ProtectedSequence sequence = build_protected_sequence(tokens);
  EXPECT_EQ(sequence.position_of(TokenId{0}), 2u);
  EXPECT_EQ(sequence.position_of(TokenId{1}), 1u);
  EXPECT_EQ(sequence.position_of(TokenId{2}), 0u);
  EXPECT_EQ(sequence.at(0).token_id, TokenId{2});
}

TEST(ProtectedSequence, LookupsOutsideTheSequenceAreOutOfRange) {
  GrammarFixture fixture({"A", "B"});
  const ProtectedSequence sequence = build_protected_sequence(fixture.profile.tokens);
  // Position 2 is one past the two entries.
  EXPECT_THROW(sequence.at(2), std::out_of_range);
  EXPECT_EQ(message_of([&] { sequence.at(2); }), "ProtectedSequence token index is out of range");
  // Both the invalid TokenId and an id one past the table are refused.
  for (const TokenId token : {TokenId{}, TokenId{2}}) {
    EXPECT_THROW(sequence.position_of(token), std::out_of_range);
    EXPECT_EQ(message_of([&] { sequence.position_of(token); }), "TokenId is not present in ProtectedSequence");
  }
}

TEST(ProtectedSequence, IntervalsMapToSortedPositions) {
  GrammarFixture fixture({"A", "B", "C", "D", "E", "F"});
  // Token positions equal the ids here. The intervals cover 0: 2..4, 1: 2..3, 2: 0..5, 3: 2..3 and
  // 4: 1..1.
  fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 2, 4);       // id 0
  fixture.add_interval(ProtectedIntervalKind::graph_replay_unit, IntervalBoundaryPolicy::no_cross, 2, 3);  // id 1
  fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::allow_enclosing, 0, 5);  // id 2
  fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::block_any_overlap, 2, 3);  // id 3
  fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 1, 1);          // id 4
  const ProtectedSequence sequence = build_protected_sequence(fixture.profile.tokens);
  const std::vector<MappedProtectedInterval> mapped = map_protected_intervals(sequence, fixture.profile.protected_intervals);
  std::vector<std::uint32_t> ids;
  for (const MappedProtectedInterval& interval : mapped) ids.push_back(interval.protected_interval_id.value);
  // Sorted by first position, then by last position: 2 (0..5), 4 (1..1), then the three starting
  // at 2. Of those, 1 and 3 (both ending at 3) come before 0 (ending at 4). The tie between 1 and
  // 3 keeps 1 first.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 4, 1, 3, 0}));
  EXPECT_EQ(mapped[1].first_pos, 1u);
  EXPECT_EQ(mapped[1].last_pos, 1u);
  EXPECT_EQ(mapped[3].boundary_policy, IntervalBoundaryPolicy::block_any_overlap);
  EXPECT_EQ(mapped[4].kind, ProtectedIntervalKind::user_window);
  // Position 3 lies in every interval except 4 (1..1), listed in sorted order. Position 5 lies
  // only in interval 2.
  EXPECT_EQ(protected_intervals_at(mapped, 3), (std::vector<ProtectedIntervalId>{ProtectedIntervalId{2}, ProtectedIntervalId{1},
                                                                                   ProtectedIntervalId{3}, ProtectedIntervalId{0}}));
  EXPECT_EQ(protected_intervals_at(mapped, 5), (std::vector<ProtectedIntervalId>{ProtectedIntervalId{2}}));
}

TEST(ProtectedSequence, BadIntervalsAreRefused) {
  {
    GrammarFixture fixture({"A", "B", "C"});
    // The first token comes after the last, which gives invalid_argument.
    fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 2, 1);
    const ProtectedSequence sequence = build_protected_sequence(fixture.profile.tokens);
    EXPECT_THROW(map_protected_intervals(sequence, fixture.profile.protected_intervals), std::invalid_argument);
    EXPECT_EQ(message_of([&] { map_protected_intervals(sequence, fixture.profile.protected_intervals); }),
              "Protected interval first token is after last token");
  }
  {
    GrammarFixture fixture({"A", "B", "C"});
    // Token 3 does not exist in a three-token table, so mapping throws out_of_range.
    fixture.add_interval(ProtectedIntervalKind::user_window, IntervalBoundaryPolicy::no_cross, 1, 3);
    const ProtectedSequence sequence = build_protected_sequence(fixture.profile.tokens);
    EXPECT_THROW(map_protected_intervals(sequence, fixture.profile.protected_intervals), std::out_of_range);
  }
}

// Builds a user_window interval covering positions first..last inclusive, with the given id and
// policy.
MappedProtectedInterval interval(std::uint32_t id, std::uint64_t first, std::uint64_t last,
                                 IntervalBoundaryPolicy policy) {
  return {ProtectedIntervalId{id}, first, last, ProtectedIntervalKind::user_window, policy};
}

TEST(ProtectedSpanClassification, SpansAgainstOneInterval) {
  using V = BoundaryViolation;
  struct Case {
    const char* name;
    IntervalBoundaryPolicy policy;
    std::uint64_t begin;
    std::uint64_t end;
    BoundaryViolation want;
  };
  // Every case judges the span against the interval [3, 4].
  const Case cases[] = {
      {"span equal to the interval", IntervalBoundaryPolicy::no_cross, 3, 5, V::none},
      {"span inside the interval", IntervalBoundaryPolicy::no_cross, 4, 5, V::none},
      {"interval strictly inside the span", IntervalBoundaryPolicy::no_cross, 2, 6, V::encloses_no_cross_interval},
      {"shares only the first position", IntervalBoundaryPolicy::no_cross, 3, 6, V::crosses_no_cross_boundary},
      {"shares only the last position", IntervalBoundaryPolicy::no_cross, 2, 5, V::crosses_no_cross_boundary},
      {"covers the interval's tail only", IntervalBoundaryPolicy::no_cross, 4, 8, V::crosses_no_cross_boundary},
      {"after the interval", IntervalBoundaryPolicy::no_cross, 5, 9, V::none},
      {"before the interval", IntervalBoundaryPolicy::no_cross, 0, 3, V::none},
      {"enclosing allowed", IntervalBoundaryPolicy::allow_enclosing, 2, 6, V::none},
      {"allowed enclosing still may not cross at the start", IntervalBoundaryPolicy::allow_enclosing, 3, 6,
       V::crosses_no_cross_boundary},
      {"allowed enclosing still may not cross at the end", IntervalBoundaryPolicy::allow_enclosing, 2, 5,
       V::crosses_no_cross_boundary},
      {"any overlap blocks, even inside", IntervalBoundaryPolicy::block_any_overlap, 3, 4,
       V::ambiguous_interval_blocks_candidate},
      {"any overlap blocks, enclosing", IntervalBoundaryPolicy::block_any_overlap, 0, 9,
       V::ambiguous_interval_blocks_candidate},
      {"no overlap, no block", IntervalBoundaryPolicy::block_any_overlap, 5, 6, V::none},
  };
  for (const Case& c : cases) {
    const std::vector<MappedProtectedInterval> intervals = {interval(7, 3, 4, c.policy)};
    const auto [id, violation] = classify_protected_span(intervals, c.begin, c.end);
    EXPECT_EQ(violation, c.want) << c.name;
    // The verdict names interval 7 only when a violation is reported.
    EXPECT_EQ(id, c.want == V::none ? ProtectedIntervalId{} : ProtectedIntervalId{7}) << c.name;
    // span_crosses_protection and protected_span_violation_interval react only to crossing or
    // enclosing; a block_any_overlap hit does not count for them.
    const bool crosses = c.want == V::crosses_no_cross_boundary || c.want == V::encloses_no_cross_interval;
    EXPECT_EQ(span_crosses_protection(intervals, c.begin, c.end), crosses) << c.name;
    EXPECT_EQ(protected_span_violation_interval(intervals, c.begin, c.end),
              crosses ? ProtectedIntervalId{7} : ProtectedIntervalId{})
        << c.name;
  }
}

// The first interval in list order that is violated decides the verdict, whatever its kind.
TEST(ProtectedSpanClassification, FirstViolatedIntervalInListOrderDecides) {
  const std::vector<MappedProtectedInterval> intervals = {
      interval(5, 0, 9, IntervalBoundaryPolicy::no_cross),          // satisfied: the span lies inside
      interval(3, 2, 3, IntervalBoundaryPolicy::no_cross),          // enclosed
      interval(1, 4, 12, IntervalBoundaryPolicy::no_cross),         // crossed
      interval(0, 5, 5, IntervalBoundaryPolicy::block_any_overlap),  // blocks
  };
  // Span [1, 6) lies inside interval 5, encloses interval 3 and also crosses interval 1. Interval
  // 3 comes first, so it is reported.
  EXPECT_EQ(classify_protected_span(intervals, 1, 6),
            (ProtectedSpanVerdict{ProtectedIntervalId{3}, BoundaryViolation::encloses_no_cross_interval}));
  // Span [4, 7) lies inside both 5 and 1 and misses 3, so the block by interval 0 at position 5 is
  // the first violation.
  EXPECT_EQ(classify_protected_span(intervals, 4, 7),
            (ProtectedSpanVerdict{ProtectedIntervalId{0}, BoundaryViolation::ambiguous_interval_blocks_candidate}));
  // Span [6, 8) lies inside 5 and 1 and misses both 3 and position 5, so no interval is violated.
  EXPECT_EQ(classify_protected_span(intervals, 6, 8), (ProtectedSpanVerdict{ProtectedIntervalId{}, BoundaryViolation::none}));
}

TEST(ProtectedSpanClassification, EmptySpansViolateNothing) {
  const std::vector<MappedProtectedInterval> intervals = {interval(0, 0, 9, IntervalBoundaryPolicy::block_any_overlap)};
  // An empty span [3, 3) and a reversed span [5, 2) violate nothing, even against a
  // block_any_overlap interval covering 0..9.
  for (const auto& [begin, end] : {std::pair<std::uint64_t, std::uint64_t>{3, 3}, {5, 2}}) {
    EXPECT_EQ(find_protected_span_violation(intervals, begin, end),
              (ProtectedSpanVerdict{ProtectedIntervalId{}, BoundaryViolation::none}));
    EXPECT_FALSE(protected_span_violation_interval(intervals, begin, end).valid());
    EXPECT_FALSE(span_crosses_protection(intervals, begin, end));
  }
}

TEST(ProtectedSpanClassification, ViolationWords) {
  EXPECT_EQ(boundary_violation_name(BoundaryViolation::none), "none");
  EXPECT_EQ(boundary_violation_name(BoundaryViolation::crosses_no_cross_boundary), "crosses_no_cross_boundary");
  EXPECT_EQ(boundary_violation_name(BoundaryViolation::encloses_no_cross_interval), "encloses_no_cross_interval");
  EXPECT_EQ(boundary_violation_name(BoundaryViolation::ambiguous_interval_blocks_candidate),
            "ambiguous_interval_blocks_candidate");
  // A value past the last enumerator maps to "unknown".
  EXPECT_EQ(boundary_violation_name(static_cast<BoundaryViolation>(4)), "unknown");
}

}  // namespace
}  // namespace quillmoth
