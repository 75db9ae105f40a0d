/*
 * Tests how a SQLite file is recognised as a Hygon profile and how its tables are listed and
 * grouped. probe_hygon_profile answers from table names and row counts. read_hygon_table_inventory
 * lists the tables, and classify_hygon_tables sorts the names into kernel, copy and HIP families.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/input_loading.hpp"
#include "cuda_hygon/hygon_access.hpp"
#include "cuda_hygon/hygon_loader.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::TempDir;

TEST(HygonProbe, ANonEmptyHipTableMakesAHygonProfile) {
  struct Case {
    const char* what;
    const char* sql;
    bool hygon;
  };
  // Together the cases give the probe's rules. A table with an exact, case-sensitive HIP prefix
  // counts only when it holds a row, unless STR_TABLE is present, in which case an empty one
  // counts too. Unsuffixed OPS, COPY and HIP count only beside STR_TABLE, even when empty, and
  // must match exactly. Views never count.
  const std::vector<Case> cases = {
      {"an empty kernel table", "CREATE TABLE HIPOPS_0 (BeginNs);", false},
      {"a kernel table with a row", "CREATE TABLE HIPOPS_0 (BeginNs); INSERT INTO HIPOPS_0 VALUES (1);", true},
      {"a copy table with a row", "CREATE TABLE HIPCOPY_0 (BeginNs); INSERT INTO HIPCOPY_0 VALUES (1);", true},
      {"another HIP table with a row",
       "CREATE TABLE HIPOPS_0 (BeginNs); CREATE TABLE HIP_API (BeginNs); INSERT INTO HIP_API VALUES (1);", true},
      {"prefixes are case-sensitive", "CREATE TABLE hipops_0 (BeginNs); INSERT INTO hipops_0 VALUES (1);", false},
      {"a prefix must be whole", "CREATE TABLE HIPX (BeginNs); INSERT INTO HIPX VALUES (1);", false},
      {"a string table alone", "CREATE TABLE STR_TABLE (STR_ID, STR_NAME); INSERT INTO STR_TABLE VALUES (1, 'k');",
       false},
      {"a name that needs quoting",
       R"(CREATE TABLE "HIP_odd ""name""" (x); INSERT INTO "HIP_odd ""name""" VALUES (1);)", true},
      {"a view is no table", "CREATE VIEW HIP_API AS SELECT 1 AS x;", false},
      {"an unsuffixed kernel table beside a string table",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE OPS (BeginNs); INSERT INTO OPS VALUES (1);",
       true},
      {"an unsuffixed copy table beside a string table",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE COPY (BeginNs); INSERT INTO COPY VALUES (1);",
       true},
      {"an unsuffixed HIP table beside a string table",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE HIP (BeginNs); INSERT INTO HIP VALUES (1);",
       true},
      {"a hipprof schema whose capture recorded nothing",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE HIP (BeginNs); CREATE TABLE OPS (BeginNs);"
       "CREATE TABLE COPY (BeginNs);",
       true},
      {"an empty kernel table beside a string table",
       "CREATE TABLE STR_TABLE (STR_ID, STR_NAME); CREATE TABLE HIPOPS_0 (BeginNs);", true},
      {"unsuffixed names without a string table are anyone's tables",
       "CREATE TABLE OPS (BeginNs); INSERT INTO OPS VALUES (1); CREATE TABLE COPY (BeginNs);"
       "INSERT INTO COPY VALUES (1); CREATE TABLE HIP (BeginNs); INSERT INTO HIP VALUES (1);",
       false},
      {"unsuffixed names match exactly",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE ops (BeginNs); INSERT INTO ops VALUES (1);"
       "CREATE TABLE HIPTX (BeginNs); INSERT INTO HIPTX VALUES (1);",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string path = dir.file("hip.db");
    testing::create_db_from_sql(path, c.sql);
    EXPECT_EQ(probe_hygon_profile(path), c.hygon);
  }
}

// Paths that are empty, absent, a text file, an empty file or a directory all probe false.
TEST(HygonProbe, FilesThatAreNotDatabasesProbeFalseSilently) {
  const TempDir dir;
  const std::vector<std::string> paths = {
      "",
      dir.file("absent.db"),
      testing::write_file(dir.path() / "notes.txt", "HIPOPS_0\n"),
      testing::write_file(dir.path() / "empty.db", ""),
      dir.path().string(),
  };
  // stderr is captured around each probe to check that the refusal prints nothing.
  for (const std::string& path : paths) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(probe_hygon_profile(path)) << path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << path;
  }
}

TEST(HygonInventory, ListsTablesByTheirBytes) {
  const TempDir dir;
  const std::string path = dir.file("hip.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE b (x); CREATE TABLE _z (x); CREATE TABLE A (x); CREATE INDEX i ON A (x);"
                              "CREATE VIEW v AS SELECT 1;");
  const hygon_detail::ReadOnlyDatabase db(path);
  // Ordering is by byte value: "A" (0x41) sorts before "_z" (0x5F), which sorts before "b" (0x62).
  // The index and the view are left out.
  EXPECT_EQ(hygon_detail::read_hygon_table_inventory(db), (std::vector<std::string>{"A", "_z", "b"}));
}

TEST(HygonProbe, AutoSourceKindChoosesTheHygonLoader) {
  for (const char* fixture : {"hygon_small_profile", "hygon_hipprof_profile"}) {
    SCOPED_TRACE(fixture);
    const TempDir dir;
    EXPECT_EQ(resolve_source_kind("auto", testing::fixture_db(dir, fixture)), "hygon_sqlite");
  }
}

TEST(HygonInventory, TablesFallIntoTheirFamilies) {
  // In hipprof's unsuffixed layout, OPS, COPY and HIP each join one family. HIPTX, CONFIG, MPI and
  // STR_TABLE join none.
  const std::vector<std::string> hipprof = {"CONFIG", "COPY", "HIP", "HIPTX", "MPI", "OPS", "STR_TABLE"};
  const hygon_detail::HygonTableFamilies recorded = hygon_detail::classify_hygon_tables(hipprof);
  EXPECT_EQ(recorded.kernel_tables, (std::vector<std::string>{"OPS"}));
  EXPECT_EQ(recorded.copy_tables, (std::vector<std::string>{"COPY"}));
  EXPECT_EQ(recorded.hip_tables, (std::vector<std::string>{"HIP"}));

  // When prefixed tables are present, the unsuffixed COPY and OPS are left out of the families.
  const std::vector<std::string> prefixed = {"COPY", "HIPCOPY_1", "HIPOPS_0", "HIP_API", "OPS"};
  const hygon_detail::HygonTableFamilies suffixed = hygon_detail::classify_hygon_tables(prefixed);
  EXPECT_EQ(suffixed.kernel_tables, (std::vector<std::string>{"HIPOPS_0"}));
  EXPECT_EQ(suffixed.copy_tables, (std::vector<std::string>{"HIPCOPY_1"}));
  EXPECT_EQ(suffixed.hip_tables, (std::vector<std::string>{"HIP_API"}));
}

}  // namespace
}  // namespace quillmoth
