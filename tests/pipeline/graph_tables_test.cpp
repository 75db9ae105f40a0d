/*
 * Tests the three sidecar writers for graph replay, exact graph and symbol normalization rows,
 * plus the combined timeline and graph replay writer, against a temporary SQLite file. Row
 * builders give one filled row per kind, and Bundles runs the three writers in turn so each test
 * changes only a few fields. The tests check which empty or negative values become NULL and which
 * are kept, and that empty input still gives empty tables and queryable views. They also check
 * that each call replaces every earlier row, that a refused insert undoes the whole call of that
 * writer, and that existing views with the writers' names are left alone.
 */
#include "pipeline/graph_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "pipeline/symbol_normalization_tables.hpp"
#include "replay/replay_test_profile.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// The eight tables the three writers fill: three from the replay writer, two from the exact graph
// writer and three from the symbol writer.
const std::vector<std::string> kGraphAndSymbolTables = {
    "quillmoth_cuda_graph_replay",          "quillmoth_cuda_graph_envelope",
    "quillmoth_aclgraph_reconstruction_region", "quillmoth_graph_launch",
    "quillmoth_graph_body_member",          "quillmoth_symbol_normalization_policy",
    "quillmoth_symbol_normalization_rule",  "quillmoth_anchor_symbol_normalization"};

// Start 100 ns to end 300 ns is 200 ns, which matches dur_us 0.2. db_idx defaults to 0 so only the
// tests that need it set another index.
GraphReplayRow replay_row(const char* event_id, std::uint32_t db_idx = 0) {
  return {.graph_event_id = event_id, .db_idx = db_idx, .graph_provider = "cuda", .graph_kind = "cuda_graph_replay",
          .event_id = event_id, .stream_id = 7, .start_ns = 100, .end_ns = 300, .dur_us = 0.2, .raw_json = "{}"};
}

GraphEnvelopeRow envelope_row(const char* envelope_id, std::uint32_t db_idx = 0) {
  return {.envelope_id = envelope_id, .db_idx = db_idx, .graph_provider = "cuda", .graph_event_id = "event-1",
          .child_event_id = "event-2", .relation = "contains", .stream_relation = "same_stream"};
}

AclGraphReconstructionRegionRow region_row(const char* region_id, std::uint32_t db_idx = 0) {
  return {.region_id = region_id, .db_idx = db_idx, .graph_provider = "aclgraph", .candidate_id = "c",
          .status = "exact", .boundary_policy = "b", .order_policy = "o", .identity_policy = "i",
          .shape_policy = "s", .dur_us = 1.5};
}

ExactGraphLaunchRow launch_row(const char* launch_id, std::uint32_t db_idx = 0) {
  return {.launch_id = launch_id, .db_idx = db_idx, .graph_provider = "cuda", .graph_event_id = "event-1",
          .anchor_id = "anchor-1", .slot_order = 0, .correlation_id = "5", .match_policy = "m",
          .association_policy = "a", .dur_us = 0.2, .evidence_level = "exact_direct"};
}

ExactGraphBodyMemberRow member_row(const char* member_id, std::uint32_t db_idx = 0) {
  // graph_node_id 0 and original_graph_node_id 7 are the present values the column test expects in
  // its second member row.
  return {.member_id = member_id, .launch_id = "graph-launch-0", .db_idx = db_idx, .graph_provider = "cuda",
          .graph_event_id = "event-1", .slot_order = 0, .kind = "compute", .event_id = "event-2",
          .source_table = "TASK", .dur_us = 0.1, .correlation_id = "5", .graph_node_id = 0,
          .original_graph_node_id = 7, .evidence_level = "exact_direct"};
}

// Positional fields. The policy id and version match every rule and record built here.
SymbolNormalizationPolicyRow policy_row() { return {"symbols", "1", "kind", "/rules.tsv", "abc", "the rules"}; }

SymbolNormalizationRuleRow rule_row(const char* rule_id) {
  return {.policy_id = "symbols", .policy_version = "1", .rule_id = rule_id, .precedence = 10,
          .structural_symbol = "MatMul", .source_line = 3, .description = "a rule"};
}

