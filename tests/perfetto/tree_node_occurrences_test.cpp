/*
 * Checks load_node_occurrences, which reads the quillmoth_tree_node_occurrence table into lists
 * grouped by node key (database index, device, view and node id). When the Position tables are
 * present, it also fills each occurrence's parent occurrence index and member order from them. The
 * tests build the tables from SQL in a temporary database and compare lists through a small
 * projection of their membership fields. Without the Position tables an occurrence keeps parent -1
 * and order 0. A membership table without its partner tables makes the load query fail.
 */
#include "perfetto/tree_node_occurrences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "perfetto/execution_tree_nodes.hpp"
#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// c has three occurrences in view sem, listed out of time order, two of them starting at 100 and
// differing only in end, plus one in view other; p's single row carries the non-zero metrics
// checked below and a NULL repeat context.
constexpr const char* kOccurrenceTable =
    "CREATE TABLE quillmoth_tree_node_occurrence(node_id TEXT, local_node_id TEXT, db_idx INTEGER,"
    " device_id INTEGER, view_name TEXT, occurrence_idx INTEGER, repeat_context TEXT, anchor_start_idx INTEGER,"
    " anchor_end_idx INTEGER, anchor_count INTEGER, start_ns INTEGER, end_ns INTEGER, compute_us REAL,"
    " comm_us REAL, idle_us REAL, total_us REAL, self_us REAL, aux_events INTEGER, aux_us REAL);"
    "INSERT INTO quillmoth_tree_node_occurrence VALUES"
    " ('p', 'n0', 0, 1, 'sem', 0, NULL, 0, 9, 10, 100, 900, 1.5, 0.25, 0, 1.75, 0, 2, 0.5),"
    " ('c', 'n1', 0, 1, 'sem', 2, 'n0#2', 5, 9, 5, 500, 900, 0, 0, 0, 0, 0, 0, 0),"
    " ('c', 'n1', 0, 1, 'sem', 1, 'n0#1', 0, 4, 5, 100, 500, 0, 0, 0, 0, 0, 0, 0),"
    " ('c', 'n1', 0, 1, 'sem', 0, 'n0#1', 0, 4, 5, 100, 400, 0, 0, 0, 0, 0, 0, 0),"
    " ('c', 'n1', 0, 1, 'other', 0, NULL, 0, 4, 5, 100, 400, 0, 0, 0, 0, 0, 0, 0);";

// Position tables over the tree whose semantic projection is the view
// "sem": c's occurrences 0 and 2 are members 1 and 2 of p's occurrence 0;
// a member of another kind and a Position of no loaded node change nothing.
constexpr const char* kPositionTables =
    "CREATE TABLE quillmoth_semantic_tree(tree_id TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT,"
    " semantic_projection TEXT);"
    "INSERT INTO quillmoth_semantic_tree VALUES ('t', 0, 1, 'positions', 'sem');"
    "CREATE TABLE quillmoth_position_occurrence(occurrence_id TEXT, position_id TEXT, db_idx INTEGER,"
    " device_id INTEGER, tree_id TEXT, view_name TEXT, occurrence_idx INTEGER);"
    "INSERT INTO quillmoth_position_occurrence VALUES"
    " ('po0', 'p', 0, 1, 't', 'positions', 0), ('co0', 'c', 0, 1, 't', 'positions', 0),"
    " ('co1', 'c', 0, 1, 't', 'positions', 1), ('co2', 'c', 0, 1, 't', 'positions', 2),"
    " ('zo0', 'z', 0, 1, 't', 'positions', 0);"
    "CREATE TABLE quillmoth_position_member(parent_occurrence_id TEXT, child_occurrence_id TEXT,"
    " member_order INTEGER, member_kind TEXT, db_idx INTEGER, device_id INTEGER, tree_id TEXT, view_name TEXT);"
    "INSERT INTO quillmoth_position_member VALUES"
    " ('po0', 'co0', 1, 'child_occurrence', 0, 1, 't', 'positions'),"
    " ('po0', 'co2', 2, 'child_occurrence', 0, 1, 't', 'positions'),"
    " ('po0', 'co1', 7, 'terminal_token', 0, 1, 't', 'positions'),"
    " ('po0', 'zo0', 1, 'child_occurrence', 0, 1, 't', 'positions');";

