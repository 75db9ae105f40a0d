#include "ascend/split_api_calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;

// Loads the ApiData table of the SQL text as the split loader does: the
// runtime calls first, then the graph evidence among them.
AclGraphCannApiMetadata load_split_metadata(const std::string& sql, NativeIr& profile) {
  const testing::TempDir dir;
  const std::string path = dir.file("runtime.db");
  testing::create_db_from_sql(path, sql);
  const SplitTableInventory table{path, "ApiData", "", 0};
  const SourceRefId source = profile.source_refs.append({
      .source_kind = "ascend_sqlite_split",
      .source_path = path,
      .source_table = "ApiData",
  });
  load_split_api_runtime_calls(&table, source, profile);
  return load_split_api_metadata(&table, source, profile);
}

TEST(SplitApiMetadata, ReadsTheGraphCallsOfApiData) {
  NativeIr profile;
  const AclGraphCannApiMetadata metadata = load_split_metadata(
      "CREATE TABLE ApiData (start, end, connection_id, id, thread_id);"
      "INSERT INTO ApiData (rowid, start, end, connection_id, id, thread_id) VALUES"
      " (1, 10, 20, 1, 'aclmdlRICaptureBegin', 7), (2, 12, 14, 2, 'aclnnAdd', 7),"
      " (3, 15, 16, 3, 'aclnnAddGetWorkspaceSize', 7), (4, 18, 20, 4, 'aclmdlRICaptureEnd', 7),"
      // equal times: rowid order, whatever the connection ids
      " (5, 100, 250, 9, 'aclmdlRIExecuteAsync', 7), (6, 100, 250, 8, 'aclmdlRIExecuteAsync', 7),"
      // a NULL thread is thread 0; near misses of the names are no graph calls
      " (7, 300, 310, 10, 'aclmdlRIExecuteAsync', NULL), (8, 320, 330, 11, 'aclmdlRIExecuteAsyncV2', 7),"
      " (9, 400, 400, 12, 'aclmdlRIExecuteAsync', 7), (10, 260, 270, 0, 'aclrtsynchronizestream', 7),"
      " (11, 280, 290, 0, 'aclrtSynchronizeStream', 7);",
      profile);
  ASSERT_EQ(metadata.execute_calls.size(), 3u);
  EXPECT_EQ(metadata.execute_calls[0].rowid, 5);
  EXPECT_EQ(metadata.execute_calls[0].start_ns, 1000);  // units of 10 ns
  EXPECT_EQ(metadata.execute_calls[0].end_ns, 2500);
  EXPECT_EQ(metadata.execute_calls[0].connection_id, 9);
  EXPECT_EQ(metadata.execute_calls[1].rowid, 6);
  EXPECT_EQ(metadata.execute_calls[2].rowid, 7);
  EXPECT_EQ(metadata.execute_calls[2].global_tid, 0u);
  ASSERT_EQ(metadata.capture_slots.size(), 1u);
  EXPECT_EQ(metadata.capture_slots[0].start_ns, 100);
  EXPECT_EQ(metadata.capture_slots[0].end_ns, 200);
  EXPECT_EQ(metadata.capture_slots[0].text, "aclnnAdd\n");
  ASSERT_EQ(metadata.launch_batches.size(), 2u);
  EXPECT_EQ(metadata.launch_batches[0].execute_rowids, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(metadata.launch_batches[0].synchronize_rowid, 11);
  EXPECT_EQ(metadata.launch_batches[0].end_ns, 2900);
  EXPECT_EQ(metadata.launch_batches[1].global_tid, 0u);
  EXPECT_EQ(metadata.launch_batches[1].execute_rowids, (std::vector<std::int64_t>{7}));
  EXPECT_TRUE(metadata.launch_batches[1].unterminated);
}

TEST(SplitApiMetadata, MissingEvidenceGivesEmptyLists) {
  // Without thread_id the executions carry thread 0 and form no batches.
  NativeIr profile;
  const AclGraphCannApiMetadata no_threads = load_split_metadata(
      "CREATE TABLE ApiData (start, end, connection_id, id);"
      "INSERT INTO ApiData VALUES (10, 20, 1, 'aclmdlRIExecuteAsync'), (30, 40, 2, 'aclrtSynchronizeStream');",
      profile);
  ASSERT_EQ(no_threads.execute_calls.size(), 1u);
  EXPECT_EQ(no_threads.execute_calls[0].global_tid, 0u);
  EXPECT_TRUE(no_threads.launch_batches.empty());

  // Operator calls without both capture brackets make no slot.
  NativeIr other;
  const AclGraphCannApiMetadata no_capture = load_split_metadata(
      "CREATE TABLE ApiData (start, end, connection_id, id, thread_id);"
      "INSERT INTO ApiData VALUES (10, 20, 1, 'aclmdlRICaptureBegin', 7), (12, 14, 2, 'aclnnAdd', 7);",
      other);
  EXPECT_TRUE(no_capture.execute_calls.empty());
  EXPECT_TRUE(no_capture.capture_slots.empty());

  // No table, or no source: the empty metadata.
  const AclGraphCannApiMetadata none = load_split_api_metadata(nullptr, SourceRefId(), other);
  EXPECT_TRUE(none.execute_calls.empty() && none.launch_batches.empty() && none.capture_slots.empty());
}

}  // namespace
}  // namespace quillmoth
