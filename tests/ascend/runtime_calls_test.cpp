#include "ascend/runtime_calls.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::load_ascend;
using testing::symbol_text;

TEST(CannApiRuntimeCalls, OneCallPerPositiveIntervalInStartEndRowidOrder) {
  const testing::TempDir dir;
  const NativeIr profile = load_ascend(testing::fixture_db(dir, "ascend_small"), 1);
  struct Expected {
    std::int64_t rowid;
    std::int64_t start_ns;
    std::int64_t correlation_id;
    std::int64_t global_tid;
    std::int64_t process_id;
    std::int64_t thread_id;
    bool has_device_id;
    std::uint32_t device_id;
    const char* api_type;
    const char* api_name;
  };
  // Rowid 3 has no duration and rowid 4 no end. Rowids 1 and 2 share their
  // interval and keep rowid order.
  const Expected expected[] = {
      {5, 30, 50, 0, 0, 0, true, 1, "allreduce", "HcclAllReduce"},
      // globalTid (1 << 32) | 17; a NULL type
      {1, 40, 11, 4294967313, 1, 17, true, 0, "cann_api", "aclnnMatmul"},
      // a negative globalTid and deviceId
      {2, 40, 12, -5, -1, -1, false, 0, "allreduce", "aclnnMatmul"},
      // no connection id, a name missing from STRING_IDS, a NULL deviceId
      {6, 45, -1, 0, 0, 0, false, 0, "allreduce", "77777"},
  };
  ASSERT_EQ(profile.runtime_calls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].rowid);
    const RuntimeCallRow& call = profile.runtime_calls[i];
    EXPECT_EQ(call.source_row_id, expected[i].rowid);
    EXPECT_EQ(call.start_ns, expected[i].start_ns);
    EXPECT_EQ(call.correlation_id, expected[i].correlation_id);
    EXPECT_EQ(call.global_tid, expected[i].global_tid);
    EXPECT_EQ(call.process_id, expected[i].process_id);
    EXPECT_EQ(call.thread_id, expected[i].thread_id);
    EXPECT_EQ(call.has_device_id, expected[i].has_device_id);
    EXPECT_EQ(call.device_id, expected[i].device_id);
    EXPECT_EQ(symbol_text(profile, call.api_type), expected[i].api_type);
    EXPECT_EQ(symbol_text(profile, call.api_name), expected[i].api_name);
    EXPECT_EQ(call.provider, RuntimeProvider::ascend);
    EXPECT_EQ(call.clock_domain, ClockDomain::profiler_host);
    EXPECT_EQ(call.correlation_kind, CorrelationKind::ascend_connection_id);
    EXPECT_EQ(call.context_id, -1);
  }
  // The first call's name is interned before its type.
  EXPECT_EQ(profile.symbols.at(SymbolId{0}), "HcclAllReduce");
  EXPECT_EQ(profile.symbols.at(SymbolId{1}), "allreduce");
}

TEST(CannApiRuntimeCalls, WithoutOptionalColumns) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE CANN_API (startNs, endNs, connectionId, name);"
                              "INSERT INTO CANN_API VALUES (1, 5, 3, NULL), (2, 3, 4, 9);");
  for (const std::uint64_t threads : {1u, 4u}) {
    const NativeIr profile = load_ascend(path, threads);
    ASSERT_EQ(profile.runtime_calls.size(), 2u);
    for (const RuntimeCallRow& call : profile.runtime_calls) {
      EXPECT_EQ(call.global_tid, -1);
      EXPECT_EQ(call.process_id, -1);
      EXPECT_EQ(call.thread_id, -1);
      EXPECT_FALSE(call.has_device_id);
      EXPECT_EQ(symbol_text(profile, call.api_type), "cann_api");
    }
    // A NULL name reads as id -1.
    EXPECT_EQ(symbol_text(profile, profile.runtime_calls[0].api_name), "-1");
  }
}

// SQLite compares the stored values, which need not be integers: 1.2 < 1.7
// and the text '10' < '5' pass the filter, yet read as integers they have no
// positive duration. Such rows are left out rather than failing the load.
TEST(CannApiRuntimeCalls, IntervalsWithoutPositiveDurationAsReadAreSkipped) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path,
                              "CREATE TABLE CANN_API (startNs, endNs, connectionId, name);"
                              "INSERT INTO CANN_API VALUES (1.2, 1.7, 1, 1), ('10', '5', 2, 1), (3, 9, 3, 1);");
  for (const std::uint64_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const NativeIr profile = load_ascend(path, threads);
    ASSERT_EQ(profile.runtime_calls.size(), 1u);
    EXPECT_EQ(profile.runtime_calls[0].correlation_id, 3);
  }
}

}  // namespace
}  // namespace quillmoth
