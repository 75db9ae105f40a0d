/*
 * Tests the column lists that drive table creation, INSERT text, parameter binding and
 * tab-separated dumps from a single ColumnList per row type. A list holds a table name, a row
 * failure message, a text binding mode and OutputColumns. Each column pairs a ColumnSchema with a
 * reader and a NullRule. table_schema_of, render_insert, insert_row, column_header_text and
 * row_cells_text all walk the same columns in order, so a column added to a list reaches each of
 * them. write_rows is the shared path: create the table, open the sidecar, prepare the INSERT
 * once, then insert each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/output_columns.hpp"
#include "schema/schema_columns.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"
#include "writers/event_reconciliation_tables.hpp"

namespace quillmoth {
namespace {

using namespace schema_columns;
using testing::message_of;
using testing::query_rows;
using testing::stored_columns;
using testing::TempDir;

// Creates the list's table in a fresh file and inserts the rows through it.
template <class Row>
void write_rows(const std::string& path, const ColumnList<Row>& list, const std::vector<Row>& rows) {
  // Creates only this list's table.
  ensure_compatibility_tables(path, {table_schema_of(list)});
  const OutputConnection connection = open_compatibility_sidecar(path);
  // Prepared once and reused for every row. Locals are destroyed in reverse order, so the
  // statement goes before the connection it was prepared on.
  SidecarStatement statement(connection.handle(), render_insert(list));
  for (const Row& row : rows) insert_row(statement, list, row);
}

TEST(OutputColumns, AColumnAddedToACopyOfAListReachesCreateInsertBindingAndDump) {
  EventReconciliationDecisionRow row;
  row.decision_id = "reconciliation-decision-4";
  row.db_idx = 2;
  const std::string policy_id = "reconcile";
  const std::string policy_version = "3";
  // These fields point at strings, so the strings must outlive every insert and dump of the row;
  // these locals stay in scope to the end of the test.
  row.policy_id = &policy_id;
  row.policy_version = &policy_version;
  row.rule_id = "r.dup";
  row.status = "independent";
  row.reason_code = "missing_semantic_detail_peer";
  row.member_count = 1;

  ColumnList<EventReconciliationDecisionRow> extended = event_reconciliation_decision_columns();
  // The same member_count value under NullRule::zero, so 1 is stored as 1 and 0 as NULL.
  extended.columns.push_back(derived<EventReconciliationDecisionRow>(
      integer_or_null("member_count_or_null"), [](const EventReconciliationDecisionRow& r) { return cell(r.member_count); },
      NullRule::zero));

  const TableSchema schema = table_schema_of(extended);
  // 14 declared columns plus the added one.
  ASSERT_EQ(schema.columns.size(), 15u);
  EXPECT_EQ(event_reconciliation_decision_columns().columns.size(), 14u) << "the declared list is unchanged";
  const std::string create = render_create_table(schema);
  // Nullable columns get a bare type and the others NOT NULL, in list order.
  EXPECT_TRUE(create.ends_with(", member_count INTEGER NOT NULL, member_count_or_null INTEGER)")) << create;
  const std::string insert = render_insert(extended);
  // Column names are quoted and parameters numbered from ?1, one per column.
  EXPECT_NE(insert.find(", \"member_count\", \"member_count_or_null\") VALUES (?1, ?2, "), std::string::npos) << insert;
  EXPECT_TRUE(insert.ends_with(", ?14, ?15)")) << insert;

  const TempDir dir;
  const std::string path = dir.file("extended.db");
  EventReconciliationDecisionRow without_members = row;
  without_members.decision_id = "reconciliation-decision-5";
  without_members.member_count = 0;
  write_rows(path, extended, {row, without_members});
  EXPECT_EQ(stored_columns(path, "quillmoth_event_reconciliation_decision").back(), "member_count_or_null INTEGER 0 -");
  EXPECT_EQ(query_rows(path, "SELECT decision_id, member_count, member_count_or_null "
                             "FROM quillmoth_event_reconciliation_decision ORDER BY rowid"),
            (std::vector<std::string>{"reconciliation-decision-4|1|1", "reconciliation-decision-5|0|NULL"}));

  const std::string header = column_header_text(extended);
  EXPECT_TRUE(header.starts_with("# quillmoth_event_reconciliation_decision\tdecision_id\tdb_idx\t")) << header;
  EXPECT_TRUE(header.ends_with("\tmember_count\tmember_count_or_null")) << header;
  EXPECT_EQ(row_cells_text(extended, row),
            "reconciliation-decision-4\t2\treconcile\t3\tr.dup\tindependent\tmissing_semantic_detail_peer\t"
            "NULL\tNULL\tNULL\tNULL\tNULL\tNULL\t1\t1");
  // A zero count prints 0 in the plain column and NULL in the one under the zero rule.
  EXPECT_TRUE(row_cells_text(extended, without_members).ends_with("\t0\tNULL"));
}

// A row of every kind a column reads, for the NULL rules and value kinds.
struct KindsRow {
  std::string label;
  std::string note;
  std::int64_t offset = 0;
  std::uint32_t count = 0;
  double share = 0.0;
  bool flag = false;
  // No NULL rule: nullopt alone stores NULL, and any held value, even negative, is kept.
  std::optional<std::int64_t> maybe;
};

// Built once and returned by reference; tests that change a list copy it first.
const ColumnList<KindsRow>& kinds_columns() {
  // The second string is the row failure prefix that appears in the NOT NULL message below.
  static const ColumnList<KindsRow> list{"quillmoth_kinds", "failed to insert kinds row",
      {field<&KindsRow::label>(text("label")), field<&KindsRow::note>(text_or_null("note"), NullRule::empty_text),
       field<&KindsRow::offset>(integer_or_null("offset"), NullRule::negative),
       field<&KindsRow::count>(integer_or_null("count"), NullRule::zero), field<&KindsRow::share>(real("share")),
       field<&KindsRow::flag>(integer("flag")), field<&KindsRow::maybe>(integer_or_null("maybe"))}};
  return list;
}

TEST(OutputColumns, StoresEachKindUnderItsNullRule) {
  struct Case {
    const char* shows;
    KindsRow row;
    const char* stored;  // label|note|offset|count|share|flag|maybe with each value's SQLite type
  };
  const Case cases[] = {
      {"values pass unchanged", {"a", "n", 5, 7, 0.25, true, 9}, "a:text|n:text|5:integer|7:integer|0.25:real|1:integer|9:integer"},
      {"empty, negative and zero become NULL; an empty text without the rule stays empty",
       {"", "", -1, 0, 0.0, false, std::nullopt},
       ":text|NULL:null|NULL:null|NULL:null|0.0:real|0:integer|NULL:null"},
      {"zero is kept where only negatives are NULL; the widest unsigned value stays positive",
       {"b", "x", 0, 4294967295u, -1.5, false, -3},
       "b:text|x:text|0:integer|4294967295:integer|-1.5:real|0:integer|-3:integer"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("kinds.db");
    write_rows(path, kinds_columns(), {c.row});
    std::string select = "SELECT ";
    for (const char* column : {"label", "note", "offset", "count", "share", "flag", "maybe"}) {
      // "SELECT " is 7 characters, so the separator is added before every column but the first.
      if (select.size() > 7) select += " || '|' || ";
      // Each column prints as value:type, with NULL spelled out, so a stored empty text (":text")
      // can be told apart from a NULL ("NULL:null").
      select += "ifnull(" + std::string(column) + ", 'NULL') || ':' || typeof(" + column + ")";
    }
    EXPECT_EQ(query_rows(path, select + " FROM quillmoth_kinds"), std::vector<std::string>{c.stored}) << c.shows;
  }
}

TEST(OutputColumns, FailuresCarryTheBindAndRowMessages) {
  const TempDir dir;
  const std::string path = dir.file("kinds.db");
  // Writes no rows; it only creates the empty table.
  write_rows(path, kinds_columns(), {});
  const OutputConnection connection = open_compatibility_sidecar(path);
  sqlite3* db = connection.handle();

  // A NULL where the table forbids it fails the step with the list's row text.
  ColumnList<KindsRow> null_label = kinds_columns();
  // The label column is NOT NULL, but this rule turns the empty label into NULL, so the step
  // fails. The message is the list's row_failure, then ": ", then SQLite's text.
  null_label.columns.front().null_rule = NullRule::empty_text;
  SidecarStatement insert(db, render_insert(null_label));
  EXPECT_EQ(message_of([&] { insert_row(insert, null_label, KindsRow{}); }),
            "failed to insert kinds row: NOT NULL constraint failed: quillmoth_kinds.label");

  // A list longer than the prepared INSERT fails at the first column without
  // a parameter, with the bind message of that column's value; a copying list
  // binds the row's own texts as copies.
  struct Case {
    ColumnSchema extra;
    CellValue (*read)(const KindsRow&);
    TextBinding texts;
    const char* message;
  };
  // The longer list has 8 columns against the 7 parameters prepared, so binding the 8th column
  // fails with SQLite's range error. The prefix depends on the cell: a row text under borrow mode
  // gives the borrowed message, and a literal text gives the plain one even under borrow. The
  // nullopt maybe gives the null message.
  const Case cases[] = {
      {text("t"), [](const KindsRow& r) { return cell(r.label); }, TextBinding::borrow,
       "failed to bind borrowed compatibility sidecar text: "},
      {text("t"), [](const KindsRow& r) { return cell(r.label); }, TextBinding::copy,
       "failed to bind compatibility sidecar text: "},
      {text("v"), [](const KindsRow&) { return cell("view"); }, TextBinding::borrow,
       "failed to bind compatibility sidecar text: "},
      {integer("i"), [](const KindsRow& r) { return cell(r.offset); }, TextBinding::borrow,
       "failed to bind compatibility sidecar integer: "},
      {real("r"), [](const KindsRow& r) { return cell(r.share); }, TextBinding::borrow,
       "failed to bind compatibility sidecar real: "},
      {integer_or_null("n"), [](const KindsRow& r) { return cell(r.maybe); }, TextBinding::borrow,
       "failed to bind compatibility sidecar null: "},
  };
  for (const Case& c : cases) {
    ColumnList<KindsRow> longer = kinds_columns();
    longer.texts = c.texts;
    longer.columns.push_back(derived<KindsRow>(c.extra, c.read));
    SidecarStatement shorter(db, render_insert(kinds_columns()));
    EXPECT_EQ(message_of([&] { insert_row(shorter, longer, KindsRow{"a"}); }),
              std::string(c.message) + "column index out of range");
  }
}

TEST(OutputColumns, DumpCellsEscapeTextsAndPrintNumbersExactly) {
  struct Case {
    CellValue value;
    const char* text;
  };
  // 0.1 prints as the shortest text that reads back to the same double, 3.0 prints without a
  // fraction, and an empty text prints empty, unlike NULL.
  const Case cases[] = {
      {CellValue{}, "NULL"},
      {cell(std::int64_t{-42}), "-42"},
      {cell(std::uint32_t{4294967295u}), "4294967295"},
      {cell(0.1), "0.1"},
      {cell(3.0), "3"},
      {cell("a\tb\nc\\d"), "a\\tb\\nc\\\\d"},
      {cell(""), ""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_cell_text(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Every declared list: a column with a NULL rule must be nullable, each
// column must have a reader, and a list names its table and its row.
template <class Row>
void expect_consistent(const ColumnList<Row>& list) {
  // A non-empty row_failure is needed because it prefixes every step failure message.
  EXPECT_FALSE(list.row_failure.empty()) << list.table;
  for (const OutputColumn<Row>& column : list.columns) {
    EXPECT_NE(column.read, nullptr) << list.table << "." << column.schema.name;
    // as_held is the only rule that can sit on a NOT NULL column, since every other rule can turn
    // a value into NULL, which the table would then reject.
    if (column.null_rule != NullRule::as_held) {
      EXPECT_TRUE(column.schema.nullable) << list.table << "." << column.schema.name << " has the NULL rule "
                                          << null_rule_name(column.null_rule) << " but is NOT NULL";
    }
  }
}

TEST(OutputColumns, DeclaredListsAreConsistent) {
  expect_consistent(event_reconciliation_policy_columns());
  expect_consistent(event_reconciliation_rule_columns());
  expect_consistent(event_reconciliation_decision_columns());
  expect_consistent(event_reconciliation_member_columns());
  expect_consistent(kinds_columns());
}

}  // namespace
}  // namespace quillmoth
