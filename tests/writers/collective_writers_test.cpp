/*
 * Checks the SQLite writers for collective rows: the link table, and the global collective summary
 * and member tables written together or one at a time. Each test writes into a fresh file in a
 * temporary directory and reads it back through query_rows, which joins a row's columns with '|'.
 * The tests check exact stored values, that each write replaces a table's rows, and that a table
 * of an older layout is left as it was on failure. They also check that one refused row leaves
 * both global tables unchanged.
 */
#include "writers/collective_writers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// Every assigned field has a value whose stored text can be checked: db_idx sits at the largest
// 32-bit unsigned value, start_ns is negative and end_ns needs more than 32 bits. Nothing here
// sets connection_id or op_id.
GlobalCollectiveMemberRow member_row(const std::string& anchor_id) {
  GlobalCollectiveMemberRow row;
  row.candidate_collective_key = "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0001";
  row.db_name = "c.db";
  row.db_idx = 4294967295u;
  row.device_id = 1;
  row.member_id = "c.db:db00:dev1";
  row.pair_id = "LP_M002_01_c0a600";
  row.local_node_id = "N157";
  row.occurrence_idx = 1;
  row.idx_in_occurrence = 1;
  row.op_type = "allReduce";
  row.anchor_id = anchor_id;
  row.event_id = "event-9";
  row.source_table = "COMMUNICATION_OP";
  row.source_key = "2";
  row.start_ns = -5;
  row.end_ns = 1765000000000000000;
  row.dur_us = 1.019;
  row.validation_status = "complete";
  row.confidence = 0.85;
  return row;
}

// Rows from this helper differ only by key, so tests can tell them apart and check their stored
// order.
GlobalCollectiveSummaryRow summary_row(const std::string& key) {
  GlobalCollectiveSummaryRow row;
  row.candidate_collective_key = key;
  row.pair_id = "LP_M002_01_c0a600";
  row.occurrence_idx = 1;
  row.op_type = "allReduce";
  row.idx_in_occurrence = 2;
  row.member_count = 2;
  row.expected_world_size = 4;
  row.start_skew_us = 19.452;
  row.duration_skew_us = 1.019;
  row.members = "a b";
  row.missing_members = "unknown_member_1 unknown_member_2";
  row.validation_status = "partial";
  row.confidence = 0.55;
  return row;
}

// What member_row("anchor-183") must store, as columns in table order joined by '|'. Every number
// round-trips unchanged, including 4294967295 and the negative start_ns. The two empty columns
// after source_key are connection_id and op_id.
constexpr const char* kStoredMember =
    "level0:LP_M002_01_c0a600:occ_000001:allReduce:idx_0001|c.db|4294967295|1|c.db:db00:dev1|LP_M002_01_c0a600|"
    "N157|1|1|allReduce|anchor-183|event-9|COMMUNICATION_OP|2|||-5|1765000000000000000|1.019|complete|0.85";

TEST(CollectiveLinkTable, StoresEveryColumnAndEmptyTextsAsText) {
  const testing::TempDir dir;
  const std::string path = dir.file("c.db");
  write_collective_global_link_table(path, {member_row("anchor-183")});
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_collective_global_link"),
            (std::vector<std::string>{kStoredMember}));
  // typeof shows that the empty connection_id and op_id are stored as text values, not NULL.
  EXPECT_EQ(query_rows(path, "SELECT typeof(connection_id), typeof(op_id) FROM quillmoth_collective_global_link"),
            (std::vector<std::string>{"text|text"}));
}

TEST(CollectiveLinkTable, RewritesTheTableWholeAndKeepsItForNoRows) {
  const testing::TempDir dir;
  const std::string path = dir.file("c.db");
  write_collective_global_link_table(path, {member_row("anchor-1"), member_row("anchor-2")});
  // Only the second write's row remains, so each write replaces the whole table rather than
  // appending to it.
  write_collective_global_link_table(path, {member_row("anchor-3")});
  EXPECT_EQ(query_rows(path, "SELECT anchor_id FROM quillmoth_collective_global_link ORDER BY rowid"),
            (std::vector<std::string>{"anchor-3"}));
  // An empty row list still leaves the table in place: count(*) succeeds and returns 0 instead of
  // failing on a missing table.
  write_collective_global_link_table(path, {});
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_collective_global_link"),
            (std::vector<std::string>{"0"}));
}

