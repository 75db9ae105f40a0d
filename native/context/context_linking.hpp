#pragma once

#include "model/sqlite_connection.hpp"

namespace quillmoth {

// Relates the imported scheduler executions to what the profiler recorded,
// inside the import transaction once the scheduler tables exist:
//   1. an emitted execution marker found by exact name in an embedded
//      PYTORCH_API table (quillmoth_context_marker), with the task-queue
//      rows of the same tables (quillmoth_context_task_queue);
//   2. the Ascend host runtime calls inside the marker's span on its thread,
//      or inside the dequeue span of a task-queue item enqueued inside it
//      (quillmoth_context_runtime_call);
//   3. the device work that exact or deterministic runtime-device relations
//      tie to those calls, and the members of exact graph replays they
//      launched (the device candidate views);
//   4. a device work item is the step's only when one step alone claims it
//      (quillmoth_v_context_device_work).
// Every stage keeps its unsupported cases as states in the views instead of
// dropping them; device work is never associated by time overlap on the
// device. A profile without an embedded PYTORCH_API table links nothing.
// Failures throw std::runtime_error "scheduler context import failed: ",
// "scheduler replay context binding failed: " or
// "context SQL preparation failed: " + SQLite's message.
void link_context_to_profile(const SqliteConnection& db);

// The replay part of the linking: launch and member candidates of exact
// graph replays, and anchors. Failure: "scheduler replay context binding
// failed: " + SQLite's message.
void bind_scheduler_replay_context(const SqliteConnection& db);

namespace context_linking_detail {
// The two host-scope joins, shown to the query planner by the tests.
extern const char* const kSameThreadCandidates;
extern const char* const kQueueRuntime;
}  // namespace context_linking_detail

}  // namespace quillmoth
