#include "ascend/runtime_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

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

// Calls read in rowid ranges land in their ranges' stretches of the table:
// rows the filter drops leave gaps, sparse rowids make ranges too wide to
// size from, and calls stored out of time order or with equal intervals in
// different ranges must still come in (start, end, rowid) order with the
// names interned in that order, whatever the thread count.
TEST(CannApiRuntimeCalls, SameCallsAndSymbolsForAnyThreadCount) {
  enum class Stored { in_time_order, two_runs, shuffled };
  struct Case {
    const char* name;
    std::int64_t rowid_step;
    Stored stored;
  };
  const Case cases[] = {
      {"dense rowids, time order", 1, Stored::in_time_order},
      {"dense rowids, two devices one after the other", 1, Stored::two_runs},
      {"dense rowids, shuffled", 1, Stored::shuffled},
      {"sparse rowids, shuffled", 1000003, Stored::shuffled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql =
        "CREATE TABLE STRING_IDS (id, value);"
        "INSERT INTO STRING_IDS VALUES (1, 'aclnnAdd'), (2, 'aclnnMul'), (3, 'acl'), (4, 'node'), (5, 'hccl');"
        "CREATE TABLE CANN_API (startNs, endNs, connectionId, name, globalTid, deviceId, type);";
    for (std::int64_t i = 0; i < 300; ++i) {
      // Every 7th interval repeats the one before it; every 11th has no duration.
      const std::int64_t slot = i - (i % 7 == 6 ? 1 : 0);
      const std::int64_t start = c.stored == Stored::in_time_order ? slot * 10
                                 : c.stored == Stored::two_runs    ? (slot % 150) * 10 + 5 * (slot / 150)
                                                                   : (slot * 7919) % 3001;
      const std::int64_t end = i % 11 == 0 ? start : start + 1 + slot % 3;
      sql += "INSERT INTO CANN_API (rowid, startNs, endNs, connectionId, name, globalTid, deviceId, type) VALUES (" +
             std::to_string(1 + i * c.rowid_step) + ", " + std::to_string(start) + ", " + std::to_string(end) + ", " +
             std::to_string(i) + ", " + std::to_string(1 + (i * 5) % 6) + ", " +
             std::to_string(i % 4 == 0 ? -1 : (i << 32) | 7) + ", " + (i % 3 == 0 ? "NULL" : std::to_string(i % 2)) +
             ", " + (i % 5 == 0 ? "NULL" : std::to_string(3 + i % 3)) + ");";
    }
    const testing::TempDir dir;
    const std::string path = dir.file("profile.db");
    testing::create_db_from_sql(path, sql);
    const NativeIr sequential = load_ascend(path, 1);
    ASSERT_EQ(sequential.runtime_calls.size(), 272u);
    for (std::size_t i = 1; i < sequential.runtime_calls.size(); ++i) {
      const RuntimeCallRow& a = sequential.runtime_calls[i - 1];
      const RuntimeCallRow& b = sequential.runtime_calls[i];
      EXPECT_EQ(b.id.value, i);
      EXPECT_LT(std::tie(a.start_ns, a.end_ns, a.source_row_id), std::tie(b.start_ns, b.end_ns, b.source_row_id));
    }
    // Symbols are numbered as the ordered calls first name them.
    std::uint32_t next_symbol = 0;
    for (const RuntimeCallRow& call : sequential.runtime_calls) {
      for (const SymbolId symbol : {call.api_name, call.api_type}) {
        EXPECT_LE(symbol.value, next_symbol);
        if (symbol.value == next_symbol) ++next_symbol;
      }
      EXPECT_EQ(call.context_id, -1);
    }
    const std::string expected = testing::describe_profile(sequential);
    for (const std::uint64_t threads : {2u, 3u, 16u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(testing::describe_profile(load_ascend(path, threads)), expected);
    }
  }
}

}  // namespace
}  // namespace quillmoth
