/*
 * Writes a synthetic Ascend profiler SQLite database for benchmarks: a string table, device tasks,
 * compute info, CANN API launches and communication ops and tasks, all inserted in one
 * transaction. Tasks are split between two devices. Each step repeats kLayers passes over the
 * kLayer operators, then launches one all-reduce with its communication tasks, until the device's
 * quota is reached. When context steps are requested, one PYTORCH_API marker per step goes into
 * the same transaction, and a JSONL scheduler file naming those markers is written beside the
 * database after the commit. GeneratedAscendDatabase writes such a database into a scratch folder
 * it owns.
 */
#include "ascend_profile_writer.hpp"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_database.hpp"
#include "transformer_step.hpp"

namespace quillmoth::bench {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE STRING_IDS (id INTEGER PRIMARY KEY, value TEXT);
CREATE TABLE TASK (startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER,
  globalTaskId INTEGER, globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER,
  taskId INTEGER, modelId INTEGER);
CREATE TABLE COMPUTE_TASK_INFO (name INTEGER, globalTaskId INTEGER PRIMARY KEY, blockDim INTEGER,
  mixBlockDim INTEGER, taskType INTEGER, opType INTEGER);
CREATE TABLE CANN_API (startNs INTEGER, endNs INTEGER, type INTEGER, globalTid INTEGER,
  connectionId INTEGER PRIMARY KEY, name INTEGER);
CREATE TABLE COMMUNICATION_OP (opName INTEGER, startNs INTEGER, endNs INTEGER, connectionId INTEGER,
  groupName INTEGER, opId INTEGER PRIMARY KEY, opType INTEGER);
CREATE TABLE COMMUNICATION_TASK_INFO (name INTEGER, globalTaskId INTEGER, taskType INTEGER,
  planeId INTEGER, groupName INTEGER, opId INTEGER);
)sql";

// STRING_IDS ids of the vocabulary below.
enum Text : std::int64_t {
  // The enumerators take the STRING_IDS ids 0 to 10 in order. kFirstOperator, 11, is both the
  // count of fixed strings and the first operator id.
  kAiCore, kAiVector, kNotifyRecord, kNotifyWait, kMemcpy, kReduceInline, kCommunication, kCannApiType,
  kHcclAllReduce, kAllReduceType, kGroup, kFirstOperator
};

constexpr std::int64_t kGlobalTid = (3055835LL << 32) | 3055840LL;

void write_strings(Database& db) {
  Insert insert(db, "INSERT INTO STRING_IDS (id, value) VALUES (?, ?)");
  // The array's length is kFirstOperator and its order must follow the enum, because the loop
  // below uses each index as the id; a new fixed string needs a new enumerator before
  // kFirstOperator.
  const std::array<std::string_view, kFirstOperator> fixed = {
      "KERNEL_AICORE", "KERNEL_AIVEC", "Notify_Record", "Notify_Wait", "Memcpy", "Reduce_Inline",
      "COMMUNICATION", "20000", "HcclAllReduce", "hcom_allReduce_", "8761048917734427961"};
  for (std::size_t i = 0; i < fixed.size(); ++i) insert.text_row(static_cast<std::int64_t>(i), fixed[i]);
  for (std::size_t k = 0; k < kLayer.size(); ++k) {
    // Each operator takes three consecutive ids: its name, its op type and its API name. For
    // example, k = 2 uses 17, 18 and 19; the task loop later reads these ids as name, name + 1 and
    // name + 2.
    const std::int64_t base = kFirstOperator + static_cast<std::int64_t>(k) * 3;
    insert.text_row(base, kLayer[k].name);
    insert.text_row(base + 1, kLayer[k].op_type);
    insert.text_row(base + 2, kLayer[k].api);
  }
}

constexpr std::int64_t kFirstStep = 1736407000000000000LL;
constexpr std::int64_t kStepNs = 400000000LL;
constexpr std::int64_t kFirstMarkerName = 1000000000LL;

