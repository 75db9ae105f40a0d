/*
 * Checks create_structural_views, the phase that removes leftover objects from a sidecar database,
 * then builds indexes and views, analyses tables and commits. Each test writes a sidecar with
 * write_structural_sidecar from fixture rows, often with leftover objects appended, and then runs
 * the phase. It compares schema dumps or rows taken before and after the run. Together the tests
 * cover four things: a second run changes nothing, any failure rolls the whole phase back, a held
 * write lock fails the phase before any drop, and timing lines are written per step in a fixed
 * order.
 */
#include "pipeline/structural_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/structural_rows_fixture.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;
using testing::TempDir;

// One bubble before anchor a2 with one public call in its host interval.
std::string one_bubble_rows() {
  // Anchor a1 ends at 1000 ns and a2 starts at 3000 ns, and interval iv-1 spans exactly that host
  // gap. Call c1 at 1500..1600 falls inside it, which is why the run-twice test expects the single
  // runtime-call row bubble-a2|c1|launch.
  return testing::insert_anchor("a1", 0, 0, 1000) + testing::insert_anchor("a2", 1, 3000, 4000) +
         testing::insert_interval({.id = "iv-1", .left_anchor = "a1", .right_anchor = "a2", .host_start_ns = 1000,
                                   .host_end_ns = 3000}) +
         testing::insert_node("N001") +
         testing::insert_placement({.node = "N001", .anchor = "a2", .idle_us = 2.0, .total_us = 4.0}) +
         testing::insert_call({.id = "c1", .name_sql = "'cudaLaunchKernel'", .start_ns = 1500, .end_ns = 1600});
}

// Objects an earlier layout or stage left: the bubble API tables, the
// replay realisation view and a stale runtime-call family view.
constexpr const char* kLeftovers =
    "CREATE TABLE quillmoth_structure_bubble_api_stats (bubble_id TEXT);"
    "CREATE TABLE quillmoth_structure_bubble_api_occurrence (bubble_id TEXT);"
    "CREATE VIEW quillmoth_v_replay_position_realization_member AS SELECT 1 AS member_id;"
    "CREATE VIEW quillmoth_v_runtime_call_family AS SELECT 1 AS stale;";

// Lists every schema object with its quoted SQL, sorted by type and name, so two dumps are equal
// only when the schemas match object for object; quote() shows an object without SQL text as NULL.
std::vector<std::string> schema_dump(const std::string& path) {
  return query_rows(path, "SELECT type, name, tbl_name, quote(sql) FROM sqlite_master ORDER BY type, name");
}

// Calls the three-argument form with no explicit creator list; by default diagnostics are
// discarded and timing is off.
void run_phase(const std::string& path, DiagnosticsSink& diagnostics = discarded_diagnostics(), bool timings = false) {
  create_structural_views(path, timings, diagnostics);
}

// Running the phase a second time on its own output must leave the schema and the bubble rows
// exactly as the first run left them.
TEST(StructuralViews, RunTwiceGivesTheSameSchemaAndBubbles) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  // The leftovers are written next to the rows, so the first run has to clear them out before it
  // builds anything.
  testing::write_structural_sidecar(path, one_bubble_rows() + kLeftovers);
  run_phase(path);
  const std::vector<std::string> schema = schema_dump(path);
  const std::string bubbles = "SELECT * FROM quillmoth_structure_bubble_occurrence ORDER BY bubble_id";
  const std::vector<std::string> bubble_rows = query_rows(path, bubbles);
  ASSERT_EQ(bubble_rows.size(), 1u);
  EXPECT_EQ(query_rows(path, "SELECT bubble_id, runtime_call_id, api_family "
                             "FROM quillmoth_v_structure_bubble_runtime_call"),
            std::vector<std::string>{"bubble-a2|c1|launch"});

  const std::vector<std::string> gone = query_rows(
      path, "SELECT name FROM sqlite_master WHERE name IN ('quillmoth_structure_bubble_api_stats', "
            "'quillmoth_structure_bubble_api_occurrence', 'quillmoth_v_replay_position_realization_member')");
  // gtest evaluates the streamed message only when the check fails, so front() is read only when
  // at least one leftover name came back.
  EXPECT_TRUE(gone.empty()) << gone.front();
  // sqlite_stat1 holds the results of ANALYZE; exactly these three tables must show up there. The
  // stale family view is not named in the absence check above.
  const std::vector<std::string> analysed =
      query_rows(path, "SELECT DISTINCT tbl FROM sqlite_stat1 ORDER BY tbl");
  EXPECT_EQ(analysed, (std::vector<std::string>{"quillmoth_anchor_host_interval", "quillmoth_runtime_call",
                                                "quillmoth_structure_bubble_occurrence"}))
      << "the analysed tables that hold rows";

  run_phase(path);
  EXPECT_EQ(schema_dump(path), schema);
  EXPECT_EQ(query_rows(path, bubbles), bubble_rows);
}

