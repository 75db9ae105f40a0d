// The replay-body pattern tables as a user queries them: domains, Positions,
// patterns and occurrences with their cost sums, issues, and the guarantees
// of the rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/sqlite_connection.hpp"
#include "replay/replay_body_pattern_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Recovery settings shared by every write; the failure test copies them and sets only worker_count
// to zero to see the write refused.
constexpr ReplayBodyRecoveryConfig kConfig{0, 4096, 1, 5000000, 10000};

// Opens with read_write_create so SQL can be run on an output file, here to install a trigger on
// one the tables were already written to.
void exec(const std::string& path, const std::string& sql) {
  const SqliteConnection db(path, SqliteOpenFlags{.access = SqliteAccess::read_write_create}, path, "no handle");
  exec_sqlite(db.handle(), sql, "test SQL: ");
}

// The eight tables of the family, in the order table_counts reports them; the quillmoth_v_ views
// are not counted.
const char* const kTables[] = {"pattern_run",  "pattern_domain",      "pattern_definition", "pattern_occurrence",
                               "position",     "position_refinement", "position_member",    "pattern_issue"};

// Each count becomes "table=N" so a failed comparison names the table that changed; COUNT(*)
// yields one row, taken with front().
std::vector<std::string> table_counts(const std::string& path) {
  std::vector<std::string> counts;
  for (const char* table : kTables) {
    counts.push_back(table + std::string("=") +
                     query_rows(path, std::string("SELECT COUNT(*) FROM quillmoth_replay_body_") + table).front());
  }
  return counts;
}

// Reads the file as raw bytes so that equality proves a refused write left the file untouched.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Aggregates of body template 0 on device 2: stream 1 runs A B A B A B with
// medians 10, 20, ... and one unsupported share at Position 3; stream 4 has
// ordinals 0 and 2, a gap.
struct TwoDomains {
  // Supplies the symbols A and B that the aggregates' identities are looked up in.
  NativeIr profile;
  // Its aggregates are pushed in order, so stream 1 takes indices 0 to 5 and stream 4 takes 6 and
  // 7; the Position rows cite them as replay-cost-aggregate-N.
  ExactReplayAnalysis analysis;

  TwoDomains() {
    profile.symbols.intern("A");
    profile.symbols.intern("B");
    const std::string letters = "ABABAB";
    for (std::uint32_t i = 0; i < letters.size(); ++i) {
      // The median is 10 times the ordinal plus one, so i = 3 gives letter B, median 40 and the
      // only unsupported share.
      add(1, i, letters.substr(i, 1), 10 * (i + 1), i != 3);
    }
    // Ordinals 0 and 2 leave out 1, which is what gets this domain rejected as
    // non_dense_position_sequence.
    add(4, 0, "A", 7, true);
    add(4, 2, "B", 8, true);
  }

  // Every aggregate has p25 one below and p75 one above its median, a share of 1000 ppm and counts
  // of 2, so each span sum in the tests follows from its medians alone.
  void add(std::uint32_t stream, std::uint32_t ordinal, const std::string& identity, std::int64_t median,
           bool share_supported) {
    analysis.aggregates.push_back({.graph_template_id = GraphTemplateId{0},
                                   .device_id = 2,
                                   .slot_role = SlotRole::cuda_graph,
                                   .replay_body_template_id = ReplayBodyTemplateId{0},
                                   .stream_id = stream,
                                   .task_ordinal = ordinal,
                                   .identity = profile.symbols.find(identity),
                                   .member_occurrence_count = 2,
                                   .replay_unit_count = 2,
                                   .launch_member_count = 2,
                                   .scheduled_work_share_supported = share_supported,
                                   .duration_p25_ns = median - 1,
                                   .duration_median_ns = median,
                                   .duration_p75_ns = median + 1,
                                   .scheduled_work_share_ppm = 1000});
  }
};

TEST(ReplayBodyPatternRun, SupportStatusCountsDomains) {
  struct Case {
    std::uint64_t supported;
    std::uint64_t rejected;
    const char* status;
  };
  // A run with no supported domain is unsupported whatever the rejected count; supported domains
  // alone give supported, and a mix of both gives partial.
  const std::vector<Case> cases = {
      {0, 0, "unsupported"},  // a run without any domain supports nothing
      {0, 3, "unsupported"},
      {2, 0, "supported"},
      {2, 1, "partial"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replay_body_pattern_run_support_status(c.supported, c.rejected), c.status)
        << c.supported << " supported, " << c.rejected << " rejected";
  }
}