// One marker per context step, from before its first launch to the end of
// its step window, on the thread of every CANN_API launch.
void write_context_markers(Database& db, std::uint64_t context_steps) {
  // startNs and endNs are declared TEXT here, so the markers store their times as decimal strings.
  db.exec("CREATE TABLE PYTORCH_API (startNs TEXT, endNs TEXT, globalTid INTEGER, connectionId INTEGER, "
          "name INTEGER, sequenceNumber INTEGER, fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER, "
          "callchainId INTEGER, type INTEGER)");
  Insert strings(db, "INSERT INTO STRING_IDS (id, value) VALUES (?, ?)");
  // Type 50001 is fixed in the SQL; connectionId and the other columns are left NULL.
  Insert marker(db, "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, name, type) VALUES (?, ?, ?, ?, 50001)");
  for (std::uint64_t step = 0; step < context_steps; ++step) {
    // Marker name ids start at kFirstMarkerName, well above the operator ids, and the marker text
    // matches the "marker" field the context file writes for the same step.
    const std::int64_t name = kFirstMarkerName + static_cast<std::int64_t>(step);
    const std::string marker_name = "quillmoth.execution.e" + std::to_string(step);
    strings.values(name, std::string_view(marker_name));
    // Step 0's marker runs from kFirstStep - 100000, which is before the first launch at now -
    // 40000, to kFirstStep + 399899000.
    const std::int64_t start = kFirstStep + static_cast<std::int64_t>(step) * kStepNs - 100000;
    const std::string start_text = std::to_string(start);
    const std::string end_text = std::to_string(start + kStepNs - 1000);
    marker.values(std::string_view(start_text), std::string_view(end_text), kGlobalTid, name);
  }
}

// Writes one session line, then a step line and an execution line for each step, then a summary.
// written_records counts only the step and execution lines: 2 per step.
void write_context_file(const std::string& path, std::uint64_t context_steps) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string identity = R"("schema":"quillmoth.scheduler.v1","run_id":"bench-run","producer_id":"sched-0")";
  out << "{" << identity << R"(,"type":"session","metadata":{"generator":"ascend_gen"}})" << "\n";
  for (std::uint64_t step = 0; step < context_steps; ++step) {
    const std::string i = std::to_string(step);
    out << "{" << identity << R"(,"type":"step","step_id":"s)" << i << R"(","ordinal":)" << i
        << R"(,"total_scheduled_tokens":8,"requests":[{"request_id":"q)" << i
        << R"(","scheduled_tokens":8}],"cache":{"observation_phase":"after_schedule","free_blocks":64,)"
        << R"("pool_blocks":128}})" << "\n";
    out << "{" << identity << R"(,"type":"execution","execution_id":"e)" << i << R"(","step_id":"s)" << i
        << R"(","marker":"quillmoth.execution.e)" << i << R"(","status":"returned","marker_state":"emitted"})"
        << "\n";
  }
  out << "{" << identity << R"(,"type":"summary","written_records":)" << 2 * context_steps
      << R"(,"dropped_records":0})" << "\n";
  // The stream is closed before it is checked, so a failed final flush also raises the
  // runtime_error.
  out.close();
  if (!out) throw std::runtime_error("cannot write the context file " + path);
}

}  // namespace

std::string context_file_path(const std::string& path) { return path + ".context.jsonl"; }

