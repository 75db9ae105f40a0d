#pragma once

#include <cstddef>

namespace quillmoth::ascend_sqlite_detail {

// TASK columns every monolithic Ascend database must have, in check order;
// the hot-path probe and the monolithic loader test the same list.
inline constexpr const char* kTaskRequiredColumns[] = {
    "startNs", "endNs", "deviceId", "streamId", "taskId", "globalTaskId", "connectionId", "taskType",
};
inline constexpr std::size_t kTaskRequiredColumnCount = sizeof(kTaskRequiredColumns) / sizeof(kTaskRequiredColumns[0]);

}  // namespace quillmoth::ascend_sqlite_detail
