#include "ascend/split_communication_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ascend/split_loader.hpp"
#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void make_db(const fs::path& path, std::string_view sql) {
  fs::create_directories(path.parent_path());
  testing::create_db_from_sql(path.string(), sql);
}

NativeIr load_split_quietly(const std::string& folder) {
  return load_ascend_profile(AscendLoadOptions{folder, "ascend_sqlite_split", 1, false});
}

// Device tasks of connections 1 to 4, all communication tasks naming
// operator "op" (connection 4: two names), each connection's tasks
// starting at 100 × the connection; connection 3's tasks last no time.
constexpr std::string_view kDeviceTasks =
    "CREATE TABLE AscendTask (start_time, duration, device_task_type, stream_id, task_id, context_id, "
    "connection_id, host_task_type);"
    "INSERT INTO AscendTask VALUES (100, 10, 'Memcpy', 1, 1, 0, 1, 'HCCL'), (200, 10, 'Memcpy', 1, 2, 0, 2, 'HCCL'),"
    " (300, 0, 'Memcpy', 1, 3, 0, 3, 'HCCL'), (300, 0, 'Memcpy', 2, 4, 0, 3, 'HCCL'),"
    " (400, 10, 'Memcpy', 1, 5, 0, 4, 'HCCL'), (410, 10, 'Memcpy', 1, 6, 0, 4, 'HCCL');"
    "CREATE TABLE HCCLTaskSingleDevice (stream_id, task_id, context_id, op_name, hccl_name);"
    "INSERT INTO HCCLTaskSingleDevice VALUES (1, 1, 0, 'op', 'Memcpy'), (1, 2, 0, 'op', 'Memcpy'),"
    " (1, 3, 0, 'op', 'Memcpy'), (2, 4, 0, 'op', 'Memcpy'), (1, 5, 0, 'op', 'Memcpy'), (1, 6, 0, 'other', 'Memcpy');";

struct LoadedOp {
  std::string name;
  std::int64_t op_id;
  std::int64_t start_ns;
  bool operator==(const LoadedOp&) const = default;
};

std::vector<LoadedOp> loaded_ops(const NativeIr& profile) {
  std::vector<LoadedOp> ops;
  for (const CommunicationOpRow& op : profile.communication_ops) {
    ops.push_back({profile.symbols.at(op.op_name), op.op_id, profile.trace_events.at(op.trace_event_id).start_ns});
  }
  return ops;
}

// Which operator rows become operations, and in what order.
TEST(SplitCommunicationOps, OnlyAnOperatorAloneOnAnAgreeingTimedGroupLoads) {
  const TempDir dir;
  const fs::path root = dir.path() / "PROF";
  make_db(root / "device_0/sqlite/ascend_task.db", kDeviceTasks);
  make_db(root / "device_0/sqlite/hccl.db",
          "CREATE TABLE HCCLOpSingleDevice (op_name, op_type, connection_id);"
          "INSERT INTO HCCLOpSingleDevice (rowid, op_name, op_type, connection_id) VALUES"
          " (1, 'no group', 'T', 9),"       // no tasks of connection 9
          " (2, 'second', 'T', 2),"         // loads, after 'first' (its group starts later)
          " (3, 'first', 'T', 1),"          // loads; no index_id column: op id is the rowid
          " (4, 'timeless', 'T', 3),"       // its tasks last no time
          " (5, 'disagreeing', 'T', 4),"    // its tasks name two operators
          " (6, 'no connection', 'T', NULL);");
  make_db(root / "device_1/sqlite/hccl.db",
          // device 1 has no tasks of connection 1, and two rows share connection 5
          "CREATE TABLE HCCLOpSingleDevice (op_name, op_type, connection_id, index_id);"
          "INSERT INTO HCCLOpSingleDevice VALUES ('elsewhere', 'T', 1, 1), ('twin a', 'T', 5, 2),"
          " ('twin b', 'T', 5, 3);");
  make_db(root / "device_1/sqlite/ascend_task.db",
          "CREATE TABLE AscendTask (start_time, duration, device_task_type, stream_id, task_id, context_id, "
          "connection_id, host_task_type);"
          "INSERT INTO AscendTask VALUES (50, 10, 'Memcpy', 1, 1, 0, 5, 'HCCL');"
          "CREATE TABLE HCCLTaskSingleDevice (stream_id, task_id, context_id, op_name, hccl_name);"
          "INSERT INTO HCCLTaskSingleDevice VALUES (1, 1, 0, 'op', 'Memcpy');");
  const NativeIr profile = load_split_quietly(root.string());
  EXPECT_EQ(loaded_ops(profile), (std::vector<LoadedOp>{{"first", 3, 100}, {"second", 2, 200}}));
}

