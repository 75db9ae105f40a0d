#include "ascend/task_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ascend_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::load_ascend;
using testing::symbol_text;

constexpr const char* kOneTaskPerGlobalId =
    "CREATE TABLE STRING_IDS (id, value);"
    "INSERT INTO STRING_IDS VALUES (1, 'first'), (2, 'second'), (3, 'HCCL');"
    "CREATE TABLE TASK (startNs, endNs, deviceId, streamId, taskId, globalTaskId, connectionId, taskType);"
    "INSERT INTO TASK VALUES (1, 2, 0, 1, 1, 5, 1, 3), (3, 4, 0, 1, 2, 6, 1, 3);";

TEST(CommunicationTaskInfo, WithoutTaskTypeColumnEveryTypeIsInvalid) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(path, std::string(kOneTaskPerGlobalId) +
                                        "CREATE TABLE COMMUNICATION_TASK_INFO (name, globalTaskId);"
                                        "INSERT INTO COMMUNICATION_TASK_INFO VALUES (2, 5), (1, 5), (2, 6);");
  const NativeIr profile = load_ascend(path);
  ASSERT_EQ(profile.tasks.size(), 2u);
  // Global task 5 takes its smallest name id, 1.
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].comm_name), "first");
  EXPECT_EQ(symbol_text(profile, profile.tasks[1].comm_name), "second");
  for (const TaskRow& task : profile.tasks) EXPECT_FALSE(task.comm_task_type.valid());
}

// Repeats of a global task id resolve to the row that comes first in rowid
// order, also when the rows are stored out of id order and read in ranges.
TEST(ComputeTaskInfo, FirstRowPerGlobalTaskIdWins) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(
      path, std::string(kOneTaskPerGlobalId) +
                "CREATE TABLE COMPUTE_TASK_INFO (globalTaskId, name, opType, taskType);"
                "INSERT INTO COMPUTE_TASK_INFO (rowid, globalTaskId, name, opType, taskType) VALUES "
                "(1, 6, 1, 1, 1), (2, 5, 2, NULL, 1), (3, 6, 2, 2, 2), (4, 5, 1, 1, 1), (5, NULL, 3, 3, 3);");
  for (const std::uint64_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    const NativeIr profile = load_ascend(path, threads);
    ASSERT_EQ(profile.tasks.size(), 2u);
    EXPECT_EQ(symbol_text(profile, profile.tasks[0].op_name), "second");
    EXPECT_EQ(symbol_text(profile, profile.tasks[0].op_type), "-");
    EXPECT_EQ(symbol_text(profile, profile.tasks[1].op_name), "first");
    EXPECT_EQ(symbol_text(profile, profile.tasks[1].compute_task_type), "first");
  }
}

// An index that covers the four columns read (a viewer may add one) makes
// SQLite scan it instead of the table, in name order within a global task
// id: the first row must still win by rowid, on every read path.
TEST(ComputeTaskInfo, FirstRowWinsWhenAnIndexCoversTheColumns) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(
      path, std::string(kOneTaskPerGlobalId) +
                "CREATE TABLE COMPUTE_TASK_INFO (globalTaskId, name, opType, taskType, inputShapes);"
                "CREATE INDEX compute_names ON COMPUTE_TASK_INFO (globalTaskId, name, opType, taskType);"
                "INSERT INTO COMPUTE_TASK_INFO VALUES (5, 2, 2, 2, 'a long shape text'), (5, 1, 1, 1, 'x'),"
                " (6, 2, 2, 2, 'y'), (6, 1, 1, 1, 'z');");
  for (const std::uint64_t threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    const NativeIr profile = load_ascend(path, threads);
    ASSERT_EQ(profile.tasks.size(), 2u);
    for (const TaskRow& task : profile.tasks) EXPECT_EQ(symbol_text(profile, task.op_name), "second");
  }
}

// Level-0 exports record "N/A" as the operator and task types of compute
// tasks, communication tasks and operations: read as absent, so that the
// recorded names are what names the work.
TEST(ComputeTaskInfo, NotRecordedTypesReadAsAbsent) {
  const testing::TempDir dir;
  const std::string path = dir.file("profile.db");
  testing::create_db_from_sql(
      path, std::string(kOneTaskPerGlobalId) +
                "INSERT INTO STRING_IDS VALUES (9, 'N/A'), (10, 'aclnnMuls_MulAiCore_Mul'), (11, 'Mul');"
                "CREATE TABLE COMPUTE_TASK_INFO (globalTaskId, name, opType, taskType);"
                "INSERT INTO COMPUTE_TASK_INFO VALUES (5, 10, 9, 9), (6, 9, 11, 9);"
                "CREATE TABLE COMMUNICATION_TASK_INFO (name, globalTaskId, taskType);"
                "INSERT INTO COMMUNICATION_TASK_INFO VALUES (3, 5, 9);"
                "CREATE TABLE COMMUNICATION_OP (opName, startNs, endNs, connectionId, opId, opType);"
                "INSERT INTO COMMUNICATION_OP VALUES (3, 1, 2, 1, 1, 9);");
  const NativeIr profile = load_ascend(path);
  ASSERT_EQ(profile.tasks.size(), 2u);
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].comm_name), "HCCL");
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].comm_task_type), "-");
  ASSERT_EQ(profile.communication_ops.size(), 1u);
  EXPECT_EQ(symbol_text(profile, profile.communication_ops[0].op_name), "HCCL");
  EXPECT_EQ(symbol_text(profile, profile.communication_ops[0].op_type), "-");
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].op_name), "aclnnMuls_MulAiCore_Mul");
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].op_type), "-");
  EXPECT_EQ(symbol_text(profile, profile.tasks[0].compute_task_type), "-");
  EXPECT_EQ(symbol_text(profile, profile.tasks[1].op_name), "N/A") << "an operator name is kept as recorded";
  EXPECT_EQ(symbol_text(profile, profile.tasks[1].op_type), "Mul");
}

}  // namespace
}  // namespace quillmoth
