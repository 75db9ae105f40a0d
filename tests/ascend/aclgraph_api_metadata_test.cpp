#include "ascend/aclgraph_api_metadata.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;

TEST(AclGraphApiMetadata, OperatorApiNames) {
  struct Case {
    std::string name;
    std::string operator_name;
  };
  const std::vector<Case> cases = {
      {"aclnnMatmul", "aclnnMatmul"},
      {"aclnnMatmulGetWorkspaceSize", ""},
      {"GetWorkspaceSize", ""},
      {"atb::Operation::Execute/LinearOperation", "atb::Operation::Execute/LinearOperation"},
      {"myaclnnMatmul", ""},
      {"aclmdlRIExecuteAsync", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_cann_api_name(c.name), c.operator_name);
  }
  const AscendStringDictionary dictionary = {{9, "aclmdlRIExecuteAsync"}, {3, "aclmdlRIExecuteAsync"},
                                             {4, "aclmdlRIExecuteAsyncV2"}};
  EXPECT_EQ(string_ids_with_text(dictionary, "aclmdlRIExecuteAsync"), (std::vector<std::int64_t>{3, 9}));
}

TEST(AclGraphApiMetadata, CaptureWindowsPairByPosition) {
  // Four begins and three ends, each list in time order: the fourth begin is
  // dropped. The second pair begins after its end ends and gives no window;
  // the third still pairs by position.
  std::vector<CaptureApiCall> begins = {{300, 310}, {100, 110}, {900, 910}, {500, 510}};
  std::vector<CaptureApiCall> ends = {{250, 260}, {600, 610}, {200, 210}};
  const std::vector<CaptureWindow> windows = pair_capture_windows(begins, ends);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].start_ns, 100);
  EXPECT_EQ(windows[0].end_ns, 210);
  EXPECT_EQ(windows[1].start_ns, 500);
  EXPECT_EQ(windows[1].end_ns, 610);

  std::vector<CaptureApiCall> none;
  EXPECT_TRUE(pair_capture_windows(begins, none).empty());
}

TEST(AclGraphApiMetadata, SlotsTakeTheCallsWhollyInsideTheirWindow) {
  const std::vector<CaptureWindow> windows = {{100, 200}, {300, 400}, {500, 600}};
  std::vector<OperatorApiCall> calls = {
      {350, 360, "aclnnAdd"},
      {310, 320, "aclnnMatmul"},
      {150, 250, "aclnnCast"},       // starts inside the first window, ends after it
      {220, 280, "aclnnRmsNorm"},    // between two windows
      {350, 360, "aclnnAbs"},        // same time as aclnnAdd: byte order decides
      {100, 200, "aclnnSoftmax"},    // exactly the window
  };
  const std::vector<CaptureSlot> slots = collect_capture_slots(windows, calls);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].text, "aclnnSoftmax\n");
  EXPECT_EQ(slots[1].text, "aclnnMatmul\naclnnAbs\naclnnAdd\n");
  EXPECT_EQ(slots[2].text, "");  // a window without calls still gives a slot
  EXPECT_EQ(slots[2].slot_index, 2);
  EXPECT_EQ(slots[2].start_ns, 500);
  EXPECT_EQ(slots[2].end_ns, 600);
}

TEST(AclGraphApiMetadata, BatchesEndAtTheNextSynchronizeCallOfTheirThread) {
  const std::vector<GraphExecuteCall> executions = {
      {1, 100, 110, 5, 7}, {2, 200, 210, 6, 7}, {4, 400, 410, 7, 7},
      // another thread, starting with thread 7's second batch; its id sorts above 2^63
      {5, 400, 405, 8, 0x8000000000000000ULL},
  };
  const std::vector<HostSynchronizeCall> synchronizations = {
      {0, 50, 60, 7, "aclrtSynchronizeDevice"},  // before any execution: ignored
      {3, 250, 300, 7, "aclrtSynchronizeStream"},
      {6, 260, 270, 7, "aclrtSynchronizeStream"},  // right after one that closed a batch: ignored
  };
  const std::vector<GraphLaunchBatch> batches = build_graph_launch_batches(executions, synchronizations);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].execute_rowids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(batches[0].first_execute_rowid, 1);
  EXPECT_EQ(batches[0].last_execute_rowid, 2);
  EXPECT_EQ(batches[0].synchronize_rowid, 3);
  EXPECT_EQ(batches[0].synchronize_api, "aclrtSynchronizeStream");
  EXPECT_EQ(batches[0].start_ns, 100);
  EXPECT_EQ(batches[0].end_ns, 300);
  EXPECT_FALSE(batches[0].unterminated);
  // Equal starts: the thread with the smaller id (as unsigned) first.
  EXPECT_EQ(batches[1].global_tid, 7u);
  EXPECT_EQ(batches[1].execute_rowids, (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(batches[1].unterminated);
  EXPECT_EQ(batches[1].synchronize_rowid, -1);
  EXPECT_EQ(batches[1].synchronize_api, "");
  EXPECT_EQ(batches[1].end_ns, 410);
  EXPECT_EQ(batches[2].global_tid, 0x8000000000000000ULL);
}

// CANN_API names are STRING_IDS ids: 1 execute (twice), 3/4 capture
// brackets, 5 a synchronize call, 6 an operator call.
const AscendStringDictionary kDictionary = {
    {1, "aclmdlRIExecuteAsync"}, {2, "aclmdlRIExecuteAsync"}, {3, "aclmdlRICaptureBegin"},
    {4, "aclmdlRICaptureEnd"},   {5, "aclrtSynchronizeStream"}, {6, "aclnnAdd"},
    {7, "aclnnAddGetWorkspaceSize"}};

AclGraphCannApiMetadata load_metadata(const std::string& sql, const AscendStringDictionary& dictionary = kDictionary) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, sql);
  const ReadOnlyDatabase db(path);
  return load_aclgraph_cann_api_metadata(db, dictionary);
}