// Each call writes t.db in the given folder, so a test calls it once per TempDir.
OccurrenceMap load(const TempDir& dir, const std::string& sql) {
  const std::string path = dir.file("t.db");
  testing::create_db_from_sql(path, sql);
  const SqliteConnection db = open_timeline_database(path);
  return load_node_occurrences(db);
}

// Only the membership-related fields, so whole lists compare with the defaulted ==.
struct Membership {
  std::int32_t occurrence_idx;
  std::string repeat_context;
  std::int32_t parent_occurrence_idx;
  std::int32_t member_order;
  bool operator==(const Membership&) const = default;
};

std::vector<Membership> memberships(const std::vector<TreeNodeOccurrence>& list) {
  std::vector<Membership> out;
  for (const TreeNodeOccurrence& o : list) {
    out.push_back({o.occurrence_idx, o.repeat_context, o.parent_occurrence_idx, o.member_order});
  }
  return out;
}

TEST(LoadNodeOccurrences, GroupsByNodeKeyInTimeOrder) {
  const TempDir dir;
  const OccurrenceMap occurrences = load(dir, kOccurrenceTable);
  ASSERT_EQ(occurrences.size(), 3u);
  // Order is by start, then by end: occurrence 0 (100 to 400) precedes 1 (100 to 500), then 2
  // (starting at 500).
  const std::vector<Membership> expected = {{0, "n0#1", -1, 0}, {1, "n0#1", -1, 0}, {2, "n0#2", -1, 0}};
  EXPECT_EQ(memberships(occurrences.at(make_node_key(0, 1, "sem", "c"))), expected)
      << "equal starts stand in end order; without Position tables no membership";
  const TreeNodeOccurrence& p = occurrences.at(make_node_key(0, 1, "sem", "p")).front();
  // A NULL repeat_context loads as an empty string.
  EXPECT_EQ(p.repeat_context, "");
  EXPECT_EQ(p.anchor_end_idx, 9);
  EXPECT_EQ(p.anchor_count, 10);
  EXPECT_DOUBLE_EQ(p.compute_us, 1.5);
  EXPECT_DOUBLE_EQ(p.comm_us, 0.25);
  EXPECT_DOUBLE_EQ(p.total_us, 1.75);
  EXPECT_EQ(p.aux_events, 2);
  EXPECT_DOUBLE_EQ(p.aux_us, 0.5);
  // The same node id in another view forms its own key.
  EXPECT_EQ(occurrences.at(make_node_key(0, 1, "other", "c")).size(), 1u);
}

TEST(LoadNodeOccurrences, TakesChildOccurrenceMembershipFromThePositionModel) {
  const TempDir dir;
  const OccurrenceMap occurrences = load(dir, std::string(kOccurrenceTable) + kPositionTables);
  // co0 and co2 become members 1 and 2 of p's occurrence 0; co1's link is a terminal_token and is
  // ignored, and zo0 names a node with no loaded occurrence.
  const std::vector<Membership> expected = {{0, "n0#1", 0, 1}, {1, "n0#1", -1, 0}, {2, "n0#2", 0, 2}};
  EXPECT_EQ(memberships(occurrences.at(make_node_key(0, 1, "sem", "c"))), expected);
  EXPECT_EQ(occurrences.at(make_node_key(0, 1, "other", "c")).front().parent_occurrence_idx, -1)
      << "only the tree's semantic projection holds its Positions";
}