// candidate_rule_ids 'r|s' holds a pipe, which quote() keeps inside the stored text.
AnchorSymbolNormalizationRow symbol_row(const char* anchor_id, std::uint32_t db_idx = 0) {
  return {.anchor_id = anchor_id, .db_idx = db_idx, .anchor_idx = 1, .event_id = "event-3", .source_path = "p.db",
          .source_table = "TASK", .source_key = "12", .observed_symbol = "MatMul_1",
          .observed_symbol_source = "op_name", .structural_symbol = "MatMul", .policy_id = "symbols",
          .policy_version = "1", .rule_id = "r", .outcome = "matched", .candidate_rule_ids = "r|s",
          .reason_code = "rule_match"};
}

// The graph replay, exact graph and symbol tables, each from the given rows.
struct Bundles {
  std::vector<GraphReplayRow> replays;
  std::vector<GraphEnvelopeRow> envelopes;
  std::vector<AclGraphReconstructionRegionRow> regions;
  std::vector<ExactGraphLaunchRow> launches;
  std::vector<ExactGraphBodyMemberRow> members;
  std::vector<SymbolNormalizationPolicyRow> policies;
  std::vector<SymbolNormalizationRuleRow> rules;
  std::vector<AnchorSymbolNormalizationRow> records;

  // Runs the writers in replay, exact graph, symbol order. An exception from one ends the call
  // before the later writers run.
  void write(const std::string& path) const {
    write_graph_replay_tables(path, replays, envelopes, regions);
    write_exact_graph_tables(path, launches, members);
    write_symbol_normalization_tables(path, policies, rules, records);
  }
};