TEST(AclGraphApiMetadata, ReadsTheGraphRowsOfCannApi) {
  const AclGraphCannApiMetadata metadata = load_metadata(
      "CREATE TABLE CANN_API (startNs, endNs, connectionId, name, globalTid);"
      "INSERT INTO CANN_API (rowid, startNs, endNs, connectionId, name, globalTid) VALUES"
      " (1, 10, 20, 1, 3, 7), (2, 30, 40, 2, 6, 7), (3, 45, 46, 3, 7, 7), (4, 50, 60, 4, 4, 7),"
      // executions of both execute ids; a NULL connection id reads as none, a NULL thread as 0
      " (5, 200, 210, 100, 2, 7), (6, 100, 110, NULL, 1, NULL),"
      // the same time as rowid 5: the connection id orders them
      " (7, 200, 210, 99, 1, 7),"
      // a real-valued interval of no integer length, and no interval at all
      " (8, 300.2, 300.7, 101, 1, 7), (9, 400, 400, 102, 1, 7),"
      " (10, 220, 230, 0, 5, 7), (11, 500, 510, 0, 99, 7);");
  ASSERT_EQ(metadata.execute_calls.size(), 3u);
  EXPECT_EQ(metadata.execute_calls[0].rowid, 6);
  EXPECT_EQ(metadata.execute_calls[0].connection_id, -1);
  EXPECT_EQ(metadata.execute_calls[0].global_tid, 0u);
  EXPECT_EQ(metadata.execute_calls[1].rowid, 7);
  EXPECT_EQ(metadata.execute_calls[2].rowid, 5);
  ASSERT_EQ(metadata.capture_slots.size(), 1u);
  EXPECT_EQ(metadata.capture_slots[0].text, "aclnnAdd\n");
  ASSERT_EQ(metadata.launch_batches.size(), 2u);
  EXPECT_EQ(metadata.launch_batches[0].execute_rowids, (std::vector<std::int64_t>{6}));
  // Within a thread, executions of equal times keep rowid order.
  EXPECT_EQ(metadata.launch_batches[1].execute_rowids, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(metadata.launch_batches[1].synchronize_rowid, 10);
}

TEST(AclGraphApiMetadata, MissingEvidenceGivesEmptyLists) {
  const std::string rows = "INSERT INTO CANN_API VALUES (10, 20, 1, 1), (30, 40, 2, 5);";
  struct Case {
    const char* name;
    std::string sql;
    AscendStringDictionary dictionary;
  };
  const std::vector<Case> cases = {
      {"no name column", "CREATE TABLE CANN_API (startNs, endNs, connectionId, label);" + rows, kDictionary},
      {"only synchronize names", "CREATE TABLE CANN_API (startNs, endNs, connectionId, name);" + rows,
       {{5, "aclrtSynchronizeStream"}, {6, "aclnnAdd"}}},
      {"a capture begin without an end name", "CREATE TABLE CANN_API (startNs, endNs, connectionId, name);" + rows,
       {{3, "aclmdlRICaptureBegin"}, {6, "aclnnAdd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AclGraphCannApiMetadata metadata = load_metadata(c.sql, c.dictionary);
    EXPECT_TRUE(metadata.execute_calls.empty());
    EXPECT_TRUE(metadata.launch_batches.empty());
    EXPECT_TRUE(metadata.capture_slots.empty());
  }
  // Without globalTid the executions carry thread 0 and form no batches.
  const AclGraphCannApiMetadata no_threads =
      load_metadata("CREATE TABLE CANN_API (startNs, endNs, connectionId, name);" + rows);
  ASSERT_EQ(no_threads.execute_calls.size(), 1u);
  EXPECT_EQ(no_threads.execute_calls[0].global_tid, 0u);
  EXPECT_TRUE(no_threads.launch_batches.empty());
}

TEST(AclGraphApiMetadata, ThousandsOfOperatorNamesNeedOneBoundParameter) {
  // More operator APIs than SQLite accepts bound parameters in one statement.
  AscendStringDictionary dictionary = kDictionary;
  for (std::int64_t id = 1000; id < 41000; ++id) dictionary.emplace(id, "aclnnOp" + std::to_string(id));
  const AclGraphCannApiMetadata metadata = load_metadata(
      "CREATE TABLE CANN_API (startNs, endNs, connectionId, name);"
      "INSERT INTO CANN_API VALUES (10, 20, 1, 3), (30, 40, 2, 40999), (50, 60, 3, 4);",
      dictionary);
  ASSERT_EQ(metadata.capture_slots.size(), 1u);
  EXPECT_EQ(metadata.capture_slots[0].text, "aclnnOp40999\n");
}

}  // namespace
}  // namespace quillmoth
