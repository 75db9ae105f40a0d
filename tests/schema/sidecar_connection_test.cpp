/*
 * Tests SidecarStatement binding and error reporting, and the rollback of rewrite_table_family. A
 * concept first checks at compile time which argument kinds bind_borrowed_text accepts. One reused
 * statement then binds every value kind for two rows. The failure tests show that prepare, exec,
 * bind and step errors carry either a fixed prefix or the caller's text before SQLite's message.
 * The last test shows that a failure inside a family rewrite leaves every table with the rows of
 * the last successful rewrite.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "schema/schema_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/sidecar_transaction.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::query_rows;
using testing::TempDir;

// A borrowed text must outlive the step, so a temporary can never be bound
// without a copy.
template <class Text>
concept BorrowableText = requires(SidecarStatement& s, Text&& text) { s.bind_borrowed_text(1, std::forward<Text>(text)); };
// An rvalue string is refused, while lvalue references of either constness are accepted.
static_assert(!BorrowableText<std::string>);
static_assert(BorrowableText<std::string&>);
static_assert(BorrowableText<const std::string&>);

TEST(SidecarStatement, BindsEveryKindAndKeepsNulBytesInTexts) {
  const TempDir dir;
  const std::string path = dir.file("s.db");
  const OutputConnection connection = open_compatibility_sidecar(path);
  exec_sqlite(connection.handle(), "CREATE TABLE t (a, b, c, d, e, f)", kSidecarExecError);
  SidecarStatement insert(connection.handle(), "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  // The string holds an embedded NUL. It is bound by reference, so it must stay alive across both
  // steps.
  const std::string borrowed("x\0y", 3);
  // Two rows go through one statement, so binding again after step_done must reuse it. Only column
  // c differs between the rows, by the row number.
  for (int row = 0; row < 2; ++row) {
    // The explicit length keeps the NUL, which a plain C-string constructor would cut off.
    insert.bind_text(1, std::string_view("a\0b", 3));
    insert.bind_borrowed_text(2, borrowed);
    insert.bind_int64(3, -9007199254740993LL + row);
    insert.bind_real(4, 0.25);
    insert.bind_null(5);
    // An empty view is stored as empty text, not NULL, as typeof and length confirm below.
    insert.bind_text(6, std::string_view());
    insert.step_done("failed to insert test row");
  }
  // hex() shows the NUL kept inside both texts, and the two c values come back exactly as bound.
  EXPECT_EQ(query_rows(path, "SELECT hex(a), hex(b), c, d, e, typeof(f), length(f) FROM t"),
            (std::vector<std::string>{"610062|780079|-9007199254740993|0.25|NULL|text|0",
                                      "610062|780079|-9007199254740992|0.25|NULL|text|0"}));
}

TEST(SidecarStatement, FailuresNameTheStatementAndSqliteMessage) {
  const TempDir dir;
  const OutputConnection connection = open_compatibility_sidecar(dir.file("s.db"));
  sqlite3* db = connection.handle();
  exec_sqlite(db, "CREATE TABLE t (a TEXT NOT NULL)", kSidecarExecError);
  // A prepare failure carries the fixed sidecar prefix, not a text from the caller.
  EXPECT_EQ(message_of([&] { SidecarStatement bad(db, "INSERT INTO missing VALUES (1)"); }),
            "failed to prepare compatibility sidecar SQL: no such table: missing");
  EXPECT_EQ(message_of([&] { exec_sqlite(db, "DROP TABLE missing", kSidecarExecError); }),
            "failed to materialize compatibility sidecar: no such table: missing");

  SidecarStatement insert(db, "INSERT INTO t VALUES (?1)");
  // The statement has only ?1, so binding index 2 fails at bind time rather than at step.
  EXPECT_EQ(message_of([&] { insert.bind_int64(2, 1); }),
            "failed to bind compatibility sidecar integer: column index out of range");
  insert.bind_null(1);
  // step_done puts the caller's text before the constraint message.
  EXPECT_EQ(message_of([&] { insert.step_done("failed to insert t row"); }),
            "failed to insert t row: NOT NULL constraint failed: t.a");

  SidecarStatement select(db, "SELECT 1");
  // A SELECT yields a row instead of finishing, and step_done treats that as a failure. Only the
  // caller's prefix is checked.
  EXPECT_EQ(message_of([&] { select.step_done("failed to insert select row"); }).rfind("failed to insert select row: ", 0),
            0u);
}

// The family writer's rollback: a row that fails midway leaves every table
// of the family as the previous rewrite left it.
TEST(RewriteTableFamily, ConstraintFaultMidwayLeavesTheFamilyAsItWas) {
  const TempDir dir;
  const std::string path = dir.file("s.db");
  // These two tables are rewritten together as one unit.
  const std::vector<TableSchema> family = {anchor_host_activity_table_schema(), metadata_table_schema()};
  // One activity row and one metadata row per key; an absent key is a NULL
  // metadata key, which its NOT NULL column refuses.
  auto write = [&](const std::vector<std::optional<std::string>>& keys) {
    // An exception thrown inside the callback aborts the whole family rewrite.
    rewrite_table_family(path, family, [&](sqlite3* db) {
      SidecarStatement activity(db, render_insert(anchor_host_activity_table_schema()));
      SidecarStatement metadata(db, render_insert(metadata_table_schema()));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        activity.bind_text(1, "anchor-host-interval-0");
        // A missing key still writes an activity row, with "none", so the failure can only come
        // from the metadata insert.
        activity.bind_text(2, keys[i].value_or("none"));
        activity.bind_int64(3, static_cast<std::int64_t>(i));
        activity.step_done("failed to insert anchor host activity row");
        if (keys[i]) {
          metadata.bind_borrowed_text(1, *keys[i]);
        } else {
          metadata.bind_null(1);
        }
        metadata.bind_text(2, "v");
        metadata.step_done("failed to insert metadata row");
      }
    });
  };
  auto family_rows = [&] {
    std::vector<std::string> rows = query_rows(path, "SELECT runtime_call_id FROM quillmoth_anchor_host_activity");
    for (const std::string& key : query_rows(path, "SELECT key FROM quillmoth_metadata")) rows.push_back(key);
    return rows;
  };

  // Expected result: the two activity rows, then the two metadata rows, each in key order.
  write({"first", "second"});
  const std::vector<std::string> written = {"first", "second", "first", "second"};
  ASSERT_EQ(family_rows(), written);
  // "third" is written to both tables before the NULL key fails on the second metadata insert, and
  // "fourth" is never reached.
  EXPECT_EQ(message_of([&] { write({"third", std::nullopt, "fourth"}); }),
            "failed to insert metadata row: NOT NULL constraint failed: quillmoth_metadata.key");
  // Nothing from "third" survives, so rows written before the failure were rolled back as well.
  EXPECT_EQ(family_rows(), written);

  // A later successful rewrite replaces the previous rows rather than appending to them.
  write({"fifth"});
  EXPECT_EQ(family_rows(), (std::vector<std::string>{"fifth", "fifth"}));
}

}  // namespace
}  // namespace quillmoth