TEST(ReplayBodyPatternTables, SupportedAndRejectedDomains) {
  const testing::TempDir dir;
  const std::string out = dir.file("body.db");
  const TwoDomains in;
  // The 3 is the run number: it becomes the suffix of replay-body-pattern-run-3 and is repeated in
  // each row of the family.
  write_replay_body_pattern_tables(out, in.profile, in.analysis, 3, kConfig);

  // Partial because one domain is supported and one rejected; the 8 is the Position count, six on
  // stream 1 and two on stream 4.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_pattern_run"),
            (std::vector<std::string>{
                "replay-body-pattern-run-3|3|partial||analysis_quality_v1|quillmoth_replay_cost_aggregate|8|1|1"}));
  // Domain 0 is stream 1 with six Positions and its structure filled in; domain 1 is stream 4,
  // rejected for its gap, with two Positions and every structure column zero.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_pattern_domain ORDER BY domain_id"),
            (std::vector<std::string>{
                "replay-body-domain-0|replay-body-pattern-run-3|3|2|0|cuda_graph|role_collapsed|0|1|supported||6|"
                "analysis_quality_v1|done|1|2|3|2.0|5|4|8",
                "replay-body-domain-1|replay-body-pattern-run-3|3|2|0|cuda_graph|role_collapsed|0|4|rejected|"
                "non_dense_position_sequence|2|analysis_quality_v1|done|0|0|0|0.0|0|0|0"}));
  // A repeat of three A B iterations under the root; only the repeat has a
  // repeat count.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_pattern_definition ORDER BY rowid"),
            (std::vector<std::string>{
                "replay-body-domain-0-pattern-0|replay-body-domain-0|3|2|N001|seq|Seq||NULL|0|0|1|6|grammar_state_root",
                "replay-body-domain-0-pattern-1|replay-body-domain-0|3|2|N002|repeat|Rep x3||3|1|1|1|6|"
                "grammar_state_repeat_body_macro_run",
                "replay-body-domain-0-pattern-2|replay-body-domain-0|3|2|N003|atom|A|compute|NULL|2|1|3|1|"
                "grammar_state_repeat_body_atom",
                "replay-body-domain-0-pattern-3|replay-body-domain-0|3|2|N004|atom|B|compute|NULL|2|1|3|1|"
                "grammar_state_repeat_body_atom"}));
  // Sums over each span; the share of Position 3 is unsupported, and so is
  // that of every span holding it.
  EXPECT_EQ(query_rows(out, "SELECT occurrence_id, pattern_id, ifnull(parent_occurrence_id, '-'), occurrence_index, "
                            "edge_order, repeat_iteration, position_start, position_end_exclusive, position_count, "
                            "duration_p25_sum_ns, duration_median_sum_ns, duration_p75_sum_ns, "
                            "scheduled_work_share_ppm_sum, scheduled_work_share_supported "
                            "FROM quillmoth_replay_body_pattern_occurrence WHERE occurrence_id GLOB '*-[0125]' "
                            "ORDER BY rowid"),
            (std::vector<std::string>{
                "replay-body-domain-0-occurrence-0|replay-body-domain-0-pattern-0|-|0|0|0|0|6|6|204|210|216|6000|0",
                "replay-body-domain-0-occurrence-1|replay-body-domain-0-pattern-1|replay-body-domain-0-occurrence-0|"
                "0|1|0|0|6|6|204|210|216|6000|0",
                "replay-body-domain-0-occurrence-2|replay-body-domain-0-pattern-2|replay-body-domain-0-occurrence-1|"
                "0|1|1|0|1|1|9|10|11|1000|1",
                "replay-body-domain-0-occurrence-5|replay-body-domain-0-pattern-3|replay-body-domain-0-occurrence-1|"
                "1|4|2|3|4|1|39|40|41|1000|0"}));
  // A rejected domain still lists its Positions.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_position WHERE domain_id = 'replay-body-domain-1'"),
            (std::vector<std::string>{
                "replay-body-domain-1-position-0|replay-body-domain-1|3|2|0|replay-cost-aggregate-6|A|compute|2|2|2|6|"
                "7|8|1000|1",
                "replay-body-domain-1-position-1|replay-body-domain-1|3|2|1|replay-cost-aggregate-7|B|compute|2|2|2|7|"
                "8|9|1000|1"}));
  // Eight Positions in all; stream 4's two are numbered 0 and 1 although their task ordinals are 0
  // and 2.
  EXPECT_EQ(query_rows(out, "SELECT COUNT(*) FROM quillmoth_replay_body_position"), (std::vector<std::string>{"8"}));
  // The root's slot 1 refines to the repeat, and the repeat's slots 1 and 2 refine to the A and B
  // atoms, one row for each parent-child link among the four definitions.
  EXPECT_EQ(query_rows(out, "SELECT parent_position_id, slot_ordinal, child_position_id "
                            "FROM quillmoth_replay_body_position_refinement ORDER BY rowid"),
            (std::vector<std::string>{"replay-body-domain-0-pattern-0|1|replay-body-domain-0-pattern-1",
                                      "replay-body-domain-0-pattern-1|1|replay-body-domain-0-pattern-2",
                                      "replay-body-domain-0-pattern-1|2|replay-body-domain-0-pattern-3"}));
  // A child_occurrence member names the child pattern and occurrence and leaves the terminal
  // columns NULL; a terminal_token member, like the one of occurrence 5, names its Position,
  // ordinal 3, and aggregate 3 instead.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_position_member "
                            "WHERE parent_occurrence_id GLOB '*-occurrence-[05]' OR child_occurrence_id GLOB '*-5' "
                            "ORDER BY rowid"),
            (std::vector<std::string>{
                "replay-body-domain-0-pattern-0|replay-body-domain-0-occurrence-0|1|1|child_occurrence|"
                "replay-body-domain-0-pattern-1|replay-body-domain-0-occurrence-1|NULL|NULL|NULL|"
                "replay-body-domain-0|3|2",
                "replay-body-domain-0-pattern-1|replay-body-domain-0-occurrence-1|2|2|child_occurrence|"
                "replay-body-domain-0-pattern-3|replay-body-domain-0-occurrence-5|NULL|NULL|NULL|"
                "replay-body-domain-0|3|2",
                "replay-body-domain-0-pattern-3|replay-body-domain-0-occurrence-5|0|1|terminal_token|NULL|NULL|"
                "replay-body-domain-0-position-3|3|replay-cost-aggregate-3|replay-body-domain-0|3|2"}));
  // Only the rejected domain raises an issue here; the run gets no issue of its own while one
  // domain is supported.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_replay_body_pattern_issue"),
            (std::vector<std::string>{"replay-body-pattern-issue-0|replay-body-pattern-run-3|replay-body-domain-1|3|2|"
                                      "non_dense_position_sequence|replay-body Position ordinals are not dense and "
                                      "zero-based"}));
  // The Position views read the same rows under Position names.
  EXPECT_EQ(query_rows(out, "SELECT position_id, position_kind, terminal_positions_per_occurrence "
                            "FROM quillmoth_v_replay_body_position_definition WHERE repeat_count IS NOT NULL"),
            (std::vector<std::string>{"replay-body-domain-0-pattern-1|repeat|6"}));
  // The root sums every Position of stream 1: p25 9+19+29+39+49+59 = 204, medians 10+20+…+60 =
  // 210, p75 216 and shares 6 × 1000; its support is 0 because it spans Position 3.
  EXPECT_EQ(query_rows(out, "SELECT * FROM quillmoth_v_replay_body_position_occurrence "
                            "WHERE occurrence_id GLOB '*-[05]' ORDER BY occurrence_id"),
            (std::vector<std::string>{
                "replay-body-domain-0-occurrence-0|replay-body-domain-0-pattern-0|replay-body-domain-0|NULL|3|2|0|0|0|"
                "6|6|204|210|216|6000|0",
                "replay-body-domain-0-occurrence-5|replay-body-domain-0-pattern-3|replay-body-domain-0|"
                "replay-body-domain-0-occurrence-1|3|2|1|2|3|4|1|39|40|41|1000|0"}));
  // The occurrence view keeps one row per occurrence-table row, adding and dropping none.
  EXPECT_EQ(query_rows(out, "SELECT COUNT(*) FROM quillmoth_v_replay_body_position_occurrence"),
            query_rows(out, "SELECT COUNT(*) FROM quillmoth_replay_body_pattern_occurrence"));
  // Position 3 of stream 1 resolves through its terminal member to B with the median 40 given to
  // ordinal 3.
  EXPECT_EQ(query_rows(out, "SELECT terminal_identity, terminal_kind, duration_median_ns "
                            "FROM quillmoth_v_replay_body_position_direct_member WHERE terminal_position_ordinal = 3"),
            (std::vector<std::string>{"B|compute|40"}));
  // A member that is a child occurrence has no terminal Position and keeps
  // its row with the terminal columns empty.
  EXPECT_EQ(query_rows(out, "SELECT parent_occurrence_id, member_order, slot_ordinal, member_kind, "
                            "quote(child_occurrence_id), quote(terminal_identity), quote(duration_median_ns) "
                            "FROM quillmoth_v_replay_body_position_direct_member "
                            "WHERE parent_occurrence_id GLOB '*-occurrence-5' "
                            "OR (parent_occurrence_id GLOB '*-occurrence-1' AND member_order = 1) ORDER BY 1, 2, 3"),
            (std::vector<std::string>{
                "replay-body-domain-0-occurrence-1|1|1|child_occurrence|'replay-body-domain-0-occurrence-2'|NULL|NULL",
                "replay-body-domain-0-occurrence-1|1|2|child_occurrence|'replay-body-domain-0-occurrence-3'|NULL|NULL",
                "replay-body-domain-0-occurrence-5|1|0|terminal_token|NULL|'B'|40"}));
  // Child-occurrence members stay in the direct-member view, so its count matches the member
  // table's.
  EXPECT_EQ(query_rows(out, "SELECT COUNT(*) FROM quillmoth_v_replay_body_position_direct_member"),
            query_rows(out, "SELECT COUNT(*) FROM quillmoth_replay_body_position_member"));
  // A sits at Positions 0, 2 and 4 with medians 10, 30 and 50, giving min 10, avg 30.0 and max 50;
  // B at 1, 3 and 5 gives 20, 40.0 and 60.
  EXPECT_EQ(query_rows(out, "SELECT pattern_id, min_occurrence_median_sum_ns, avg_occurrence_median_sum_ns, "
                            "max_occurrence_median_sum_ns FROM quillmoth_v_replay_body_pattern "
                            "WHERE node_kind = 'atom' ORDER BY pattern_id"),
            (std::vector<std::string>{"replay-body-domain-0-pattern-2|10|30.0|50",
                                      "replay-body-domain-0-pattern-3|20|40.0|60"}));
  // The repeat's occurrence covers Positions 0 to 5, listed in order.
  EXPECT_EQ(query_rows(out, "SELECT group_concat(position_ordinal) FROM quillmoth_v_replay_body_pattern_position "
                            "WHERE occurrence_id = 'replay-body-domain-0-occurrence-1'"),
            (std::vector<std::string>{"0,1,2,3,4,5"}));
}

