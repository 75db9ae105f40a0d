#include "ascend/task_info.hpp"

namespace quillmoth::ascend_sqlite_detail {

ComputeTaskInfoMap load_compute_task_info(const ReadOnlyDatabase& db, StringIdSymbols& symbols) {
  ComputeTaskInfoMap map;
  const ProfileStatement statement(
      db, "SELECT globalTaskId, name, opType, taskType FROM COMPUTE_TASK_INFO ORDER BY globalTaskId, rowid");
  while (sqlite_profile_detail::step_row(statement, "failed to load COMPUTE_TASK_INFO: ")) {
    if (sqlite3_column_type(statement.stmt(), 0) == SQLITE_NULL) continue;
    ComputeTaskInfo info;
    info.name = string_id_column_symbol(symbols, statement, 1);
    info.op_type = string_id_column_symbol(symbols, statement, 2);
    info.task_type = string_id_column_symbol(symbols, statement, 3);
    map.add(column_int64_or(statement, 0, -1), info);
  }
  map.seal();
  return map;
}

CommunicationTaskInfoMap load_communication_task_info(const ReadOnlyDatabase& db, StringIdSymbols& symbols,
                                                      bool has_task_type) {
  CommunicationTaskInfoMap map;
  const ProfileStatement statement(
      db, has_task_type ? "SELECT globalTaskId, MIN(name), MIN(taskType) FROM COMMUNICATION_TASK_INFO "
                          "GROUP BY globalTaskId ORDER BY globalTaskId"
                        : "SELECT globalTaskId, MIN(name), NULL FROM COMMUNICATION_TASK_INFO "
                          "GROUP BY globalTaskId ORDER BY globalTaskId");
  while (sqlite_profile_detail::step_row(statement, "failed to load COMMUNICATION_TASK_INFO: ")) {
    if (sqlite3_column_type(statement.stmt(), 0) == SQLITE_NULL) continue;
    CommunicationTaskInfo info;
    info.name = string_id_column_symbol(symbols, statement, 1);
    info.task_type = string_id_column_symbol(symbols, statement, 2);
    map.add(column_int64_or(statement, 0, -1), info);
  }
  map.seal();
  return map;
}

}  // namespace quillmoth::ascend_sqlite_detail
