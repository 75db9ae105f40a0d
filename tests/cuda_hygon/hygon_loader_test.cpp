/*
 * Tests the Hygon SQLite loader. Each test loads a fixture or a database built from SQL and checks
 * the NativeIr rows. Every table becomes a source ref in name order, but kernel tables load before
 * copy tables. Kernel names are labelled and copy events get synthetic names. Other tests cover
 * empty profiles, tie ordering, string lookup, error messages and timing lines.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cuda_hygon/hygon_loader.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::table_rows;
using testing::TempDir;

// Mirrors the Nsight helper with the source kind "hygon_sqlite". Diagnostics are discarded unless
// a sink is passed.
NativeIr load_hygon(const std::string& path, bool timings = false,
                    DiagnosticsSink& diagnostics = discarded_diagnostics()) {
  return load_hygon_profile(HygonLoadOptions{path, "hygon_sqlite", 1, timings, &diagnostics});
}

// Always writes to hip.db, so each TempDir holds one such database. Tests make a new directory for
// each case.
NativeIr load_hygon_sql(const TempDir& dir, const std::string& sql) {
  const std::string path = dir.file("hip.db");
  testing::create_db_from_sql(path, sql);
  return load_hygon(path);
}

// The full copy schema. Tests that leave out a column write their own list instead.
constexpr const char* kCopyColumns = "(BeginNs, EndNs, dev_id, queue_id, Kind, _Index, Bytes, MemoryType)";

TEST(HygonLoader, KernelTablesThenCopyTablesEachInNameOrder) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "hygon_small_profile");
  const NativeIr profile = load_hygon(path);
  std::ostringstream sources;
  for (const SourceRefRow& source : profile.source_refs) {
    EXPECT_EQ(source.source_kind, "hygon_sqlite");
    EXPECT_EQ(source.source_path, path);
    sources << source.source_table << ' ';
  }
  // Source refs follow table-name byte order, so HIPOPS_1 ('O' 0x4F) comes before HIP_API ('_'
  // 0x5F). STR_TABLE and HIP_API get source refs even though they hold no work.
  EXPECT_EQ(sources.str(), "HIPCOPY_0 HIPCOPY_1 HIPOPS_0 HIPOPS_1 HIP_API STR_TABLE ");
  // (0, 5) is met first in HIPCOPY_0 and shared by HIPCOPY_1.
  EXPECT_EQ(table_rows(profile, "streams"), "0\t2\t0\t1\n1\t2\t0\t2\n2\t2\t1\t0\n3\t0\t0\t5\n");
  // Kernel tables (sources 2 and 3) produce events before copy tables (sources 0 and 1). An
  // unresolved name becomes hip_kernel_ followed by its id, such as 77 or -1, and an empty name
  // stays empty. Copy events are named from their kind, memory type and byte count.
  EXPECT_EQ(table_rows(profile, "trace_events"),
            "0\t2\t1\t0\t1\t100\t200\tCijk_Alik_Bljk_BBH_MT128x128x32_MI32x32x8\n"
            "1\t2\t3\t0\t1\t300\t400\tmy_custom_kernel\n"
            "2\t2\t2\t0\t1\t300\t400\tFlash_Fwd_Kernel_Impl\n"
            "3\t2\t6\t0\t2\t700\t800\thip_kernel_77\n"
            "4\t2\t7\t1\t0\t900\t950\thip_kernel_-1\n"
            "5\t2\t8\t1\t0\t960\t970\t\n"
            "6\t3\t1\t0\t1\t50\t60\tmy_custom_kernel\n"
            "7\t0\t1\t0\t1\t150\t250\thip_copy kind=1 memory_type=0 bytes=4096\n"
            "8\t0\t2\t0\t5\t260\t270\thip_copy kind=-1 memory_type=-1 bytes=64\n"
            "9\t1\t1\t0\t5\t10\t20\thip_copy kind=2 memory_type=1 bytes=128\n");
  // The label comes from the lower-cased name: the Cijk name gives MatMul and
  // Flash_Fwd_Kernel_Impl gives FlashAttention. The empty name shows as "-". Every copy is a
  // MEMCPY task labelled DataMove.
  EXPECT_EQ(table_rows(profile, "tasks"),
            "0\t2\t0\t11\t11\t-1\t-1\tHIP_KERNEL\tCijk_Alik_Bljk_BBH_MT128x128x32_MI32x32x8\tMatMul\t"
            "HIP_KERNEL\t-\t-1\t-\n"
            "1\t2\t1\t12\t12\t-1\t-1\tHIP_KERNEL\tmy_custom_kernel\tmy_custom_kernel\tHIP_KERNEL\t-\t-1\t-\n"
            "2\t2\t2\t13\t13\t-1\t-1\tHIP_KERNEL\tFlash_Fwd_Kernel_Impl\tFlashAttention\tHIP_KERNEL\t-\t-1\t-\n"
            "3\t2\t3\t0\t0\t-1\t-1\tHIP_KERNEL\thip_kernel_77\thip_kernel_77\tHIP_KERNEL\t-\t-1\t-\n"
            "4\t2\t4\t16\t16\t-1\t-1\tHIP_KERNEL\thip_kernel_-1\thip_kernel_-1\tHIP_KERNEL\t-\t-1\t-\n"
            "5\t2\t5\t17\t17\t-1\t-1\tHIP_KERNEL\t-\t-\tHIP_KERNEL\t-\t-1\t-\n"
            "6\t3\t6\t1\t1\t-1\t-1\tHIP_KERNEL\tmy_custom_kernel\tmy_custom_kernel\tHIP_KERNEL\t-\t-1\t-\n"
            "7\t0\t7\t21\t21\t-1\t-1\tMEMCPY\thip_copy kind=1 memory_type=0 bytes=4096\tDataMove\tMEMCPY\t"
            "hip_copy kind=1 memory_type=0 bytes=4096\t-1\t-\n"
            "8\t0\t8\t22\t22\t-1\t-1\tMEMCPY\thip_copy kind=-1 memory_type=-1 bytes=64\tDataMove\tMEMCPY\t"
            "hip_copy kind=-1 memory_type=-1 bytes=64\t-1\t-\n"
            "9\t1\t9\t31\t31\t-1\t-1\tMEMCPY\thip_copy kind=2 memory_type=1 bytes=128\tDataMove\tMEMCPY\t"
            "hip_copy kind=2 memory_type=1 bytes=128\t-1\t-\n");
  // The HIP_API table loads no runtime calls.
  EXPECT_TRUE(profile.runtime_calls.empty());
}

// hipprof's own layout: unsuffixed OPS, COPY and HIP tables, names through
// STR_TABLE (whose PID is no part of the key), queues stored as text.
TEST(HygonLoader, RecordedHipprofTablesLoad) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "hygon_hipprof_profile");
  const NativeIr profile = load_hygon(path);
  std::ostringstream sources;
  for (const SourceRefRow& source : profile.source_refs) sources << source.source_table << ' ';
  // Every table is inventoried, including CONFIG, HIPTX and MPI, which belong to no family.
  EXPECT_EQ(sources.str(), "CONFIG COPY HIP HIPTX MPI OPS STR_TABLE ");
  // OPS is source 5 and COPY source 1; kernels come first, so the copy's queue 1 is OPS's stream.
  EXPECT_EQ(table_rows(profile, "streams"), "0\t5\t0\t0\n1\t5\t0\t1\n");
  // The rotary kernel's label is Rope. The copy has no size, so it reads bytes=0.
  EXPECT_EQ(table_rows(profile, "trace_events"),
            "0\t5\t1\t0\t0\t1000\t1400\tCijk_Alik_Bljk_BBH_MT64x64x32\n"
            "1\t5\t2\t0\t1\t1100\t1300\tvoid rotary_kernel<float>(float*, int)\n"
            "2\t5\t3\t0\t0\t1500\t1900\tCijk_Alik_Bljk_BBH_MT64x64x32\n"
            "3\t1\t1\t0\t1\t900\t990\thip_copy kind=1 memory_type=-1 bytes=0\n");
  EXPECT_EQ(table_rows(profile, "tasks"),
            "0\t5\t0\t1\t1\t-1\t-1\tHIP_KERNEL\tCijk_Alik_Bljk_BBH_MT64x64x32\tMatMul\tHIP_KERNEL\t-\t-1\t-\n"
            "1\t5\t1\t2\t2\t-1\t-1\tHIP_KERNEL\tvoid rotary_kernel<float>(float*, int)\tRope\tHIP_KERNEL\t-\t"
            "-1\t-\n"
            "2\t5\t2\t3\t3\t-1\t-1\tHIP_KERNEL\tCijk_Alik_Bljk_BBH_MT64x64x32\tMatMul\tHIP_KERNEL\t-\t-1\t-\n"
            "3\t1\t3\t5\t5\t-1\t-1\tMEMCPY\thip_copy kind=1 memory_type=-1 bytes=0\tDataMove\tMEMCPY\t"
            "hip_copy kind=1 memory_type=-1 bytes=0\t-1\t-\n");
}

TEST(HygonLoader, CopyTablesMayLackTheSizeOrTheMemoryType) {
  const TempDir dir;
  const NativeIr profile = load_hygon_sql(
      dir,
      "CREATE TABLE HIPCOPY_0 (BeginNs, EndNs, dev_id, queue_id, Kind, _Index, bytes);"
      "INSERT INTO HIPCOPY_0 VALUES (1, 2, 0, 0, 3, 1, 512);"
      "CREATE TABLE HIPCOPY_1 (BeginNs, EndNs, dev_id, queue_id, Kind, _Index, MemoryType);"
      "INSERT INTO HIPCOPY_1 VALUES (1, 2, 0, 0, 3, 1, 2);");
  ASSERT_EQ(profile.trace_events.size(), 2u);
  // SQLite column names ignore ASCII case, so "bytes" is the Bytes column.
  EXPECT_EQ(profile.symbols.at(profile.trace_events[0].raw_name), "hip_copy kind=3 memory_type=-1 bytes=512");
  // Without a MemoryType column the name shows -1. Without a Bytes column, as in the next table,
  // it shows 0.
  EXPECT_EQ(profile.symbols.at(profile.trace_events[1].raw_name), "hip_copy kind=3 memory_type=2 bytes=0");
}

// A database without kernel or copy tables (a hipprof file of HIP_ API calls
// only) loads as an empty profile: one source reference per table, no work.
TEST(HygonLoader, DatabasesWithoutKernelOrCopyTablesLoadEmpty) {
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> sources;
  };
  // A database with no tables still gets one source ref, named sqlite_schema. Unsuffixed tables
  // without a string table are not loaded as kernel or copy tables, so the COPY table's missing
  // columns cause no error.
  const std::vector<Case> cases = {
      {"no tables at all", "PRAGMA user_version = 1;", {"sqlite_schema"}},
      {"a string table alone", "CREATE TABLE STR_TABLE (STR_ID, STR_NAME); INSERT INTO STR_TABLE VALUES (1, 'k');",
       {"STR_TABLE"}},
      {"HIP API calls only",
       "CREATE TABLE STR_TABLE (PID, STR_ID, STR_NAME); CREATE TABLE HIP (BeginNs);"
       "CREATE TABLE HIP_API (BeginNs); INSERT INTO HIP_API VALUES (1);",
       {"HIP", "HIP_API", "STR_TABLE"}},
      {"unsuffixed tables without a string table",
       "CREATE TABLE OPS (BeginNs, EndNs, dev_id, queue_id, Name, _Index); CREATE TABLE COPY (BeginNs);",
       {"COPY", "OPS"}},
      {"an empty kernel table", "CREATE TABLE HIPOPS_0 (BeginNs, EndNs, dev_id, queue_id, Name, _Index);",
       {"HIPOPS_0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const NativeIr profile = load_hygon_sql(dir, c.sql);
    std::vector<std::string> sources;
    for (const SourceRefRow& source : profile.source_refs) {
      EXPECT_EQ(source.source_kind, "hygon_sqlite");
      EXPECT_EQ(source.source_path, dir.file("hip.db"));
      sources.push_back(source.source_table);
    }
    EXPECT_EQ(sources, c.sources);
    EXPECT_TRUE(profile.trace_events.empty());
    EXPECT_TRUE(profile.tasks.empty());
    EXPECT_TRUE(profile.streams.empty());
  }
}

TEST(HygonLoader, EqualTimesAndIndexesKeepTheRowOrderAndOddNamesLoad) {
  const TempDir dir;
  // All three rows tie on BeginNs, EndNs and _Index. Kind DESC would put rowid 6 first, yet the
  // expected order is by rowid: 3, 6, 9.
  const NativeIr profile = load_hygon_sql(
      // The index hands equal keys over in its own order unless rowid decides.
      dir, std::string(R"(CREATE TABLE "HIPCOPY_a""b" )") + kCopyColumns +
               R"(; CREATE INDEX by_time ON "HIPCOPY_a""b" (BeginNs, EndNs, _Index, Kind DESC);
                INSERT INTO "HIPCOPY_a""b" (rowid, BeginNs, EndNs, dev_id, queue_id, Kind, _Index, Bytes, MemoryType)
                VALUES (9, 1, 2, 0, 0, 1, 5, 8, 0), (3, 1, 2, 0, 0, 2, 5, 8, 0), (6, 1, 2, 0, 0, 3, 5, 8, 0);)");
  std::vector<std::int64_t> rows;
  for (const TraceEventRow& event : profile.trace_events) rows.push_back(event.source_row_id);
  EXPECT_EQ(rows, (std::vector<std::int64_t>{3, 6, 9}));
  // The doubled quote in the SQL name comes back as a single quote character.
  EXPECT_EQ(profile.source_refs[0].source_table, "HIPCOPY_a\"b");
}

TEST(HygonLoader, TheFirstStringTableRowOfAnIdWinsWhateverItsIndexes) {
  const TempDir dir;
  // A covering index lets SQLite hand the strings over in index order,
  // where 'alpha' would come before the first row's 'zeta'.
  const NativeIr profile = load_hygon_sql(
      dir,
      "CREATE TABLE STR_TABLE (STR_ID INTEGER, STR_NAME TEXT, NOTE TEXT);"
      "CREATE INDEX by_id ON STR_TABLE (STR_ID, STR_NAME);"
      "INSERT INTO STR_TABLE VALUES (1, 'zeta_kernel', 'a note that makes the table wider than its index'),"
      " (1, 'alpha_kernel', 'a second note');"
      "CREATE TABLE HIPOPS_0 (BeginNs, EndNs, dev_id, queue_id, Name, _Index);"
      "INSERT INTO HIPOPS_0 VALUES (1, 2, 0, 0, 1, 1);");
  ASSERT_EQ(profile.trace_events.size(), 1u);
  // With two rows for STR_ID 1, the first row by rowid ("zeta_kernel") wins even though the index
  // would list "alpha_kernel" first.
  EXPECT_EQ(profile.symbols.at(profile.trace_events[0].raw_name), "zeta_kernel");
}

TEST(HygonLoader, FailuresNameThePartThatFailed) {
  struct Case {
    const char* what;
    std::string sql;
    std::string message_start;
  };
  // Prepare errors carry SQLite's message and the SQL text. A value of 2^32 in dev_id or queue_id
  // is refused. The message counts rows in load order from 1, so the copy table's second row is
  // reported as row 2.
  const std::vector<Case> cases = {
      {"a copy table without a column", "CREATE TABLE HIPCOPY_0 (BeginNs, EndNs, dev_id, queue_id);",
       "failed to prepare SQLite profile query: no such column: Kind; sql=SELECT BeginNs"},
      {"a kernel table without a column", "CREATE TABLE HIPOPS_0 (BeginNs, EndNs, dev_id, queue_id, _Index);",
       "failed to prepare SQLite profile query: no such column: Name"},
      {"a device beyond 32 bits",
       std::string("CREATE TABLE HIPCOPY_0 ") + kCopyColumns +
           "; INSERT INTO HIPCOPY_0 VALUES (1, 2, 0, 0, 1, 1, 8, 0), (3, 4, 4294967296, 0, 1, 2, 8, 0);",
       "unsupported Hygon dev_id at ordered row 2 of table HIPCOPY_0: expected a non-negative 32-bit integer"},
      {"a queue beyond 32 bits",
       "CREATE TABLE HIPOPS_0 (BeginNs, EndNs, dev_id, queue_id, Name, _Index);"
       "INSERT INTO HIPOPS_0 VALUES (1, 2, 0, 4294967296, 1, 1);",
       "unsupported Hygon queue_id at ordered row 1 of table HIPOPS_0: expected a non-negative 32-bit integer"},
      {"a string table without its columns",
       "CREATE TABLE STR_TABLE (id, text); CREATE TABLE HIPOPS_0 (BeginNs, EndNs, dev_id, queue_id, Name, _Index);",
       "failed to prepare SQLite profile query: no such column: STR_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string message = message_of([&] { load_hygon_sql(dir, c.sql); });
    // rfind with start position 0 returns 0 only when the message begins with the expected text,
    // so this is a prefix check.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
  }
  const TempDir dir;
  // Empty and absent paths get Hygon-specific messages, and the absent one repeats the path.
  EXPECT_EQ(message_of([] { load_hygon(""); }), "Hygon SQLite DB path is empty");
  EXPECT_EQ(message_of([&] { load_hygon(dir.file("absent.db")); }),
            "Hygon SQLite DB does not exist: " + dir.file("absent.db"));
}

TEST(HygonLoader, TimingLinesOnlyWhenAsked) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "hygon_small_profile");
  CollectedDiagnostics quiet;
  load_hygon(path, false, quiet);
  EXPECT_TRUE(quiet.lines().empty());

  CollectedDiagnostics diagnostics;
  load_hygon(path, true, diagnostics);
  std::vector<std::string> labels;
  for (const std::string& line : diagnostics.lines()) {
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    // Each timing value must parse as a non-negative number made only of digits and dots.
    EXPECT_GE(std::stod(line.substr(equals + 1)), 0.0) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789.", equals + 1), std::string::npos) << line;
    labels.push_back(line.substr(0, equals + 1));
  }
  // Five step timings in load order, with no activity-table lines as the Nsight loader writes. The
  // open and inventory labels also lack the cuda prefix.
  EXPECT_EQ(labels, (std::vector<std::string>{"timing load_sqlite_open_ms=", "timing load_inventory_ms=",
                                              "timing load_hygon_strings_ms=", "timing load_hygon_hipops_ms=",
                                              "timing load_hygon_hipcopy_ms="}));
}

}  // namespace
}  // namespace quillmoth
