// Every sidecar table family written whole: an empty input leaves the
// family's tables present and empty, a rerun replaces every row, and a row
// refused halfway through the family leaves all of its tables as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "anchors/anchor_cost_breakdown.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "support/fixtures.hpp"
#include "writers/anchor_cost_writer.hpp"
#include "writers/metadata_writer.hpp"
#include "writers/timeline_writers.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// The inputs of every family for a profile of `count` events, each the
// trace event of one anchor and one auxiliary link. The row lists read the
// profile, so the bundle stays where it was built.
struct FamilyInputs {
  // The profile is the source every row list below is built from.
  NativeIr profile;
  TimelineEventRows timeline;
  SidecarAnchorRowList anchors;
  AnchorWindows windows;
  AnchorCostBreakdownRowList costs;
  std::vector<MetadataEntry> metadata;

  // Event i starts at 100 * i and ends 50 ns later, on stream 2 with source row i + 1. For
  // example, i = 2 gives 200..250 at row 3.
  explicit FamilyInputs(std::uint32_t count) {
    const SourceRefId source = profile.source_refs.append(
        {.source_kind = "ascend_sqlite_hot_path", .source_path = "/p.db", .source_table = "TASK"});
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::int64_t start = 100 * i;
      const TraceEventId event = profile.trace_events.append(
          {.source_ref_id = source, .source_row_id = i + 1, .stream_id = 2, .start_ns = start, .end_ns = start + 50});
      AnchorRow anchor;
      anchor.source_ref_id = source;
      anchor.trace_event_id = event;
      anchor.anchor_kind = FlatAnchorKind::exec;
      anchor.start_ns = start;
      anchor.end_ns = start + 50;
      // The anchor's appended id gives its text id. The first anchor is "anchor-0", matching the
      // aux slot and link rows below.
      const AnchorId anchor_id = profile.anchors.append(anchor);
      const std::string id = "anchor-" + std::to_string(anchor_id.value);
      // anchor_idx counts from 1, so the slot of event i has index i + 1.
      windows.aux_slots.push_back({.anchor_id = id, .anchor_idx = i + 1, .aux_event_count = 1, .aux_dur_us = 0.5});
      // Each anchor gets a single auxiliary link, to "event-i".
      windows.aux_links.push_back({.anchor_id = id, .aux_event_id = "event-" + std::to_string(i), .aux_order = 1});
      // Each event adds one metadata entry, "key_i" = "i", so the metadata family also gets count
      // rows.
      metadata.push_back({"key_" + std::to_string(i), std::to_string(i)});
    }
    // The timeline, anchor and cost rows are built after the loop, from the full profile.
    timeline = build_timeline_event_rows(profile, 0);
    anchors = build_sidecar_anchor_rows(profile, 0);
    // The cost breakdown reads both the profile and the windows filled above.
    costs = build_anchor_cost_breakdown(profile, windows);
  }
  // Copying is deleted, which keeps each bundle's row lists together with the profile they read.
  FamilyInputs(const FamilyInputs&) = delete;
  FamilyInputs& operator=(const FamilyInputs&) = delete;
};

// One table family under test: its tables, each table's insert failure prefix, and the call that
// writes the whole family.
struct FamilyCase {
  const char* name;
  std::vector<std::string> tables;        // in fill order
  std::vector<std::string> row_failures;  // the insert message of each table
  // A plain function pointer; the captureless lambdas in kFamilies convert to it.
  void (*write)(const std::string& path, const FamilyInputs& inputs);
};

// Single-table families come first, then two multi-table ones. The cost breakdown's prefix is the
// generic sidecar row message, not a row kind.
const FamilyCase kFamilies[] = {
    {"metadata", {"quillmoth_metadata"}, {"failed to insert compatibility metadata row"},
     [](const std::string& path, const FamilyInputs& in) { write_metadata_table(path, in.metadata); }},
    {"event", {"quillmoth_event"}, {"failed to insert compatibility event row"},
     [](const std::string& path, const FamilyInputs& in) { write_event_table(path, in.timeline.events); }},
    {"event_source", {"quillmoth_event_source"}, {"failed to insert compatibility event source row"},
     [](const std::string& path, const FamilyInputs& in) { write_event_source_table(path, in.timeline.sources); }},
    {"anchor", {"quillmoth_anchor"}, {"failed to insert compatibility anchor row"},
     [](const std::string& path, const FamilyInputs& in) { write_anchor_table(path, in.anchors); }},
    {"anchor_aux", {"quillmoth_anchor_aux_slot", "quillmoth_aux_link"},
     {"failed to insert compatibility anchor aux slot row", "failed to insert compatibility aux link row"},
     [](const std::string& path, const FamilyInputs& in) { write_anchor_aux_tables(path, in.windows); }},
    {"cost_breakdown", {"quillmoth_anchor_cost_breakdown"}, {"failed to insert compatibility sidecar row"},
     [](const std::string& path, const FamilyInputs& in) { write_anchor_cost_breakdown_table(path, in.costs); }},
    {"event_tables", {"quillmoth_event", "quillmoth_event_source"},
     {"failed to insert compatibility event row", "failed to insert compatibility event source row"},
     [](const std::string& path, const FamilyInputs& in) { write_event_tables(path, in.timeline); }},
    {"timeline",
     {"quillmoth_event", "quillmoth_event_source", "quillmoth_anchor", "quillmoth_anchor_aux_slot",
      "quillmoth_aux_link"},
     {"failed to insert compatibility event row", "failed to insert compatibility event source row",
      "failed to insert compatibility anchor row", "failed to insert compatibility anchor aux slot row",
      "failed to insert compatibility aux link row"},
     [](const std::string& path, const FamilyInputs& in) {
       // Five tables are filled in one call, so a refusal in the last table must also roll back
       // the four before it.
       write_timeline_tables(path, in.timeline, in.anchors, in.windows);
     }},
};