// c's occurrence indexes are not its positions in time order (4 starts
// first, then 1), d's are (0, 1); d's Position 2 and p's own occurrence are
// no loaded occurrences of theirs.
TEST(LoadNodeOccurrences, FindsMembersByOccurrenceIndexWhateverTheListOrder) {
  const TempDir dir;
  // Keeps only the CREATE TABLE part of kOccurrenceTable, up to its first INSERT, so the rows
  // below replace the shared ones.
  const std::string tables =
      std::string(kOccurrenceTable, std::string_view(kOccurrenceTable).find("INSERT")) +
      "INSERT INTO quillmoth_tree_node_occurrence VALUES"
      " ('c', 'n1', 0, 1, 'sem', 4, 'n0#1', 0, 0, 1, 100, 150, 0, 0, 0, 0, 0, 0, 0),"
      " ('c', 'n1', 0, 1, 'sem', 1, 'n0#2', 1, 1, 1, 200, 250, 0, 0, 0, 0, 0, 0, 0),"
      " ('d', 'n2', 0, 1, 'sem', 0, 'n0#1', 0, 0, 1, 100, 150, 0, 0, 0, 0, 0, 0, 0),"
      " ('d', 'n2', 0, 1, 'sem', 1, 'n0#2', 1, 1, 1, 200, 250, 0, 0, 0, 0, 0, 0, 0);"
      "CREATE TABLE quillmoth_semantic_tree(tree_id TEXT, db_idx INTEGER, device_id INTEGER, view_name TEXT,"
      " semantic_projection TEXT);"
      "INSERT INTO quillmoth_semantic_tree VALUES ('t', 0, 1, 'positions', 'sem');"
      "CREATE TABLE quillmoth_position_occurrence(occurrence_id TEXT, position_id TEXT, db_idx INTEGER,"
      " device_id INTEGER, tree_id TEXT, view_name TEXT, occurrence_idx INTEGER);"
      "INSERT INTO quillmoth_position_occurrence VALUES ('p0', 'p', 0, 1, 't', 'positions', 0),"
      " ('c4', 'c', 0, 1, 't', 'positions', 4), ('c1', 'c', 0, 1, 't', 'positions', 1),"
      " ('d2', 'd', 0, 1, 't', 'positions', 2);"
      "CREATE TABLE quillmoth_position_member(parent_occurrence_id TEXT, child_occurrence_id TEXT,"
      " member_order INTEGER, member_kind TEXT, db_idx INTEGER, device_id INTEGER, tree_id TEXT, view_name TEXT);"
      "INSERT INTO quillmoth_position_member VALUES ('p0', 'c1', 1, 'child_occurrence', 0, 1, 't', 'positions'),"
      " ('p0', 'c4', 2, 'child_occurrence', 0, 1, 't', 'positions'),"
      " ('p0', 'd2', 3, 'child_occurrence', 0, 1, 't', 'positions');";
  const OccurrenceMap occurrences = load(dir, tables);
  // c's list stays in time order [4, 1], and each entry gets the member order of the Position with
  // its own occurrence index: 4 is member 2, 1 is member 1. The parent index 0 comes from the
  // Position occurrence p0, although p has no occurrence row.
  EXPECT_EQ(memberships(occurrences.at(make_node_key(0, 1, "sem", "c"))),
            (std::vector<Membership>{{4, "n0#1", 0, 2}, {1, "n0#2", 0, 1}}));
  // d2 points at occurrence index 2, which d does not have, so d's two occurrences stay
  // unattached.
  EXPECT_EQ(memberships(occurrences.at(make_node_key(0, 1, "sem", "d"))),
            (std::vector<Membership>{{0, "n0#1", -1, 0}, {1, "n0#2", -1, 0}}));
}

TEST(LoadNodeOccurrences, AMembershipTableWithoutItsPartnersFailsTheQuery) {
  const TempDir dir;
  const std::string message = testing::message_of([&] {
    load(dir, std::string(kOccurrenceTable) +
                  "CREATE TABLE quillmoth_position_member(parent_occurrence_id TEXT, child_occurrence_id TEXT);");
  });
  // rfind from position 0 tests for a prefix, since the SQL after the line feed is not fixed here.
  EXPECT_EQ(message.rfind("Perfetto export query failed: no such table: quillmoth_position_occurrence\nSELECT ", 0),
            0u)
      << message;
}

}  // namespace
}  // namespace quillmoth