void write_ascend_profile(const std::string& path, std::uint64_t task_count, std::uint64_t context_steps) {
  // Any earlier file is removed first, since the CREATE TABLE statements in kSchema would fail on
  // tables that already exist.
  std::filesystem::remove(path);
  Database db(path);
  db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  db.exec(kSchema);
  db.exec("BEGIN");
  write_strings(db);
  // globalPid, contextId and modelId are fixed in the SQL; row<8> binds the remaining eight values
  // in the listed column order.
  Insert task(db,
              "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
              "contextId, streamId, taskId, modelId) VALUES (?, ?, ?, ?, ?, 3055835, ?, 4294967295, ?, ?, "
              "4294967295)");
  Insert compute(db,
                 "INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, blockDim, mixBlockDim, taskType, opType) "
                 "VALUES (?, ?, 24, 0, ?, ?)");
  Insert api(db, "INSERT INTO CANN_API (startNs, endNs, type, globalTid, connectionId, name) VALUES (?, ?, ?, ?, ?, ?)");
  Insert op(db,
            "INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, opType) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
  Insert hccl(db,
              "INSERT INTO COMMUNICATION_TASK_INFO (name, globalTaskId, taskType, planeId, groupName, opId) "
              "VALUES (?, ?, ?, 0, ?, ?)");

  // Connection ids are global; each device's steps start at the same time
  // and its rows follow the other device's, as in a merged export.
  std::int64_t global_task_id = 0;
  std::int64_t connection_id = 1;
  std::int64_t op_id = 1;
  // Device 0 takes the odd task when the count is odd. For example, 5 tasks give device 0 three
  // and device 1 two.
  const std::uint64_t per_device = task_count / 2;
  for (std::int64_t device = 0; device < 2; ++device) {
    const std::uint64_t device_tasks = device == 0 ? task_count - per_device : per_device;
    std::uint64_t written = 0;
    std::int64_t task_id = 0;
    // A step's clock restarts at kFirstStep + step * kStepNs on both devices, so their steps line
    // up in time while their rows follow one another.
    for (std::int64_t step = 0; written < device_tasks; ++step) {
      std::int64_t now = kFirstStep + step * kStepNs;
      for (int layer = 0; layer < kLayers && written < device_tasks; ++layer) {
        // Each operator writes one CANN_API, one TASK and one COMPUTE_TASK_INFO row. They share a
        // connection id and a global task id, and task ids wrap at 65536.
        for (std::size_t k = 0; k < kLayer.size() && written < device_tasks; ++k, ++written) {
          const Operator& o = kLayer[k];
          const std::int64_t name = kFirstOperator + static_cast<std::int64_t>(k) * 3;
          // Vector-core operators go to stream 5 and the others to stream 2; communication tasks
          // use stream 3.
          const std::int64_t stream = o.vector_core ? 5 : 2;
          api.row<6>({now - 40000, now - 25000, kCannApiType, kGlobalTid, connection_id, name + 2});
          task.row<8>({now, now + o.duration_ns, device, connection_id, global_task_id,
                       o.vector_core ? kAiVector : kAiCore, stream, task_id++ % 65536});
          compute.row<4>({name, global_task_id, o.vector_core ? kAiVector : kAiCore, name + 1});
          ++global_task_id;
          ++connection_id;
          // Launches are spaced 220000 ns apart regardless of the operator's duration.
          now += 220000;
        }
      }
      // Stops before the all-reduce when the quota has run out, so no API or op row is written
      // without at least one task behind it.
      if (written >= device_tasks) break;
      api.row<6>({now - 50000, now - 20000, kCannApiType, kGlobalTid, connection_id, kHcclAllReduce});
      op.row<7>({kAllReduceType, now, now + 8000000, connection_id, kGroup, op_id, kAllReduceType});
      // Communication tasks cycle through four types, start 1 ms apart and last 0.9 ms. For
      // example, h = 5 is a Notify_Wait starting at now + 5000000. The loop may end early when the
      // quota runs out.
      for (int h = 0; h < kHcclTasksPerAllReduce && written < device_tasks; ++h, ++written) {
        const std::int64_t type = h % 4 == 0 ? kNotifyRecord : (h % 4 == 1 ? kNotifyWait : (h % 4 == 2 ? kMemcpy : kReduceInline));
        const std::int64_t start = now + h * 1000000LL;
        task.row<8>({start, start + 900000, device, connection_id, global_task_id, kCommunication, 3, task_id++ % 65536});
        // The name and taskType columns both carry the type, and the row joins its op through
        // op_id.
        hccl.row<5>({type, global_task_id, type, kGroup, op_id});
        ++global_task_id;
      }
      // All of an all-reduce's tasks share one connection id, so it advances once per all-reduce,
      // as op_id does.
      ++connection_id;
      ++op_id;
    }
  }
  // Markers go in before COMMIT; the context file is written only after the commit succeeds.
  if (context_steps > 0) write_context_markers(db, context_steps);
  db.exec("COMMIT");
  if (context_steps > 0) write_context_file(context_file_path(path), context_steps);
}

// path_ is built from folder_.path(), so folder_ has to be initialized before it.
GeneratedAscendDatabase::GeneratedAscendDatabase(std::uint64_t task_count)
    : folder_("quillmoth-ascend-bench"), path_((folder_.path() / "ascend_bench.db").string()) {
  std::cerr << "writing " << task_count << " tasks to " << path_ << "\n";
  write_ascend_profile(path_, task_count);
}

}  // namespace quillmoth::bench
