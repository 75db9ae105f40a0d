#pragma once

#include "ascend/ascend_loader.hpp"
#include "ascend/global_task_map.hpp"
#include "ascend/string_dictionary.hpp"
#include "model/ids.hpp"

namespace quillmoth::ascend_sqlite_detail {

// Operator names of a compute task; each invalid when its column is NULL.
struct ComputeTaskInfo {
  SymbolId name;
  SymbolId op_type;
  SymbolId task_type;
};

// Name and task type of a communication (HCCL) task; invalid when NULL.
struct CommunicationTaskInfo {
  SymbolId name;
  SymbolId task_type;
};

using ComputeTaskInfoMap = GlobalTaskMap<ComputeTaskInfo>;
using CommunicationTaskInfoMap = GlobalTaskMap<CommunicationTaskInfo>;

inline constexpr const char* kComputeTaskInfoRequiredColumns[] = {"globalTaskId", "name", "opType", "taskType"};
inline constexpr const char* kCommunicationTaskInfoRequiredColumns[] = {"globalTaskId", "name"};

// COMPUTE_TASK_INFO by globalTaskId; the first row (in rowid order) per id
// wins, though the names of every row are interned. Read over
// `options.threads` connections like TASK.
ComputeTaskInfoMap load_compute_task_info(const ReadOnlyDatabase& db, const AscendLoadOptions& options,
                                          StringIdSymbols& symbols);

// COMMUNICATION_TASK_INFO by globalTaskId: one record per id, each name the
// smallest string id of the id's rows. Without a taskType column every
// task type is invalid.
CommunicationTaskInfoMap load_communication_task_info(const ReadOnlyDatabase& db, StringIdSymbols& symbols,
                                                      bool has_task_type);

}  // namespace quillmoth::ascend_sqlite_detail