// With every domain rejected the run-level issue comes first and the domain
// issues are numbered after it; a Position without identity stores none.
TEST(ReplayBodyPatternTables, OnlyRejectedDomains) {
  const testing::TempDir dir;
  const std::string out = dir.file("body.db");
  TwoDomains in;
  // Keeps only aggregate 0, the A at ordinal 0 of stream 1, and clears its identity, so domain 0
  // becomes a single Position without identity.
  in.analysis.aggregates.resize(1);
  in.analysis.aggregates[0].identity = SymbolId{};
  // A lone ordinal 1 on stream 4 does not start at zero, so domain 1 is rejected for a non-dense
  // sequence.
  in.add(4, 1, "A", 7, true);
  write_replay_body_pattern_tables(out, in.profile, in.analysis, 0, kConfig);
  // One Position per domain gives position_count 2, with none of the two domains supported.
  EXPECT_EQ(query_rows(out, "SELECT support_status, reason_codes, position_count, supported_domain_count, "
                            "rejected_domain_count FROM quillmoth_replay_body_pattern_run"),
            (std::vector<std::string>{"unsupported|no_supported_replay_body_domains|2|0|2"}));
  // The run-level issue has NULL domain and device; the domain issues follow it in domain order.
  EXPECT_EQ(query_rows(out, "SELECT issue_id, ifnull(domain_id, 'NULL'), ifnull(device_id, 'NULL'), code "
                            "FROM quillmoth_replay_body_pattern_issue ORDER BY rowid"),
            (std::vector<std::string>{
                "replay-body-pattern-issue-0|NULL|NULL|no_supported_replay_body_domains",
                "replay-body-pattern-issue-1|replay-body-domain-0|2|invalid_position_identity",
                "replay-body-pattern-issue-2|replay-body-domain-1|2|non_dense_position_sequence"}));
  // Both rejected domains still write their Positions, and the one without identity keeps its
  // kind.
  EXPECT_EQ(query_rows(out, "SELECT position_id, identity, kind FROM quillmoth_replay_body_position ORDER BY rowid"),
            (std::vector<std::string>{"replay-body-domain-0-position-0||compute",
                                      "replay-body-domain-1-position-0|A|compute"}));
  // With no supported domain no pattern definition is written.
  EXPECT_EQ(query_rows(out, "SELECT COUNT(*) FROM quillmoth_replay_body_pattern_definition"),
            (std::vector<std::string>{"0"}));
}