// Each of the three writers, row by row: the type and value stored for the
// values that have a NULL rule and for those that have none. The first row
// of each table holds the absent values, the second the present ones.
TEST(GraphTables, EachColumnStoresItsValueUnderItsNullRule) {
  Bundles bundles;
  // 0xFFFFFFFF, the largest uint32, is stored as the integer 4294967295 and is neither wrapped nor
  // turned into NULL.
  GraphReplayRow replay = replay_row("event-1", 0xFFFFFFFFu);
  // Replay columns keep an empty correlation id as '' and stream_id -1 as -1.
  replay.correlation_id = "";
  replay.stream_id = -1;
  replay.dur_us = 2.0;
  bundles.replays = {replay};
  GraphEnvelopeRow envelope = envelope_row("e");
  envelope.stream_relation = "";
  envelope.start_offset_us = -0.5;
  bundles.envelopes = {envelope};
  AclGraphReconstructionRegionRow region = region_row("r");
  region.raw_json = "";
  region.first_launch_occurrence_id = 0xFFFFFFFFu;
  bundles.regions = {region};
  ExactGraphLaunchRow absent_launch = launch_row("graph-launch-0");
  // The launch's empty anchor and correlation ids and its negative slot order become NULL, but its
  // empty match_policy stays ''.
  absent_launch.anchor_id = "";
  absent_launch.slot_order = -1;
  absent_launch.correlation_id = "";
  absent_launch.match_policy = "";
  absent_launch.dur_us = 2.0;
  bundles.launches = {absent_launch, launch_row("graph-launch-1")};
  ExactGraphBodyMemberRow absent_member = member_row("m0");
  // Every negative member slot or node id, whether -1, -2 or -3, becomes NULL, while raw_task_id
  // -1 is kept as -1.
  absent_member.slot_order = -2;
  absent_member.correlation_id = "";
  absent_member.graph_node_id = -1;
  absent_member.original_graph_node_id = -3;
  absent_member.source_table = "";
  absent_member.raw_task_id = -1;
  bundles.members = {absent_member, member_row("m1")};
  SymbolNormalizationPolicyRow policy = policy_row();
  policy.description = "";
  bundles.policies = {policy};
  SymbolNormalizationRuleRow rule = rule_row("r");
  rule.precedence = -5;
  rule.description = "";
  bundles.rules = {rule};
  AnchorSymbolNormalizationRow absent_record = symbol_row("anchor-0");
  // For records, empty event ids and symbols become NULL, while an empty source_key stays '' and
  // the largest anchor_idx stays a number.
  absent_record.anchor_idx = 0xFFFFFFFFu;
  absent_record.event_id = "";
  absent_record.observed_symbol = "";
  absent_record.structural_symbol = "";
  absent_record.candidate_rule_ids = "";
  absent_record.source_key = "";
  bundles.records = {absent_record, symbol_row("anchor-1")};
  const TempDir dir;
  const std::string path = dir.file("out.db");
  bundles.write(path);

  struct Case {
    const char* table;
    const char* column;
    std::vector<std::string> stored;  // typeof|quote, in rowid order
  };
  // Unset fields show their defaults: replay context_id and envelope graph_correlation_id are
  // stored as '', and the present member's raw_task_id as 0. dur_us stays real even at 2.0.
  const Case cases[] = {
      {"quillmoth_cuda_graph_replay", "db_idx", {"integer|4294967295"}},
      {"quillmoth_cuda_graph_replay", "correlation_id", {"text|''"}},
      {"quillmoth_cuda_graph_replay", "context_id", {"text|''"}},
      {"quillmoth_cuda_graph_replay", "stream_id", {"integer|-1"}},
      {"quillmoth_cuda_graph_replay", "dur_us", {"real|2.0"}},
      {"quillmoth_cuda_graph_envelope", "stream_relation", {"text|''"}},
      {"quillmoth_cuda_graph_envelope", "graph_correlation_id", {"text|''"}},
      {"quillmoth_cuda_graph_envelope", "start_offset_us", {"real|-0.5"}},
      {"quillmoth_aclgraph_reconstruction_region", "raw_json", {"text|''"}},
      {"quillmoth_aclgraph_reconstruction_region", "first_launch_occurrence_id", {"integer|4294967295"}},
      {"quillmoth_aclgraph_reconstruction_region", "dur_us", {"real|1.5"}},
      {"quillmoth_graph_launch", "anchor_id", {"null|NULL", "text|'anchor-1'"}},
      {"quillmoth_graph_launch", "slot_order", {"null|NULL", "integer|0"}},
      {"quillmoth_graph_launch", "correlation_id", {"null|NULL", "text|'5'"}},
      {"quillmoth_graph_launch", "match_policy", {"text|''", "text|'m'"}},
      {"quillmoth_graph_launch", "dur_us", {"real|2.0", "real|0.2"}},
      {"quillmoth_graph_body_member", "slot_order", {"null|NULL", "integer|0"}},
      {"quillmoth_graph_body_member", "correlation_id", {"null|NULL", "text|'5'"}},
      {"quillmoth_graph_body_member", "graph_node_id", {"null|NULL", "integer|0"}},
      {"quillmoth_graph_body_member", "original_graph_node_id", {"null|NULL", "integer|7"}},
      {"quillmoth_graph_body_member", "source_table", {"text|''", "text|'TASK'"}},
      {"quillmoth_graph_body_member", "raw_task_id", {"integer|-1", "integer|0"}},
      {"quillmoth_graph_body_member", "dur_us", {"real|0.1", "real|0.1"}},
      {"quillmoth_symbol_normalization_policy", "description", {"text|''"}},
      {"quillmoth_symbol_normalization_rule", "precedence", {"integer|-5"}},
      {"quillmoth_symbol_normalization_rule", "description", {"text|''"}},
      {"quillmoth_anchor_symbol_normalization", "anchor_idx", {"integer|4294967295", "integer|1"}},
      {"quillmoth_anchor_symbol_normalization", "event_id", {"null|NULL", "text|'event-3'"}},
      {"quillmoth_anchor_symbol_normalization", "observed_symbol", {"null|NULL", "text|'MatMul_1'"}},
      {"quillmoth_anchor_symbol_normalization", "structural_symbol", {"null|NULL", "text|'MatMul'"}},
      {"quillmoth_anchor_symbol_normalization", "candidate_rule_ids", {"null|NULL", "text|'r|s'"}},
      {"quillmoth_anchor_symbol_normalization", "source_key", {"text|''", "text|'12'"}},
      {"quillmoth_anchor_symbol_normalization", "outcome", {"text|'matched'", "text|'matched'"}},
  };
  // typeof and quote together tell NULL from '' and integer from real, e.g. real|2.0 versus
  // integer|2.
  for (const Case& c : cases) {
    const std::string column = c.column;
    EXPECT_EQ(query_rows(path, "SELECT typeof(" + column + "), quote(" + column + ") FROM " + c.table +
                                   " ORDER BY rowid"),
              c.stored)
        << c.table << "." << c.column;
  }
}