TEST(SplitCommunicationOps, HcclOpRowsWinOverSingleDeviceRowsUnlessEmpty) {
  struct Case {
    const char* what;
    const char* hcclop_rows;
    std::vector<LoadedOp> expected;
  };
  const std::vector<Case> cases = {
      // HCCLOP names its device; index_id NULL or negative falls back to the rowid
      {"HCCLOP with rows", "INSERT INTO HCCLOP (rowid, device_id, op_name, op_type, connection_id, index_id) VALUES"
                           " (7, 0, 'from hcclop', 'T', 1, -3), (8, 0, 'hcclop two', 'T', 2, NULL);",
       {{"from hcclop", 7, 100}, {"hcclop two", 8, 200}}},
      {"HCCLOP without rows", "", {{"single device", 11, 100}}},
      // HCCLOP's device column is read: device 1 has no tasks of connection 1
      {"HCCLOP on another device", "INSERT INTO HCCLOP VALUES (1, 'wrong device', 'T', 1, 1);", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path root = dir.path() / "PROF";
    make_db(root / "device_0/sqlite/ascend_task.db", kDeviceTasks);
    make_db(root / "device_0/sqlite/hccl.db",
            "CREATE TABLE HCCLOpSingleDevice (op_name, op_type, connection_id, index_id);"
            "INSERT INTO HCCLOpSingleDevice VALUES ('single device', 'T', 1, 11);");
    make_db(root / "host/sqlite/hccl.db",
            std::string("CREATE TABLE HCCLOP (device_id, op_name, op_type, connection_id, index_id);") +
                c.hcclop_rows);
    EXPECT_EQ(loaded_ops(load_split_quietly(root.string())), c.expected);
  }
}

// The operation spans its tasks' first start to their last end, on the
// stream they keep busy longest (the smaller number on a tie); its link
// type is the HCCL task type of its first task in task order.
TEST(SplitCommunicationOps, TheOperationTakesTheBusiestStream) {
  struct Case {
    const char* what;
    const char* tasks;   // (start, duration, device type, stream, task id)
    std::uint32_t stream;
    std::int64_t end_ns;
    const char* linked_task_type;
  };
  const std::vector<Case> cases = {
      {"stream 2 busier (10 + 5 ns against 5)", "(100, 5, 'Memcpy', 7, 1), (100, 10, 'Notify', 2, 2), (120, 5, 'Memcpy', 2, 3)",
       2, 125, "Notify"},
      {"equally busy (5 + 5 ns against 10)", "(100, 5, 'Memcpy', 2, 1), (110, 5, 'Memcpy', 2, 2), (100, 10, 'Notify', 7, 3)",
       2, 115, "Memcpy"},
      {"stream 7 busier", "(100, 5, 'Memcpy', 2, 1), (90, 30, 'Notify', 7, 2)", 7, 120, "Memcpy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path root = dir.path() / "PROF";
    make_db(root / "device_0/sqlite/ascend_task.db",
            std::string("CREATE TABLE tasks (start_time, duration, device_task_type, stream_id, task_id);"
                        "INSERT INTO tasks VALUES ") +
                c.tasks +
                ";"
                "CREATE TABLE AscendTask AS SELECT start_time, duration, device_task_type, stream_id, task_id,"
                " 0 AS context_id, 1 AS connection_id, 'HCCL' AS host_task_type FROM tasks;"
                "CREATE TABLE HCCLTaskSingleDevice AS SELECT stream_id, task_id, 0 AS context_id, 'op' AS op_name,"
                " device_task_type AS hccl_name FROM tasks;"
                "CREATE TABLE HCCLOpSingleDevice (op_name, op_type, connection_id);"
                "INSERT INTO HCCLOpSingleDevice VALUES ('op', 'HcomAllReduce', 1);");
    const NativeIr profile = load_split_quietly(root.string());
    ASSERT_EQ(profile.communication_ops.size(), 1u);
    const CommunicationOpRow& op = profile.communication_ops[0];
    const TraceEventRow& event = profile.trace_events.at(op.trace_event_id);
    EXPECT_EQ(event.stream_id, c.stream);
    EXPECT_EQ(event.end_ns, c.end_ns);
    EXPECT_EQ(op.linked_stream_count, 2u);
    EXPECT_EQ(op.linked_task_count, profile.tasks.size());
    EXPECT_EQ(profile.symbols.at(op.linked_task_type), c.linked_task_type);
  }
}

}  // namespace
}  // namespace quillmoth