// A failure anywhere after BEGIN leaves every object as it was: the drops
// are rolled back with the rest.
TEST(StructuralViews, AFailureRollsTheWholePhaseBack) {
  struct Case {
    const char* shows;
    std::string inserts;
    void (*extra_creator)(sqlite3*);
    const char* message;
  };
  // Three cases fail at three different points. The first breaks a UNIQUE index built before the
  // views. The second makes an extra creator re-create a view that already exists, which fails
  // through exec_sqlite with the sidecar prefix. The third throws a plain exception, which must
  // reach the caller with no prefix.
  const Case cases[] = {
      {"a duplicate runtime call id fails its UNIQUE index",
       testing::insert_call({.id = "c1", .start_ns = 0, .end_ns = 1}) +
           testing::insert_call({.id = "c1", .start_ns = 2, .end_ns = 3}),
       nullptr,
       "failed to materialize compatibility sidecar: UNIQUE constraint failed: quillmoth_runtime_call.runtime_call_id"},
      {"a statement failing in a creator", one_bubble_rows(),
       [](sqlite3* db) { exec_sqlite(db, "CREATE VIEW quillmoth_v_runtime_device AS SELECT 1", kSidecarExecError); },
       "failed to materialize compatibility sidecar: view quillmoth_v_runtime_device already exists"},
      {"a creator's own exception passes unchanged", one_bubble_rows(),
       [](sqlite3*) { throw std::invalid_argument("semantic tree rows are inconsistent"); },
       "semantic tree rows are inconsistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const TempDir dir;
    const std::string path = dir.file("views.db");
    testing::write_structural_sidecar(path, c.inserts + kLeftovers);
    // Taken after the leftovers are written; an equal dump after the failure shows that the drops
    // were undone too.
    const std::vector<std::string> before = schema_dump(path);
    std::vector<StructuralViewCreator> creators = structural_view_creators();
    // Appended after the standard creators, so it runs only once they have all succeeded.
    if (c.extra_creator != nullptr) creators.push_back({"failing", c.extra_creator});
    EXPECT_EQ(testing::message_of([&] { create_structural_views(path, false, discarded_diagnostics(), creators); }),
              c.message);
    EXPECT_EQ(schema_dump(path), before);
  }
}

// Another writer's lock fails the phase at once (no busy timeout), before
// anything is dropped.
TEST(StructuralViews, ALockedDatabaseFailsBeforeAnyDrop) {
  const TempDir dir;
  const std::string path = dir.file("views.db");
  testing::write_structural_sidecar(path, one_bubble_rows() + kLeftovers);
  const std::vector<std::string> before = schema_dump(path);
  {
    // A second connection takes the write lock with BEGIN IMMEDIATE and holds it while the phase
    // runs.
    const OutputConnection holder = open_compatibility_sidecar(path);
    exec_sqlite(holder.handle(), "BEGIN IMMEDIATE", kSidecarExecError);
    EXPECT_EQ(testing::message_of([&] { run_phase(path); }),
              "failed to materialize compatibility sidecar: database is locked");
    // The lock is released and the holder closed at the end of this scope, before the schema is
    // read again.
    exec_sqlite(holder.handle(), "ROLLBACK", kSidecarExecError);
  }
  EXPECT_EQ(schema_dump(path), before);
}

// Each step's line is written when the step ends, so a failure keeps the
// lines of the steps before it and no more.
TEST(StructuralViews, TimingLinesNameEachStepInOrder) {
  // Keeps each line up to and including '=' so the varying millisecond values drop out. A line
  // with no '=' gives find = npos, npos + 1 = 0, and so an empty key.
  const auto keys = [](const CollectedDiagnostics& diagnostics) {
    std::vector<std::string> keys;
    for (const std::string& line : diagnostics.lines()) keys.push_back(line.substr(0, line.find('=') + 1));
    return keys;
  };
  const TempDir dir;
  const std::string path = dir.file("views.db");
  testing::write_structural_sidecar(path, one_bubble_rows());

  CollectedDiagnostics quiet;
  // With timing off, a successful run writes no lines at all.
  run_phase(path, quiet, false);
  EXPECT_TRUE(quiet.lines().empty());

  CollectedDiagnostics timed;
  run_phase(path, timed, true);
  EXPECT_EQ(keys(timed), (std::vector<std::string>{
                             "timing structural_views_schema_ms=", "timing structural_views_drop_views_ms=",
                             "timing structural_views_indexes_ms=", "timing structural_views_create_views_ms=",
                             "timing structural_views_analyze_ms=", "timing structural_views_commit_ms="}));

  CollectedDiagnostics failed;
  std::vector<StructuralViewCreator> creators = structural_view_creators();
  // The throwing creator runs inside the create-views step, so that step never ends and only the
  // three lines before it are written.
  creators.push_back({"failing", [](sqlite3*) { throw std::runtime_error("boom"); }});
  EXPECT_EQ(testing::message_of([&] { create_structural_views(path, true, failed, creators); }), "boom");
  EXPECT_EQ(keys(failed), (std::vector<std::string>{"timing structural_views_schema_ms=",
                                                    "timing structural_views_drop_views_ms=",
                                                    "timing structural_views_indexes_ms="}));
}

}  // namespace
}  // namespace quillmoth