// A stored table of an older layout is never altered: the INSERT names a
// column it lacks, and the table keeps its rows.
TEST(CollectiveLinkTable, TableWithoutConfidenceFailsToPrepare) {
  const testing::TempDir dir;
  const std::string path = dir.file("c.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE quillmoth_collective_global_link (candidate_collective_key TEXT, "
                              "db_name TEXT, db_idx INTEGER, device_id INTEGER, member_id TEXT, pair_id TEXT, "
                              "local_node_id TEXT, occurrence_idx INTEGER, idx_in_occurrence INTEGER, op_type TEXT, "
                              "anchor_id TEXT, event_id TEXT, source_table TEXT, source_key TEXT, "
                              "connection_id TEXT, op_id TEXT, start_ns INTEGER, end_ns INTEGER, dur_us REAL, "
                              "validation_status TEXT);"
                              "INSERT INTO quillmoth_collective_global_link (anchor_id) VALUES ('old');");
  // The error joins the writer's prefix with SQLite's message naming the missing column. The old
  // row is still there afterwards, so the failure comes before any row is removed.
  EXPECT_EQ(testing::message_of([&] { write_collective_global_link_table(path, {member_row("anchor-1")}); }),
            "failed to prepare compatibility sidecar SQL: table quillmoth_collective_global_link has no column "
            "named confidence");
  EXPECT_EQ(query_rows(path, "SELECT anchor_id FROM quillmoth_collective_global_link"),
            (std::vector<std::string>{"old"}));
}

TEST(GlobalCollectiveTables, MemberRowsEqualTheLinkRowsAndBothTablesAreIndexed) {
  const testing::TempDir dir;
  const std::string path = dir.file("g.db");
  GlobalCollectiveRows rows;
  rows.summary_rows = {summary_row("k2"), summary_row("k1")};
  rows.member_rows = {member_row("anchor-183")};
  write_global_collective_tables(path, rows);
  write_collective_global_link_table(path, rows.member_rows);
  // Writing the same member rows to both tables gives identical SELECT * results, so the member
  // and link tables share their columns and column order.
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_global_collective_member"),
            query_rows(path, "SELECT * FROM quillmoth_collective_global_link"));
  // Summary rows keep their input order by rowid, k2 before k1, rather than being sorted by key;
  // the two empty columns are not set by summary_row.
  EXPECT_EQ(query_rows(path, "SELECT * FROM quillmoth_global_collective_summary ORDER BY rowid"),
            (std::vector<std::string>{
                "k2|LP_M002_01_c0a600|1|allReduce|2|2|4|19.452|1.019|||a b|unknown_member_1 unknown_member_2|"
                "partial|0.55",
                "k1|LP_M002_01_c0a600|1|allReduce|2|2|4|19.452|1.019|||a b|unknown_member_1 unknown_member_2|"
                "partial|0.55"}));
  // Only these two indexes exist in the file, so the link table writer adds none of its own.
  EXPECT_EQ(query_rows(path, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"idx_global_collective_member_key", "idx_global_collective_status"}));
}

TEST(GlobalCollectiveTables, EachWriterRewritesOnlyItsOwnTable) {
  const testing::TempDir dir;
  const std::string path = dir.file("g.db");
  GlobalCollectiveRows rows;
  rows.summary_rows = {summary_row("k1")};
  rows.member_rows = {member_row("anchor-1"), member_row("anchor-2")};
  write_global_collective_tables(path, rows);
  // Rewriting only the summary table leaves both member rows in place; the member write below is
  // checked the other way round.
  write_global_collective_summary_table(path, {summary_row("k9")});
  EXPECT_EQ(query_rows(path, "SELECT candidate_collective_key FROM quillmoth_global_collective_summary"),
            (std::vector<std::string>{"k9"}));
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_global_collective_member"),
            (std::vector<std::string>{"2"}));
  write_global_collective_member_table(path, {member_row("anchor-7")});
  EXPECT_EQ(query_rows(path, "SELECT anchor_id FROM quillmoth_global_collective_member"),
            (std::vector<std::string>{"anchor-7"}));
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM quillmoth_global_collective_summary"),
            (std::vector<std::string>{"1"}));
}

TEST(GlobalCollectiveTables, FailedRowLeavesBothTablesAsTheyWere) {
  const testing::TempDir dir;
  const std::string path = dir.file("g.db");
  GlobalCollectiveRows rows;
  rows.summary_rows = {summary_row("k1")};
  rows.member_rows = {member_row("anchor-1")};
  write_global_collective_tables(path, rows);
  // A trigger stands for any row the database refuses.
  testing::create_db_from_sql(path,
                              "CREATE TRIGGER refuse BEFORE INSERT ON quillmoth_global_collective_member "
                              "WHEN NEW.anchor_id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  GlobalCollectiveRows failing;
  failing.summary_rows = {summary_row("k2")};
  failing.member_rows = {member_row("good"), member_row("bad")};
  // The error names the member table and carries the trigger's message.
  EXPECT_EQ(testing::message_of([&] { write_global_collective_tables(path, failing); }),
            "failed to insert compatibility global collective member row: refused");
  // Neither the new summary row nor the member row "good", listed before the refused one, remains,
  // so the two tables change together or not at all.
  EXPECT_EQ(query_rows(path, "SELECT candidate_collective_key FROM quillmoth_global_collective_summary"),
            (std::vector<std::string>{"k1"}));
  EXPECT_EQ(query_rows(path, "SELECT anchor_id FROM quillmoth_global_collective_member"),
            (std::vector<std::string>{"anchor-1"}));
}

}  // namespace
}  // namespace quillmoth
