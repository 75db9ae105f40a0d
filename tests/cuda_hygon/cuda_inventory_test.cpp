/*
 * Tests the helpers in cuda_nsys_detail that read an Nsight SQLite export before or while it is
 * loaded. These cover the inventory of the kernel table and activity tables, the probe that says
 * whether a path looks loadable, column lookup and SQL quoting, reading names through a string
 * table, 32-bit checks on device and stream numbers, and stream registration. Each test writes a
 * small database into a TempDir with create_db_from_sql, or builds values directly, and calls one
 * helper on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace cuda_nsys_detail;
using testing::message_of;
using testing::TempDir;

using Texts = std::vector<std::string>;

// In these cases the probe is true only when the kernel table exists and holds rows, and missing
// columns do not turn it false. Column names match in any letter case while table names match
// exactly, so a lowercase kernel table counts as absent. Activity tables come out in a fixed order
// rather than creation order: MEMCPY precedes SYNCHRONIZATION although it was created later. A
// view is left out even when it has an activity name.
TEST(CudaInventory, ReadsKernelTablePresenceRowsColumnsAndActivityTables) {
  struct Case {
    const char* what;
    const char* sql;
    bool has_kernel_table;
    std::int64_t kernel_row_count;
    Texts missing_kernel_columns;
    Texts activity_tables;
    bool probe;
  };
  const std::vector<Case> cases = {
      {"an empty kernel table does not make an export",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId);", true, 0, {}, {}, false},
      {"missing columns are listed, and the probe does not look at them",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (1, 2, 0);",
       true, 1, {"streamId"}, {}, true},
      {"columns match in any letter case",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (START, End, DeviceID, STREAMID);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (1, 2, 0, 7), (3, 4, 0, 7);",
       true, 2, {}, {}, true},
      {"table names match exactly",
       "CREATE TABLE cupti_activity_kind_kernel (start, end, deviceId, streamId);"
       "INSERT INTO cupti_activity_kind_kernel VALUES (1, 2, 0, 7);",
       false, 0, {}, {}, false},
      {"activity tables follow the fixed order, views are not tables",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_SYNCHRONIZATION (start);"
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start);"
       "CREATE VIEW CUPTI_ACTIVITY_KIND_RUNTIME AS SELECT 1 AS start;",
       false, 0, {}, {"CUPTI_ACTIVITY_KIND_MEMCPY", "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string path = dir.file("export.sqlite");
    testing::create_db_from_sql(path, c.sql);
    const CudaNsysInventory inventory = inspect_cuda_nsys_profile(path);
    EXPECT_EQ(inventory.has_kernel_table, c.has_kernel_table);
    EXPECT_EQ(inventory.kernel_row_count, c.kernel_row_count);
    EXPECT_EQ(inventory.missing_kernel_columns, c.missing_kernel_columns);
    EXPECT_EQ(inventory.activity_tables, c.activity_tables);
    // None of these databases has a StringIds table, so the flag stays false in every case.
    EXPECT_FALSE(inventory.has_string_ids);
    EXPECT_EQ(probe_cuda_nsys_profile(path), c.probe);
  }
}

// inspect_cuda_nsys_profile throws a distinct message for an empty path and for a missing file.
// For the same paths, and for a text file, an empty file and a directory, the probe returns false
// instead of throwing.
TEST(CudaInventory, BadPathsFailInspectionAndProbeFalse) {
  const TempDir dir;
  const std::string missing = dir.file("absent.sqlite");
  EXPECT_EQ(message_of([&] { inspect_cuda_nsys_profile(""); }), "CUDA/Nsight SQLite DB path is empty");
  EXPECT_EQ(message_of([&] { inspect_cuda_nsys_profile(missing); }),
            "CUDA/Nsight SQLite DB does not exist: " + missing);
  const std::string text_file = testing::write_file(dir.path() / "notes.txt", "not a database\n");
  const std::string empty_file = testing::write_file(dir.path() / "empty.sqlite", "");
  for (const std::string& path : {std::string(), missing, text_file, empty_file, dir.path().string()}) {
    EXPECT_FALSE(probe_cuda_nsys_profile(path)) << path;
  }
}

// The column map keeps the database spelling. first_present_column tries the candidates in order
// and returns "" when none is present. column_sql_or_null double-quotes the stored spelling and
// doubles inner quotes, or yields NULL for an unresolved column, so a query can select a missing
// column as NULL. The table name is passed unquoted with its embedded quotes, and an unknown table
// gives an empty map rather than an error.
TEST(CudaColumns, ResolveCandidatesAndQuoteTheDatabaseForm) {
  const TempDir dir;
  const std::string path = dir.file("export.sqlite");
  testing::create_db_from_sql(path, R"(CREATE TABLE "odd ""table""" (Timestamp, DEVICE, "strange""name");)");
  const ReadOnlyDatabase db(path);
  const CudaColumnMap columns = read_cuda_table_columns(db, "odd \"table\"");
  EXPECT_EQ(first_present_column(columns, {"start", "timestamp"}), "Timestamp");
  EXPECT_EQ(first_present_column(columns, {"deviceId", "device"}), "DEVICE");
  EXPECT_EQ(first_present_column(columns, {"streamId", "stream"}), "");
  EXPECT_EQ(column_sql_or_null(resolve_cuda_column(columns, "Strange\"Name")), R"("strange""name")");
  EXPECT_EQ(column_sql_or_null(resolve_cuda_column(columns, "streamId")), "NULL");
  EXPECT_TRUE(read_cuda_table_columns(db, "no such table").empty());
}

// Text is returned as it stands. An integer is looked up in the string table, and an id it lacks
// yields "". The real 42.0 yields "" even though 42 is a known id, and NULL and the blob also give
// "".
TEST(CudaColumns, NameColumnsHoldTextOrStringIds) {
  const TempDir dir;
  const std::string path = dir.file("export.sqlite");
  testing::create_db_from_sql(path, "CREATE TABLE t (a);");
  const ReadOnlyDatabase db(path);
  const ProfileStatement row(db, "SELECT 'cudaMalloc', 42, 43, 42.0, NULL, x'6869'");
  ASSERT_TRUE(sqlite_profile_detail::step_row(row, "step: "));
  const CudaStringTable strings = {{42, "cudaLaunchKernel"}};
  EXPECT_EQ(read_cuda_name_column(row, 0, strings), "cudaMalloc");
  EXPECT_EQ(read_cuda_name_column(row, 1, strings), "cudaLaunchKernel");
  EXPECT_EQ(read_cuda_name_column(row, 2, strings), "") << "an id StringIds does not hold";
  EXPECT_EQ(read_cuda_name_column(row, 1, CudaStringTable{}), "") << "an export without StringIds";
  EXPECT_EQ(read_cuda_name_column(row, 3, strings), "") << "a real is no id";
  EXPECT_EQ(read_cuda_name_column(row, 4, strings), "");
  EXPECT_EQ(read_cuda_name_column(row, 5, strings), "") << "a blob is no name";
}

// The accepted range is 0 through 4294967295 inclusive. The column name and the ordered row number
// passed in appear in the error text.
TEST(CudaColumns, DeviceAndStreamNumbersMustFit32Bits) {
  EXPECT_EQ(require_cuda_u32(0, "deviceId", 1), 0u);
  EXPECT_EQ(require_cuda_u32(4294967295LL, "streamId", 1), 4294967295u);
  EXPECT_EQ(message_of([] { require_cuda_u32(-1, "deviceId", 3); }),
            "unsupported CUDA/Nsight deviceId at ordered kernel row 3: expected a non-negative 32-bit integer");
  EXPECT_EQ(message_of([] { require_cuda_u32(4294967296LL, "streamId", 12); }),
            "unsupported CUDA/Nsight streamId at ordered kernel row 12: expected a non-negative 32-bit integer");
}

// CudaStreamMap is keyed by (device, stream). Repeating 0/7 reuses id 0, and 1/7 gets id 1. The
// map is supplied by the caller, so a fresh map in a later pass registers the same pair again.
TEST(CudaColumns, EachPassRegistersAStreamOncePerDeviceAndStream) {
  NativeIr profile;
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "p",
      .source_table = "t",
  });
  CudaStreamMap streams;
  register_device_stream(profile, streams, source, 0, 7);
  register_device_stream(profile, streams, source, 0, 7);
  register_device_stream(profile, streams, source, 1, 7);
  ASSERT_EQ(profile.streams.size(), 2u);
  EXPECT_EQ(profile.streams[1].device_id, 1u);
  EXPECT_EQ(profile.streams[1].stream_id, 7);
  EXPECT_EQ(streams.at({1, 7}), StreamId{1});
}

}  // namespace
}  // namespace quillmoth