// One supported domain over the Positions of `in` with a graph made by hand,
// for graphs the grammar does not make.
ReplayBodyRecovery recovery_with_graph(StructuralOccurrenceGraph graph, std::vector<std::uint64_t> positions) {
  // Each entry of positions selects an aggregate by index: {3} picks the B at stream 1 ordinal 3
  // with median 40, and an index past the end throws std::out_of_range during the write.
  ReplayBodyRecovery recovery;
  ReplayBodyDomainResult& domain = recovery.domains.emplace_back();
  domain.device_id = 2;
  domain.stream_id = 1;
  domain.support_status = ReplayBodyDomainStatus::supported;
  domain.positions = std::move(positions);
  domain.graph = std::move(graph);
  // Counted as supported without any check, so the hand-made graph is written as given.
  recovery.supported_domain_count = 1;
  return recovery;
}

TEST(ReplayBodyPatternTables, EmptySpanSumsToNothing) {
  // The root over Position 0 holds the atom and, after it, an empty sequence.
  StructuralOccurrenceGraph graph;
  const StructuralNodeDefId root =
      graph.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 0, 0, "root");
  const StructuralNodeDefId atom = graph.add_atom_def("A", "compute", SymbolId{0}, 1, 0, "atom");
  const StructuralNodeDefId empty =
      graph.add_node_def(StructuralNodeKind::sequence, "Empty", "", SymbolId{}, 0, 1, 0, "empty");
  const StructuralNodeOccurrenceId top = graph.add_covered_occurrence(root, StructuralNodeOccurrenceId{}, 0, 0, 1, 0);
  graph.add_covered_occurrence(atom, top, 1, 0, 1, 0);
  // Starts and ends at Position 1, so this sequence covers no Position.
  graph.add_covered_occurrence(empty, top, 2, 1, 1, 0);

  const testing::TempDir dir;
  const std::string out = dir.file("body.db");
  const TwoDomains in;
  // This entry point takes an already built recovery in place of recovering one from the analysis.
  write_replay_body_recovery_tables(out, in.profile, in.analysis, recovery_with_graph(std::move(graph), {3}), 0,
                                    kConfig);
  // Root and atom both cover Position 0, which is aggregate 3, so they sum to 39/40/41 with that
  // aggregate's unsupported share; the empty span sums to zeros and reports 1, since it holds
  // nothing unsupported.
  EXPECT_EQ(query_rows(out, "SELECT occurrence_id, position_start, position_count, duration_p25_sum_ns, "
                            "duration_median_sum_ns, duration_p75_sum_ns, scheduled_work_share_ppm_sum, "
                            "scheduled_work_share_supported FROM quillmoth_replay_body_pattern_occurrence "
                            "ORDER BY rowid"),
            (std::vector<std::string>{"replay-body-domain-0-occurrence-0|0|1|39|40|41|1000|0",
                                      "replay-body-domain-0-occurrence-1|0|1|39|40|41|1000|0",
                                      "replay-body-domain-0-occurrence-2|1|0|0|0|0|0|1"}));
  // The empty sequence is defined with zero Positions per occurrence.
  EXPECT_EQ(query_rows(out, "SELECT local_pattern_id, positions_per_occurrence FROM "
                            "quillmoth_replay_body_pattern_definition ORDER BY rowid"),
            (std::vector<std::string>{"N001|1", "N002|1", "N003|0"}));
}