// A profile without graph replays or symbols: the tables exist and are empty,
// and every view over them can be queried once the tables they read exist.
TEST(GraphTables, EmptyBundlesGiveEmptyTablesAndEveryView) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // An IR with no events, so the builders give empty row sets.
  const NativeIr empty;
  write_graph_replay_tables(path, build_graph_replay_rows(empty, "cuda_nsys_sqlite", 0));
  write_exact_graph_tables(path, build_exact_graph_rows(empty, "cuda_nsys_sqlite", 0));
  // A second write of empty bundles over the same file also leaves every table empty.
  Bundles{}.write(path);
  for (const std::string& table : kGraphAndSymbolTables) {
    EXPECT_EQ(query_rows(path, "SELECT count(*) FROM " + table), std::vector<std::string>{"0"}) << table;
  }
  // The writers make their own views only, without the event, anchor and
  // node tables those read.
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"quillmoth_v_cuda_graph_envelope", "quillmoth_v_cuda_graph_replay",
                                      "quillmoth_v_node_graph_body_member"}));

  // The remaining views read the event, anchor and node tables, so those tables are made first.
  ensure_all_compatibility_tables(path);
  {
    const OutputConnection db = open_compatibility_sidecar(path);
    create_replay_cost_member_view(db.handle());
    create_symbol_normalization_views(db.handle());
  }
  const std::vector<std::string> views = query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'view'");
  // Seven views: the three the writers make, the replay cost member view and the three symbol
  // normalization views.
  EXPECT_EQ(views.size(), 7u);
  for (const std::string& view : views) {
    // Every view runs over the empty tables without error and counts zero rows.
    EXPECT_EQ(query_rows(path, "SELECT count(*) FROM " + view), std::vector<std::string>{"0"}) << view;
  }
}

// Every writer clears its tables whole: a second call for database 0 leaves
// none of the rows that a first call wrote for database 1.
TEST(GraphTables, ASecondCallReplacesTheRowsOfEveryDatabaseIndex) {
  Bundles first;
  // Every first-call row carries db_idx 1 while the second call writes db_idx 0. A writer that
  // cleared only the index it writes would leave these rows behind.
  first.replays = {replay_row("event-1", 1), replay_row("event-2", 1)};
  first.envelopes = {envelope_row("e1", 1)};
  first.regions = {region_row("r1", 1)};
  first.launches = {launch_row("graph-launch-0", 1)};
  first.members = {member_row("m1", 1), member_row("m2", 1)};
  first.policies = {policy_row()};
  first.rules = {rule_row("r"), rule_row("s")};
  first.records = {symbol_row("anchor-1", 1)};
  Bundles second;
  second.replays = {replay_row("event-3")};
  second.envelopes = {envelope_row("e3")};
  second.regions = {region_row("r3")};
  second.launches = {launch_row("graph-launch-3")};
  second.members = {member_row("m3")};
  // Both calls write the same policy, which ends up stored once.
  second.policies = {policy_row()};
  second.rules = {rule_row("t")};
  second.records = {symbol_row("anchor-3")};
  const TempDir dir;
  const std::string path = dir.file("out.db");
  first.write(path);
  second.write(path);
  const std::pair<const char*, const char*> kept[] = {
      {"quillmoth_cuda_graph_replay", "graph_event_id"}, {"quillmoth_cuda_graph_envelope", "envelope_id"},
      {"quillmoth_aclgraph_reconstruction_region", "region_id"}, {"quillmoth_graph_launch", "launch_id"},
      {"quillmoth_graph_body_member", "member_id"}, {"quillmoth_symbol_normalization_policy", "policy_id"},
      {"quillmoth_symbol_normalization_rule", "rule_id"}, {"quillmoth_anchor_symbol_normalization", "anchor_id"}};
  const std::vector<std::vector<std::string>> expected = {{"event-3"}, {"e3"}, {"r3"}, {"graph-launch-3"},
                                                          {"m3"},      {"symbols"}, {"t"}, {"anchor-3"}};
  // Only the second call's ids remain in each of the eight tables.
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    EXPECT_EQ(query_rows(path, std::string("SELECT ") + kept[i].second + " FROM " + kept[i].first), expected[i])
        << kept[i].first;
  }
}

