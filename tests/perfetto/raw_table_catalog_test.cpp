/*
 * Tests the raw-table catalog helpers. load_raw_table_sources reads the catalog table or view,
 * ordered by source id and then by source table. raw_provider_time_origin lowers a given origin to
 * the earliest start found in the drawn tables and leaves it unchanged otherwise. The locator
 * helpers write a row's locator arguments as JSON that keeps each value's stored type, with a NULL
 * rowid for tables that have no rowid column.
 */
#include "perfetto/raw_table_catalog.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

// The catalog schema that most cases in this file share.
constexpr const char* kCatalog =
    "CREATE TABLE quillmoth_raw_table (source_id TEXT, source_path TEXT, source_table TEXT, "
    "embedded_table_name TEXT, source_rowid_column TEXT, row_count INTEGER);";

// A catalog row of source `source` embedding `table` under its own name.
std::string catalog_row(const std::string& table, const std::string& source = "raw-source-000") {
  return "INSERT INTO quillmoth_raw_table VALUES ('" + source + "', 'p.db', '" + table + "', '" + table +
         "', 'rowid', 0);";
}

// Creates the database from SQL under a name of its own in the temporary directory and returns an
// open connection to it.
SqliteConnection database(const TempDir& dir, const std::string& name, const std::string& sql) {
  const std::string path = dir.file(name + ".db");
  testing::create_db_from_sql(path, sql);
  return open_timeline_database(path);
}

TEST(RawTableCatalog, ReadsTheCatalogInSourceAndTableOrder) {
  const TempDir dir;
  const SqliteConnection none = database(dir, "none", "CREATE TABLE TASK (startNs INTEGER); INSERT INTO TASK VALUES (5);");
  // Without a catalog there are no sources, and the origin passed in comes back unchanged.
  EXPECT_TRUE(load_raw_table_sources(none).empty());
  EXPECT_EQ(raw_provider_time_origin(none, 77), 77) << "no catalog: the origin stays";

  // A view counts as the catalog; a NULL rowid column reads as "".
  const SqliteConnection view = database(
      dir, "view",
      "CREATE TABLE c (source_id TEXT, source_table TEXT, embedded_table_name TEXT, source_rowid_column TEXT);"
      "INSERT INTO c VALUES ('raw-source-001', 'TASK', 'quillmoth_raw_001__TASK', '__quillmoth_source_rowid__'),"
      "('raw-source-000', 'TASK', 'TASK', 'rowid'), ('raw-source-000', 'CANN_API', 'CANN_API', NULL);"
      "CREATE VIEW quillmoth_raw_table AS SELECT * FROM c;");
  const std::vector<RawTableSource> sources = load_raw_table_sources(view);
  ASSERT_EQ(sources.size(), 3u);
  const auto row = [](const RawTableSource& s) {
    return s.source_id + "|" + s.source_table + "|" + s.embedded_table_name + "|" + s.source_rowid_column;
  };
  // Source 000 sorts before 001, and within source 000 CANN_API sorts before TASK.
  EXPECT_EQ(row(sources[0]), "raw-source-000|CANN_API|CANN_API|");
  EXPECT_EQ(row(sources[1]), "raw-source-000|TASK|TASK|rowid");
  EXPECT_EQ(row(sources[2]), "raw-source-001|TASK|quillmoth_raw_001__TASK|__quillmoth_source_rowid__");
}

