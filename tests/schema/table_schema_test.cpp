/*
 * Tests identifier validation and the rendering of CREATE TABLE and INSERT statements from a
 * TableSchema, including the errors for a bad table name, a bad column name and an empty column
 * list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "schema/table_schema.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;

TEST(CompatIdentifier, AcceptsLettersDigitsUnderscoresAfterALetterOrUnderscore) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Only letters, digits and underscores pass, and the name must not start with a digit. A
  // non-ASCII byte, a quote, a dot, a space and the empty name all fail.
  const std::vector<Case> cases = {
      {"_x", true},         {"x_1", true},        {"quillmoth_event", true}, {"1x", false},
      {"a-b", false},       {"a b", false},       {"a.b", false},            {"a\"b", false},
      {"caf\xc3\xa9", false}, {"", false},
  };
  for (const Case& c : cases) {
    const std::string message = message_of([&] { validate_compat_identifier(c.name, "table"); });
    if (c.valid) {
      // message_of returns this text when the call throws nothing.
      EXPECT_EQ(message, "<no exception>") << c.name;
    } else {
      EXPECT_EQ(message, "invalid compatibility table identifier: " + c.name) << c.name;
    }
  }
}

TEST(RenderCreateTable, RendersNamesTypesAndNotNullInColumnOrder) {
  EXPECT_EQ(render_create_table(metadata_table_schema()),
            "CREATE TABLE IF NOT EXISTS quillmoth_metadata (key TEXT NOT NULL, value TEXT NOT NULL)");
  EXPECT_EQ(render_create_table(anchor_primary_node_table_schema()),
            "CREATE TABLE IF NOT EXISTS quillmoth_anchor_primary_node (anchor_id TEXT NOT NULL, node_id TEXT NOT "
            "NULL, db_idx INTEGER NOT NULL, device_id INTEGER NOT NULL, view_name TEXT NOT NULL, reason TEXT NOT "
            "NULL)");
  // A ColumnType cast from 7 falls back to TEXT in CREATE and to "text" from column_type_name.
  const TableSchema mixed{"t", {{"a", ColumnType::integer, true}, {"b", ColumnType::real, false},
                                {"c", static_cast<ColumnType>(7), true}}};
  // A nullable column omits NOT NULL, and CREATE leaves names unquoted. INSERT quotes every name
  // and numbers its placeholders from ?1 in column order.
  EXPECT_EQ(render_create_table(mixed), "CREATE TABLE IF NOT EXISTS t (a INTEGER, b REAL NOT NULL, c TEXT)");
  EXPECT_EQ(column_type_name(static_cast<ColumnType>(7)), "text");
  EXPECT_EQ(render_insert(mixed), "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (?1, ?2, ?3)");
}

TEST(RenderCreateTable, RejectsBadNamesAndEmptySchemas) {
  EXPECT_EQ(message_of([] { render_create_table({"bad-name", {}}); }),
            "invalid compatibility table identifier: bad-name");
  // With a valid name, an empty column list is refused with its own message.
  EXPECT_EQ(message_of([] { render_create_table({"t", {}}); }), "compatibility table schema has no columns");
  const TableSchema bad_third{"t", {{"a", ColumnType::text, true}, {"b", ColumnType::text, true},
                                    {"c d", ColumnType::text, true}}};
  // Column names are validated too. Both renderers report the offending column even when earlier
  // columns are valid.
  EXPECT_EQ(message_of([&] { render_create_table(bad_third); }), "invalid compatibility column identifier: c d");
  EXPECT_EQ(message_of([&] { render_insert(bad_third); }), "invalid compatibility column identifier: c d");
}

}  // namespace
}  // namespace quillmoth