// A row SQLite refuses at the end of a call names its row kind, and every
// table of that writer keeps the rows it held before.
TEST(GraphTables, ARefusedLastRowLeavesTheWritersTablesAsTheyWere) {
  Bundles before;
  before.replays = {replay_row("kept")};
  before.regions = {region_row("kept")};
  before.launches = {launch_row("kept")};
  before.members = {member_row("kept")};
  before.policies = {policy_row()};
  before.rules = {rule_row("kept")};
  before.records = {symbol_row("kept")};
  // Copies before, then gives every table new rows. For regions, members and records the last row
  // is 'bad'; envelopes stay empty in both bundles.
  Bundles refused = before;
  refused.replays = {replay_row("new")};
  refused.regions = {region_row("new"), region_row("bad")};
  refused.launches = {launch_row("new")};
  refused.members = {member_row("new"), member_row("bad")};
  refused.rules = {rule_row("new")};
  refused.records = {symbol_row("new"), symbol_row("bad")};
  const TempDir dir;
  const std::string path = dir.file("out.db");
  before.write(path);
  {
    const OutputConnection db = open_compatibility_sidecar(path);
    // The triggers abort the insert of the 'bad' rows only, so each earlier row of the same call
    // has already been accepted when the call fails.
    exec_sqlite(db.handle(),
                     "CREATE TRIGGER refuse_region BEFORE INSERT ON quillmoth_aclgraph_reconstruction_region "
                     "WHEN NEW.region_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                     "CREATE TRIGGER refuse_member BEFORE INSERT ON quillmoth_graph_body_member "
                     "WHEN NEW.member_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                     "CREATE TRIGGER refuse_record BEFORE INSERT ON quillmoth_anchor_symbol_normalization "
                     "WHEN NEW.anchor_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END", kSidecarExecError);
  }
  struct Case {
    const char* message;
    std::function<void()> write;
    std::vector<std::string> tables;  // each holds "kept" only afterwards
  };
  // One case per writer. The replay writer fails on its region after its replay 'new' went in, and
  // the symbol writer fails on its record after rule 'new'.
  const Case cases[] = {
      {"failed to insert ACLGraph reconstruction region row: refused",
       [&] { write_graph_replay_tables(path, refused.replays, refused.envelopes, refused.regions); },
       {"SELECT graph_event_id FROM quillmoth_cuda_graph_replay",
        "SELECT region_id FROM quillmoth_aclgraph_reconstruction_region"}},
      {"failed to insert compatibility exact graph body member row: refused",
       [&] { write_exact_graph_tables(path, refused.launches, refused.members); },
       {"SELECT launch_id FROM quillmoth_graph_launch", "SELECT member_id FROM quillmoth_graph_body_member"}},
      {"failed to insert anchor symbol normalization row: refused",
       [&] { write_symbol_normalization_tables(path, refused.policies, refused.rules, refused.records); },
       {"SELECT rule_id FROM quillmoth_symbol_normalization_rule",
        "SELECT anchor_id FROM quillmoth_anchor_symbol_normalization"}},
  };
  for (const Case& c : cases) {
    // The failure text must name the refused row kind followed by SQLite's 'refused', and every
    // earlier insert of that call must be undone.
    EXPECT_EQ(message_of(c.write), c.message);
    for (const std::string& sql : c.tables) EXPECT_EQ(query_rows(path, sql), std::vector<std::string>{"kept"}) << sql;
  }
}

