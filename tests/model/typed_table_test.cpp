/*
 * Checks the typed tables of the native IR. TypedTable hands out dense ids and checks rows when
 * they are appended. InternTable gives one id to each distinct text. AnchorTable fills in a
 * missing symbol with an identity fallback. NativeIr holds all the tables together and can be
 * moved as a whole. Failed appends are checked to leave the table unchanged, and capacity limits
 * are set with set_capacity_for_testing so that exhaustion can be reached quickly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/native_ir.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;

// Positional fields build the row, and the new id is the row count before the append: 0, 1, then
// 2. at() returns the row with its own id filled in.
TEST(TypedTable, AppendHandsOutDenseIdsInOrder) {
  TypedTable<StreamId, StreamRow> streams;
  EXPECT_EQ(streams.append(SourceRefId{0}, 1u, 7), StreamId{0});
  EXPECT_EQ(streams.append(SourceRefId{0}, 1u, 8), StreamId{1});
  const StreamId third = streams.append(SourceRefId{0}, 2u, 9);
  EXPECT_EQ(third, StreamId{2});
  EXPECT_EQ(streams.at(third).id, third);
  EXPECT_EQ(streams.at(third).device_id, 2u);
  EXPECT_EQ(streams.at(third).stream_id, 9);
  EXPECT_EQ(streams.size(), 3u);
}

// Rows of more than four fields take no positional fields: fields of equal
// types given in the wrong order would otherwise still compile.
template <class Table, class... Fields>
concept AppendsByPosition = requires(Table& table, Fields... fields) { table.append(fields...); };

// Of these four row types, only StreamRow accepts its fields by position.
static_assert(AppendsByPosition<TypedTable<StreamId, StreamRow>, SourceRefId, std::uint32_t, std::int64_t>);
static_assert(!AppendsByPosition<TypedTable<SourceRefId, SourceRefRow>, std::string, std::string, std::string>);
static_assert(!AppendsByPosition<TypedTable<TraceEventId, TraceEventRow>, SourceRefId, std::int64_t>);
static_assert(!AppendsByPosition<TokenTable, AnchorId, SymbolId>);

TEST(TypedTable, AppendOfARowBuiltByNameTakesTheNextIdAndTheRowChecks) {
  TypedTable<TaskId, TaskRow> tasks;
  tasks.append({});
  // The id given in the row, 9, is ignored. The next dense id, 1, is assigned and written into the
  // row.
  const TaskId id = tasks.append({.id = TaskId{9}, .trace_event_id = TraceEventId{4}, .task_id = 12, .model_id = 3});
  EXPECT_EQ(id, TaskId{1});
  const TaskRow& row = tasks.at(id);
  EXPECT_EQ(row.id, id) << "the row's own id is replaced";
  EXPECT_EQ(row.trace_event_id, TraceEventId{4});
  EXPECT_EQ(row.task_id, 12);
  EXPECT_EQ(row.model_id, 3);
  EXPECT_EQ(row.global_task_id, -1) << "fields left out keep their defaults";
  EXPECT_FALSE(row.op_name.valid());

  // In this row the id field is token_id, and the table overwrites it in the same way.
  TokenTable tokens;  // a row whose id field is not named `id`
  tokens.append({});
  EXPECT_EQ(tokens.append({.token_id = TokenId{7}, .sequence_index = 1}), TokenId{1});
  EXPECT_EQ(tokens.at(TokenId{1}).token_id, TokenId{1});

  TypedTable<RuntimeCallId, RuntimeCallRow> calls;
  // A zero-length interval is refused with a message naming the row type.
  EXPECT_EQ(message_of([&] { calls.append({.source_ref_id = SourceRefId{0}, .start_ns = 5, .end_ns = 5}); }),
            "RuntimeCallRow interval must have positive duration");
  // With capacity 0, even a valid row fails, and neither failed append adds a row.
  calls.set_capacity_for_testing(0);
  EXPECT_EQ(message_of([&] { calls.append({.source_ref_id = SourceRefId{0}, .start_ns = 5, .end_ns = 6}); }),
            "typed id space exhausted");
  EXPECT_EQ(calls.size(), 0u);
}

TEST(TypedTable, AtRejectsInvalidAndOutOfRangeIdsWithTheTypeName) {
  NativeIr profile;
  profile.source_refs.append({.source_kind = "ascend_sqlite_hot_path", .source_path = "a.db", .source_table = "TASK"});
  profile.trace_events.append({
      .source_ref_id = SourceRefId{0},
      .source_row_id = 1,
      .stream_id = 0u,
      .start_ns = 10,
      .end_ns = 20,
  });
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // Both a default id and an id equal to the row count are out of range. TraceEventId{1} is the
  // first invalid index after one append. The message names the id type.
  const Case cases[] = {
      {"invalid trace event", [&] { (void)profile.trace_events.at(TraceEventId{}); }, "TraceEventId is out of range"},
      {"trace event at the row count", [&] { (void)profile.trace_events.at(TraceEventId{1}); },
       "TraceEventId is out of range"},
      {"anchor in an empty table", [&] { (void)profile.anchors.at(AnchorId{0}); }, "AnchorId is out of range"},
      {"replay unit", [&] { (void)profile.replay_units.at(ReplayUnitId{}); }, "ReplayUnitId is out of range"},
      {"symbol", [&] { (void)profile.symbols.at(SymbolId{0}); }, "SymbolId is out of range"},
      {"string", [&] { (void)profile.strings.at(StringId{}); }, "StringId is out of range"},
      {"region member", [&] { (void)profile.replay_composition_region_members.at(ReplayCompositionRegionMemberId{3}); },
       "ReplayCompositionRegionMemberId is out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.call(), std::out_of_range) << c.what;
    EXPECT_EQ(message_of(c.call), c.message) << c.what;
  }
  // Id 0 is valid after the single append.
  EXPECT_NO_THROW((void)profile.trace_events.at(TraceEventId{0}));
}

TEST(TypedTable, AppendPastCapacityThrowsAndLeavesTheTableUnchanged) {
  TypedTable<TaskId, TaskRow> tasks;
  tasks.set_capacity_for_testing(2);
  tasks.append({});
  tasks.append({});
  // The third append exceeds capacity 2, throws overflow_error and leaves the size at 2.
  EXPECT_THROW(tasks.append({}), std::overflow_error);
  EXPECT_EQ(message_of([&] { tasks.append({}); }), "typed id space exhausted");
  EXPECT_EQ(tasks.size(), 2u);

  InternTable<SymbolId> symbols;
  symbols.set_capacity_for_testing(1);
  const SymbolId known = symbols.intern("known");
  // Finding an existing text needs no new id, so it succeeds even when the table is full. Only a
  // new text fails.
  EXPECT_EQ(symbols.intern("known"), known) << "a known text interns even in a full table";
  EXPECT_EQ(message_of([&] { symbols.intern("new"); }), "typed id space exhausted");
  EXPECT_EQ(symbols.size(), 1u);
}

TEST(InternTable, EqualTextsShareOneIdAndComparisonIsBytewise) {
  InternTable<SymbolId> symbols;
  const SymbolId abc = symbols.intern(std::string("abc"));
  EXPECT_EQ(symbols.intern("abc"), abc);
  EXPECT_EQ(symbols.size(), 1u);
  // Comparison is by bytes, so "ABC" gets its own id. The empty text is an ordinary text with an
  // id of its own, which makes three ids in all.
  EXPECT_NE(symbols.intern("ABC"), abc);
  const SymbolId empty = symbols.intern("");
  EXPECT_EQ(symbols.at(empty), "");
  EXPECT_EQ(symbols.intern(std::string()), empty);
  EXPECT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols.find("abc"), abc);
  // find never adds a text. A missing text gives an invalid id.
  EXPECT_FALSE(symbols.find("missing").valid());
  EXPECT_EQ(symbols.text_or_empty(abc), "abc");
  EXPECT_EQ(symbols.text_or_empty(SymbolId{}), "");
  // An invalid id reads as "", but a valid-looking id past the end throws. Ids 0 to 2 exist, so 3
  // is out of range.
  EXPECT_THROW((void)symbols.text_or_empty(SymbolId{3}), std::out_of_range);
}

TEST(InternTable, InternByMoveEmptiesTheArgumentOnlyForANewText) {
  InternTable<SymbolId> symbols;
  // The text is longer than a small-string buffer, so taking it leaves the argument empty, and
  // that shows the table took the string.
  std::string fresh = "a text long enough to live on the heap";
  const SymbolId id = symbols.intern(std::move(fresh));
  EXPECT_TRUE(fresh.empty());
  std::string again = "a text long enough to live on the heap";
  // The text is already known, so the argument is left as it was.
  EXPECT_EQ(symbols.intern(std::move(again)), id);
  EXPECT_EQ(again, "a text long enough to live on the heap");
}

TEST(InternTable, LookupsSurviveGrowthAndMoves) {
  InternTable<SymbolId> symbols;
  // Ids follow the order of interning, so "s17" gets 17. Short texts keep their bytes inside the
  // string object, so a lookup key that pointed at those bytes would go stale when the storage
  // grows or moves. The checks after both kinds of move catch that.
  for (int i = 0; i < 5000; ++i) symbols.intern("s" + std::to_string(i));  // short texts live inside the string
  InternTable<SymbolId> moved(std::move(symbols));
  EXPECT_EQ(symbols.size(), 0u);
  EXPECT_EQ(moved.intern("s4321"), SymbolId{4321});
  EXPECT_EQ(moved.at(SymbolId{17}), "s17");
  InternTable<SymbolId> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.find("s0"), SymbolId{0});
  EXPECT_EQ(assigned.size(), 5000u);
}

TEST(RuntimeCallRow, AppendChecksSourceThenDurationThenCapacity) {
  struct Case {
    const char* what;
    SourceRefId source;
    std::int64_t start;
    std::int64_t end;
    std::uint64_t capacity;
    std::string message;
  };
  // The cases show the order of the checks. An invalid source is reported even when the duration
  // is also bad, and a bad duration is reported before a full table. Only a good row reports
  // exhaustion, and no case adds a row.
  const Case cases[] = {
      {"invalid source with zero duration", SourceRefId{}, 5, 5, 10, "RuntimeCallRow source_ref_id is invalid"},
      {"equal start and end", SourceRefId{0}, 5, 5, 10, "RuntimeCallRow interval must have positive duration"},
      {"end before start", SourceRefId{0}, 6, 5, 10, "RuntimeCallRow interval must have positive duration"},
      {"bad duration in a full table", SourceRefId{0}, 5, 5, 0, "RuntimeCallRow interval must have positive duration"},
      {"good row in a full table", SourceRefId{0}, 5, 6, 0, "typed id space exhausted"},
  };
  for (const Case& c : cases) {
    TypedTable<RuntimeCallId, RuntimeCallRow> calls;
    calls.set_capacity_for_testing(c.capacity);
    EXPECT_EQ(message_of([&] {
                calls.append({
                    .source_ref_id = c.source,
                    .provider = RuntimeProvider::ascend,
                    .clock_domain = ClockDomain::profiler_host,
                    .correlation_kind = CorrelationKind::ascend_connection_id,
                    .start_ns = c.start,
                    .end_ns = c.end,
                });
              }),
              c.message)
        << c.what;
    EXPECT_EQ(calls.size(), 0u) << c.what;
  }
  TypedTable<RuntimeCallId, RuntimeCallRow> calls;
  // A valid row in a table of default capacity gets id 0.
  EXPECT_EQ(calls.append({
      .source_ref_id = SourceRefId{0},
      .source_row_id = 3,
      .provider = RuntimeProvider::cuda,
      .clock_domain = ClockDomain::profiler_host,
      .correlation_kind = CorrelationKind::cuda_correlation_id,
      .start_ns = 5,
      .end_ns = 6,
  }),
            RuntimeCallId{0});
}

TEST(AnchorTable, IdentityFallbackFillsTheMissingSymbolOfAnUnsupportedDecision) {
  struct Case {
    const char* what;
    SymbolId symbol;
    SymbolId observed;
    SymbolNormalizationOutcome outcome;
    SymbolId want_symbol;
    SymbolId want_observed;
    std::string want_rule;
    SymbolNormalizationOutcome want_outcome;
  };
  using O = SymbolNormalizationOutcome;
  // The fallback applies only when the outcome is unsupported and exactly one of the two symbols
  // is valid. The missing symbol is copied from the other, the rule becomes
  // fallback.identity-preserve and the outcome becomes identity. Conflict, both symbols present,
  // or neither present leave the row as it was.
  const Case cases[] = {
      {"no structural symbol, observed 5", SymbolId{}, SymbolId{5}, O::unsupported, SymbolId{5}, SymbolId{5},
       "fallback.identity-preserve", O::identity},
      {"structural 4, no observed symbol", SymbolId{4}, SymbolId{}, O::unsupported, SymbolId{4}, SymbolId{4},
       "fallback.identity-preserve", O::identity},
      {"conflict stays as it is", SymbolId{}, SymbolId{5}, O::conflict, SymbolId{}, SymbolId{5}, "rule.x", O::conflict},
      {"both symbols present", SymbolId{2}, SymbolId{5}, O::unsupported, SymbolId{2}, SymbolId{5}, "rule.x",
       O::unsupported},
      {"no symbol at all", SymbolId{}, SymbolId{}, O::unsupported, SymbolId{}, SymbolId{}, "rule.x", O::unsupported},
  };
  for (const Case& c : cases) {
    AnchorTable anchors;
    AnchorRow row;
    row.symbol = c.symbol;
    row.observed_symbol = c.observed;
    row.observed_symbol_source = ObservedSymbolSource::task_op_name;
    // Rule texts are interned in the anchor table, and the row stores only the id.
    row.symbol_rule_id = anchors.intern_rule_text("rule.x");
    row.symbol_outcome = c.outcome;
    const AnchorId id = anchors.append(row);
    const AnchorRow& stored = anchors.at(id);
    EXPECT_EQ(stored.anchor_id, AnchorId{0}) << c.what;
    EXPECT_EQ(stored.symbol, c.want_symbol) << c.what;
    EXPECT_EQ(stored.observed_symbol, c.want_observed) << c.what;
    EXPECT_EQ(anchors.rule_text(stored.symbol_rule_id), c.want_rule) << c.what;
    EXPECT_EQ(stored.symbol_outcome, c.want_outcome) << c.what;
    EXPECT_EQ(stored.observed_symbol_source, ObservedSymbolSource::task_op_name) << c.what;
    // append also writes the new rule id into the row it was given.
    EXPECT_EQ(anchors.rule_text(row.symbol_rule_id), c.want_rule)
        << c.what << ": the caller's record shows the fallback too";
    // An unset candidate list reads back as empty text.
    EXPECT_EQ(anchors.rule_text(stored.symbol_candidate_rule_ids), "") << c.what << ": no candidates reads as empty";
  }

  AnchorTable full;
  full.set_capacity_for_testing(0);
  AnchorRow row;
  row.observed_symbol = SymbolId{5};
  const AnchorRuleTextId rule = full.intern_rule_text("rule.x");
  row.symbol_rule_id = rule;
  // A full table throws before it applies the fallback, so the caller's row keeps its rule and
  // still has no symbol.
  EXPECT_THROW(full.append(row), std::overflow_error);
  EXPECT_EQ(row.symbol_rule_id, rule) << "a full table leaves the caller's record untouched";
  EXPECT_EQ(full.rule_text(row.symbol_rule_id), "rule.x");
  EXPECT_FALSE(row.symbol.valid());
}

TEST(AnchorTable, AssignedRowsGetTheirIdsAndTheFallback) {
  AnchorTable anchors;
  // Rows 0 and 1 keep the default outcome. Row 1 has a symbol but no observed symbol, and row 2
  // has a canonicalized outcome.
  std::vector<AnchorRow> rows(3);
  rows[1].symbol = SymbolId{4};
  rows[2].symbol_rule_id = anchors.intern_rule_text("rule.x");
  rows[2].symbol_outcome = SymbolNormalizationOutcome::canonicalized;
  anchors.assign_rows(std::move(rows));
  ASSERT_EQ(anchors.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(anchors[i].anchor_id, AnchorId{i});
  // Row 1 gets the fallback: the observed symbol is copied from its symbol, and the rule is
  // fallback.identity-preserve. Row 2's outcome is not the fallback case, so its rule is kept.
  EXPECT_EQ(anchors[1].observed_symbol, SymbolId{4});
  EXPECT_EQ(anchors.rule_text(anchors[1].symbol_rule_id), "fallback.identity-preserve");
  EXPECT_EQ(anchors.rule_text(anchors[2].symbol_rule_id), "rule.x");
  // assign_rows on a table that already has rows throws logic_error and keeps the three rows.
  EXPECT_THROW(anchors.assign_rows(std::vector<AnchorRow>(1)), std::logic_error);
  EXPECT_EQ(anchors.size(), 3u);

  AnchorTable small;
  small.set_capacity_for_testing(1);
  // Two rows exceed capacity 1, so nothing is assigned and the table stays empty.
  EXPECT_THROW(small.assign_rows(std::vector<AnchorRow>(2)), std::overflow_error);
  EXPECT_TRUE(small.empty());
}

TEST(NativeIr, StartsEmptyWithAnIndependentReconciliationPolicy) {
  const NativeIr profile;
  // The tables start empty, the reconciliation policy's unmatched_behavior starts as
  // "independent", and the symbol normalization policy id starts empty.
  EXPECT_EQ(profile.strings.size() + profile.symbols.size() + profile.source_refs.size() + profile.trace_events.size() +
                profile.tasks.size() + profile.anchors.size() + profile.tokens.size() + profile.replay_units.size(),
            0u);
  EXPECT_EQ(profile.event_reconciliation.policy.unmatched_behavior, "independent");
  EXPECT_TRUE(profile.event_reconciliation.decisions.empty());
  EXPECT_TRUE(profile.symbol_normalization_policy.policy_id.empty());
}

TEST(NativeIr, MoveKeepsIdsAndLeavesTheSourceEmpty) {
  NativeIr loaded;
  const SourceRefId source = loaded.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "p.db",
      .source_table = "TASK",
  });
  const SymbolId name = loaded.symbols.intern("MatMul");
  const TraceEventId event = loaded.trace_events.append({
      .source_ref_id = source,
      .source_row_id = 11,
      .stream_id = 2u,
      .start_ns = 100,
      .end_ns = 200,
      .raw_name = name,
  });
  loaded.tasks.append({.source_ref_id = source, .trace_event_id = event, .task_id = 7});
  loaded.replay_units.append({.source_ref_id = source});

  NativeIr owned(std::move(loaded));
  // The moved-from profile reads as a fresh one: its tables are empty and its policy is the
  // default, not an emptied string.
  EXPECT_EQ(loaded.trace_events.size(), 0u);
  EXPECT_EQ(loaded.symbols.size(), 0u);
  EXPECT_EQ(loaded.source_refs.size(), 0u);
  EXPECT_EQ(loaded.event_reconciliation.policy.unmatched_behavior, "independent");
  // The ids are kept, so the event and symbol ids issued before the move still find the same rows
  // in the new owner.
  EXPECT_EQ(owned.symbols.at(owned.trace_events.at(event).raw_name), "MatMul");
  EXPECT_EQ(owned.tasks.at(TaskId{0}).trace_event_id, event);

  NativeIr assigned;
  assigned = std::move(owned);
  EXPECT_EQ(owned.tasks.size(), 0u);
  EXPECT_EQ(assigned.source_refs.at(source).source_path, "p.db");
  EXPECT_EQ(assigned.symbols.find("MatMul"), name);
}

TEST(NativeIr, ReplayUnitAnchorSpanIsTheOneInPlaceChange) {
  NativeIr profile;
  const ReplayUnitId unit = profile.replay_units.append({
      .graph_template_id = GraphTemplateId{0},
      .source_ref_id = SourceRefId{0},
  });
  // A new replay unit has no anchor span until one is set.
  EXPECT_FALSE(profile.replay_units.at(unit).first_anchor_id.valid());
  profile.set_replay_unit_anchor_span(unit, AnchorId{3}, AnchorId{9});
  EXPECT_EQ(profile.replay_units.at(unit).first_anchor_id, AnchorId{3});
  EXPECT_EQ(profile.replay_units.at(unit).last_anchor_id, AnchorId{9});
  // Only one unit exists, so ReplayUnitId{1} is out of range and the span is not written.
  EXPECT_EQ(message_of([&] { profile.set_replay_unit_anchor_span(ReplayUnitId{1}, AnchorId{0}, AnchorId{0}); }),
            "ReplayUnitId is out of range");
}

}  // namespace
}  // namespace quillmoth