TEST(RawTableCatalog, TimeOriginIsTheEarliestStartOfTheDrawnTables) {
  const TempDir dir;
  // The largest int64 marks that no origin was given; it is returned as is when no table lowers
  // it.
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::string sql;
    std::int64_t origin;
  };
  // These cases fix which column marks the start of each table. AICORE_FREQ uses timestampNs (40,
  // not 1) and Hygon tables use BeginNs. A HIP table counts only with a digit after "HIP_". OPS in
  // source 000 counts beside its STR_TABLE, while COPY in source 001, which has none, does not, so
  // the origin is 60 and not 2.
  const Case cases[] = {
      {"text start values read as integers",
       catalog_row("PYTORCH_API") + "CREATE TABLE PYTORCH_API (startNs TEXT); INSERT INTO PYTORCH_API VALUES ('1200');",
       1200},
      {"empty and NULL-only tables lower nothing",
       catalog_row("TASK") + catalog_row("CANN_API") +
           "CREATE TABLE TASK (startNs); CREATE TABLE CANN_API (startNs); INSERT INTO CANN_API VALUES (NULL);",
       kNone},
      {"AICORE_FREQ starts at timestampNs",
       catalog_row("AICORE_FREQ") + "CREATE TABLE AICORE_FREQ (timestampNs, startNs); "
                                    "INSERT INTO AICORE_FREQ VALUES (40, 1);",
       40},
      {"Hygon tables start at BeginNs, rows ending before they begin included",
       catalog_row("HIPOPS_0") + catalog_row("HIPCOPY_0") + catalog_row("HIP_0") +
           "CREATE TABLE HIPOPS_0 (BeginNs, EndNs); INSERT INTO HIPOPS_0 VALUES (30, 31);"
           "CREATE TABLE HIPCOPY_0 (BeginNs, EndNs); INSERT INTO HIPCOPY_0 VALUES (20, 21);"
           "CREATE TABLE HIP_0 (BeginNs, EndNs); INSERT INTO HIP_0 VALUES (10, 9);",
       10},
      {"HIP_ without a digit and other tables take no part",
       catalog_row("HIP_x") + catalog_row("STRING_IDS") + catalog_row("HIPX") +
           "CREATE TABLE HIP_x (BeginNs); INSERT INTO HIP_x VALUES (1);"
           "CREATE TABLE STRING_IDS (startNs); INSERT INTO STRING_IDS VALUES (1);",
       kNone},
      {"unsuffixed OPS counts beside a STR_TABLE",
       catalog_row("OPS") + catalog_row("STR_TABLE") + catalog_row("COPY", "raw-source-001") +
           "CREATE TABLE OPS (BeginNs); INSERT INTO OPS VALUES (60); CREATE TABLE STR_TABLE (PID);"
           "CREATE TABLE COPY (BeginNs); INSERT INTO COPY VALUES (2);",
       60},
  };
  for (const Case& c : cases) {
    const SqliteConnection db = database(dir, c.what, kCatalog + c.sql);
    EXPECT_EQ(raw_provider_time_origin(db, kNone), c.origin) << c.what;
  }
  // The origin passed in is a ceiling, not a default: 5 is below the table's 1200, so 5 is kept.
  const SqliteConnection lower = database(dir, "lower", kCatalog + cases[0].sql);
  EXPECT_EQ(raw_provider_time_origin(lower, 5), 5) << "an earlier origin stays";

  const SqliteConnection missing = database(dir, "missing", kCatalog + catalog_row("TASK"));
  // A catalog row naming a missing table fails with the raw-provider prefix, the SQLite message
  // and the MIN query.
  EXPECT_EQ(testing::message_of([&] { raw_provider_time_origin(missing, 0); }),
            "Perfetto raw-provider export query failed: no such table: TASK\n"
            "SELECT MIN(CAST(\"startNs\" AS INTEGER)) FROM \"TASK\"");
}

TEST(RawTableCatalog, LocatorArgumentsKeepEachValuesStoredType) {
  const TempDir dir;
  const SqliteConnection db = database(dir, "t",
                                       "CREATE TABLE t (v); INSERT INTO t (rowid, v) VALUES (17, 2.5), (18, NULL), "
                                       "(19, -3), (20, 'a\"b'), (21, CAST(X'410042' AS BLOB));");
  const RawTableSource source{"raw-source-000", "TASK", "TASK", "rowid"};
  // Column 0 holds the rowid and column 1 the value, which matches the mapping {"v", 1} below.
  const SqliteStatement rows = prepare_raw_provider_statement(db, "SELECT rowid,v FROM t ORDER BY rowid");
  // A real prints with three decimals, NULL as null and an integer as is, while text and blob
  // values become escaped JSON strings.
  const std::vector<std::string> expected = {"2.500", "null", "-3", "\"a\\\"b\"", "\"A\""};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(step_raw_provider_row(rows));
    EXPECT_EQ(raw_source_locator_args(source, rows, {{"v", 1}}),
              "{\"source_id\":\"raw-source-000\",\"source_table\":\"TASK\",\"embedded_table_name\":\"TASK\","
              "\"source_rowid\":" + std::to_string(17 + i) + ",\"v\":" + expected[i] + "}");
  }

  // A table without rowid selects NULL in its place.
  const RawTableSource no_rowid{"raw-source-001", "CANN_API", "quillmoth_raw_001__CANN_API", ""};
  // With an empty rowid column the select term yields NULL, and no rowid order term is produced.
  const SqliteStatement row = prepare_raw_provider_statement(db, "SELECT " + raw_rowid_select(no_rowid) + " FROM t");
  ASSERT_TRUE(step_raw_provider_row(row));
  EXPECT_EQ(raw_source_locator_args(no_rowid, row, {}),
            "{\"source_id\":\"raw-source-001\",\"source_table\":\"CANN_API\","
            "\"embedded_table_name\":\"quillmoth_raw_001__CANN_API\",\"source_rowid\":null}");
  EXPECT_EQ(raw_rowid_order_term(no_rowid), "");
}

}  // namespace
}  // namespace quillmoth