TEST(ReplayBodyPatternTables, FailuresLeaveTheFamilyAsItWas) {
  const testing::TempDir dir;
  const std::string out = dir.file("body.db");
  const TwoDomains in;
  // The first write gives the reference counts that every failure below must leave in place.
  write_replay_body_pattern_tables(out, in.profile, in.analysis, 3, kConfig);
  const std::vector<std::string> written = table_counts(out);
  EXPECT_EQ(written, (std::vector<std::string>{"pattern_run=1", "pattern_domain=2", "pattern_definition=4",
                                               "pattern_occurrence=8", "position=8", "position_refinement=3",
                                               "position_member=13", "pattern_issue=1"}));

  // A zero setting is refused before the file is opened.
  const std::string before = file_bytes(out);
  ReplayBodyRecoveryConfig no_workers = kConfig;
  no_workers.worker_count = 0;
  // The inner handler checks the message and rethrows so that EXPECT_THROW still sees the
  // exception type.
  EXPECT_THROW(
      {
        try {
          write_replay_body_pattern_tables(out, in.profile, in.analysis, 3, no_workers);
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(), "worker_count must be nonzero");
          throw;
        }
      },
      std::invalid_argument);
  // The existing file is byte-for-byte the same after the refusal.
  EXPECT_EQ(file_bytes(out), before);
  EXPECT_THROW(write_replay_body_pattern_tables(dir.file("new.db"), in.profile, in.analysis, 3, no_workers),
               std::invalid_argument);
  // Refused against a path that does not exist, the write creates no file there.
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));

  // Occurrences of one pattern spanning 1 and 2 Positions.
  StructuralOccurrenceGraph uneven;
  const StructuralNodeDefId root =
      uneven.add_node_def(StructuralNodeKind::sequence, "Seq", "", SymbolId{}, 0, 0, 0, "root");
  const StructuralNodeDefId x = uneven.add_node_def(StructuralNodeKind::sequence, "X", "", SymbolId{}, 0, 1, 0, "x");
  const StructuralNodeDefId atom = uneven.add_atom_def("A", "compute", SymbolId{0}, 2, 0, "atom");
  const StructuralNodeOccurrenceId top = uneven.add_covered_occurrence(root, StructuralNodeOccurrenceId{}, 0, 0, 3, 0);
  const StructuralNodeOccurrenceId first = uneven.add_covered_occurrence(x, top, 1, 0, 1, 0);
  uneven.add_covered_occurrence(atom, first, 1, 0, 1, 0);
  // The first x occurrence spans Positions 0 to 1 and this one spans 1 to 3, so one definition has
  // spans of sizes 1 and 2.
  const StructuralNodeOccurrenceId second = uneven.add_covered_occurrence(x, top, 2, 1, 3, 0);
  uneven.add_covered_occurrence(atom, second, 1, 1, 2, 0);
  uneven.add_covered_occurrence(atom, second, 2, 2, 3, 0);

  struct Case {
    const char* name;
    std::function<void()> write;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inconsistent span sizes",
       [&] {
         // Positions {0, 2, 4} are the A aggregates at stream 1 ordinals 0, 2 and 4, enough for
         // the graph's three Positions; the span check is what fails.
         write_replay_body_recovery_tables(out, in.profile, in.analysis, recovery_with_graph(uneven, {0, 2, 4}), 3,
                                           kConfig);
       },
       "replay-body pattern definition has inconsistent span sizes"},
      {"a Position past the aggregates",
       [&] {
         // The analysis holds eight aggregates, so index 99 is past the end.
         write_replay_body_recovery_tables(out, in.profile, in.analysis, recovery_with_graph({}, {99}), 3, kConfig);
       },
       ""},
      {"a refused insert of the last table",
       [&] {
         // The trigger aborts every insert into the issue table, so this write fails only after
         // the other tables' rows have been written.
         exec(out, "CREATE TRIGGER refuse BEFORE INSERT ON quillmoth_replay_body_pattern_issue "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
         write_replay_body_pattern_tables(out, in.profile, in.analysis, 3, kConfig);
       },
       "failed to insert replay-body pattern issue: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.write();
      // Reached only if the write returned, which every case must not do.
      ADD_FAILURE() << "written";
    } catch (const std::exception& error) {
      // An empty message stands for the standard library's bounds check.
      if (c.message.empty()) {
        EXPECT_NE(dynamic_cast<const std::out_of_range*>(&error), nullptr) << error.what();
      } else {
        EXPECT_EQ(error.what(), c.message);
      }
    }
    // After each failure every table still has the counts of the first write, so no failure left
    // part of a rewrite behind.
    EXPECT_EQ(table_counts(out), written);
  }
}

}  // namespace
}  // namespace quillmoth