// The graph writers make their views only where missing: a view of the same
// name stays as it was defined.
TEST(GraphTables, AnExistingGraphViewIsKept) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  const char* views[] = {"quillmoth_v_cuda_graph_replay", "quillmoth_v_cuda_graph_envelope",
                         "quillmoth_v_node_graph_body_member"};
  {
    const OutputConnection db = open_compatibility_sidecar(path);
    for (const char* view : views) {
      // Each view selects a constant, so it can be created before any table exists.
      exec_sqlite(db.handle(), std::string("CREATE VIEW ") + view + " AS SELECT 'kept' AS earlier", kSidecarExecError);
    }
  }
  Bundles bundles;
  bundles.replays = {replay_row("event-1")};
  bundles.launches = {launch_row("graph-launch-0")};
  // Neither the first write nor the repeated one replaces the views.
  bundles.write(path);
  bundles.write(path);
  for (const char* view : views) {
    EXPECT_EQ(query_rows(path, std::string("SELECT * FROM ") + view), std::vector<std::string>{"kept"}) << view;
  }
}

// The timeline and graph replay tables as one unit: the events the replays
// name are there at once for the replay view, and a refused replay leaves
// all six tables as they were.
TEST(GraphTables, TimelineAndGraphReplaysAreWrittenAsOneUnit) {
  // A replay profile with one graph replay unit, launched once with two members.
  testing::ReplayProfile p("CUDA_GRAPH_REPLAY_UNIT", "cuda_nsys_sqlite");
  const ReplayUnitId unit = p.unit();
  p.launch(unit, 0, testing::ReplayProfile::two_members());
  const TimelineEventRows timeline = build_timeline_event_rows(p.profile, 0);
  const SidecarAnchorRowList anchors = build_sidecar_anchor_rows(p.profile, 0);
  const GraphReplayRows replays = build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 0);
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // One call writes the timeline events, sources, anchors and graph replays together.
  write_timeline_and_graph_replay_tables(path, timeline, anchors, replays);
  const std::string counts =
      "SELECT (SELECT count(*) FROM quillmoth_event), (SELECT count(*) FROM quillmoth_event_source), "
      "(SELECT count(*) FROM quillmoth_anchor), (SELECT count(*) FROM quillmoth_cuda_graph_replay), "
      "(SELECT count(*) FROM quillmoth_cuda_graph_envelope), (SELECT count(*) FROM quillmoth_v_cuda_graph_replay)";
  const std::vector<std::string> written = query_rows(path, counts);
  // 3 events, 3 sources, no anchors, 1 replay and 2 envelopes. The replay view already lists the
  // replay although no anchor row exists.
  EXPECT_EQ(written, std::vector<std::string>{"3|3|0|1|2|1"});

  {
    const OutputConnection db = open_compatibility_sidecar(path);
    // This trigger refuses every replay insert, so the next call fails at its replays after its
    // timeline rows went in.
    exec_sqlite(db.handle(),
                     "CREATE TRIGGER refuse_replay BEFORE INSERT ON quillmoth_cuda_graph_replay "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END", kSidecarExecError);
  }
  // A second launch at 310-390, so the rebuilt rows differ from the stored ones.
  p.launch(unit, 1, {{.start = 310, .end = 390}});
  EXPECT_EQ(message_of([&] {
              write_timeline_and_graph_replay_tables(path, build_timeline_event_rows(p.profile, 0), anchors,
                                                     build_graph_replay_rows(p.profile, "cuda_nsys_sqlite", 0));
            }),
            "failed to insert compatibility graph replay row: refused");
  // The counts equal those of the first write, so the new timeline rows were undone together with
  // the refused replays.
  EXPECT_EQ(query_rows(path, counts), written);
}

}  // namespace
}  // namespace quillmoth