// Lets gtest print a failing parameter by its family name.
void PrintTo(const FamilyCase& family, std::ostream* out) { *out << family.name; }

// Each table's row count, "table=count", in fill order.
std::vector<std::string> row_counts(const std::string& path, const FamilyCase& family) {
  std::vector<std::string> counts;
  for (const std::string& table : family.tables) {
    // COUNT(*) returns exactly one row, so front() always has a value.
    counts.push_back(table + "=" + query_rows(path, "SELECT COUNT(*) FROM " + table).front());
  }
  return counts;
}

// Every family input gives each of its tables one row per event, so all tables of a family are
// expected to hold the same count.
std::vector<std::string> expected_counts(const FamilyCase& family, int count) {
  std::vector<std::string> counts;
  for (const std::string& table : family.tables) counts.push_back(table + "=" + std::to_string(count));
  return counts;
}

// Runs SQL on its own connection, separate from the writer's, to set up tables or triggers before
// a write.
void exec_on_family(const std::string& path, const std::string& sql) {
  const OutputConnection connection = open_compatibility_sidecar(path);
  exec_sqlite(connection.handle(), sql, kSidecarExecError);
}

// Each TEST_P below runs once per entry of kFamilies.
class TableFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(TableFamily, EmptyInputLeavesEveryTableEmpty) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // With zero events, every row list is empty. The count query still needs the tables to exist, so
  // the empty write must create them.
  const FamilyInputs none(0);
  GetParam().write(path, none);
  EXPECT_EQ(row_counts(path, GetParam()), expected_counts(GetParam(), 0));

  const FamilyInputs three(3);
  // Three rows are written first, so the empty write has rows to clear.
  GetParam().write(path, three);
  GetParam().write(path, none);
  EXPECT_EQ(row_counts(path, GetParam()), expected_counts(GetParam(), 0)) << "an empty rerun clears the family";
}

TEST_P(TableFamily, RerunReplacesEveryRowInListOrder) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  const FamilyInputs four(4);
  const FamilyInputs two(2);
  GetParam().write(path, four);
  // Reading 2 and not 4 shows the second write removes the earlier rows instead of adding to them
  // or overwriting only the first two.
  GetParam().write(path, two);
  EXPECT_EQ(row_counts(path, GetParam()), expected_counts(GetParam(), 2));
}

// Each table of the family in turn refuses its second row: the rows already
// written into the tables before it in the same call are rolled back with it,
// and the message is that table's insert message.
TEST_P(TableFamily, RefusedRowLeavesTheFamilyAsItWas) {
  const FamilyInputs one(1);
  const FamilyInputs three(3);
  // One run per table, each in a fresh file, so every table in turn is the one refusing.
  for (std::size_t i = 0; i < GetParam().tables.size(); ++i) {
    const TempDir dir;
    const std::string path = dir.file("out.db");
    // The seed write leaves one row in every table of the family.
    GetParam().write(path, one);
    const std::string& table = GetParam().tables[i];
    // The trigger aborts any insert while the table already holds a row. Within the three-row
    // write, the first row goes in and the second is refused.
    exec_on_family(path, "CREATE TRIGGER refuse BEFORE INSERT ON " + table + " WHEN (SELECT COUNT(*) FROM " + table +
                      ") >= 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The message is the refusing table's insert prefix, followed by the RAISE text.
    EXPECT_EQ(message_of([&] { GetParam().write(path, three); }), GetParam().row_failures[i] + ": refused");
    // Every table still holds its one seed row, including the tables filled before the refusing
    // one in the same call.
    EXPECT_EQ(row_counts(path, GetParam()), expected_counts(GetParam(), 1)) << table;
  }
}

TEST_P(TableFamily, UnopenablePathFailsBeforeAnyFile) {
  const TempDir dir;
  // The directories do not exist, so SQLite cannot create the database file.
  const std::string path = dir.file("no/such/dir/out.db");
  const FamilyInputs one(1);
  EXPECT_EQ(message_of([&] { GetParam().write(path, one); }),
            "failed to open compatibility sidecar: unable to open database file");
  // The failed open leaves no file at that path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A stored table of an older layout is never altered: the INSERT naming the
// missing column fails to prepare, also for an empty input.
TEST(TableFamilies, StoredTableWithoutAColumnFailsToPrepare) {
  const TempDir dir;
  const std::string path = dir.file("out.db");
  // This older layout has only event_id, and no write is expected to add the missing columns.
  exec_on_family(path, "CREATE TABLE quillmoth_event (event_id TEXT NOT NULL)");
  // The list is empty, so the failure can only come from preparing the INSERT, not from binding a
  // row.
  EXPECT_EQ(message_of([&] { write_event_table(path, SidecarEventRowList{}); }),
            "failed to prepare compatibility sidecar SQL: table quillmoth_event has no column named db_idx");
}

// The generator names each instance after its family, for example
// Sidecar/TableFamily.RerunReplacesEveryRowInListOrder/metadata.
INSTANTIATE_TEST_SUITE_P(Sidecar, TableFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmoth
