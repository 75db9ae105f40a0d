/*
 * Writes a split Ascend profile as several SQLite files: the two host databases are opened once
 * and stay in one open transaction across both devices, while each device gets its own
 * ascend_task.db that is committed at the end of its loop. For each device, steps repeat kLayers
 * layers of the kLayer operators, then one all-reduce. Each compute operator writes an ApiData, a
 * HostTask, a TaskInfo and an AscendTask row, and these share one task id and one connection id.
 * Task ids restart at zero per device, but connection ids run on across both devices.
 */
#include "ascend_split_profile_writer.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "bench_database.hpp"
#include "transformer_step.hpp"

namespace quillmoth::bench {

namespace {

namespace fs = std::filesystem;

// Cycled by the HCCL task index modulo 4, so task h = 5 gets "Notify_Wait".
constexpr std::array<std::string_view, 4> kHcclTaskTypes = {"Notify_Record", "Notify_Wait", "Memcpy",
                                                            "Reduce_Inline"};

constexpr const char* kDeviceSchema = R"sql(
CREATE TABLE AscendTask (start_time INTEGER, duration INTEGER, model_id INTEGER, index_id INTEGER,
  stream_id INTEGER, task_id INTEGER, context_id INTEGER, batch_id INTEGER, connection_id INTEGER,
  host_task_type TEXT, device_task_type TEXT);
CREATE TABLE HCCLTaskSingleDevice (model_id INTEGER, index_id INTEGER, op_name TEXT, iteration INTEGER,
  hccl_name TEXT, group_name TEXT, plane_id INTEGER, timestamp INTEGER, duration INTEGER, stream_id INTEGER,
  task_id INTEGER, context_id INTEGER, batch_id INTEGER, is_master INTEGER);
CREATE TABLE HCCLOpSingleDevice (model_id INTEGER, index_id INTEGER, op_name TEXT, task_type TEXT,
  op_type TEXT, timestamp INTEGER, relay INTEGER, retry INTEGER, data_type TEXT, alg_type TEXT, count INTEGER,
  group_name TEXT, connection_id INTEGER);
)sql";

constexpr const char* kRuntimeSchema = R"sql(
CREATE TABLE ApiData (struct_type TEXT, id TEXT, level TEXT, thread_id INTEGER, item_id TEXT, start INTEGER,
  end INTEGER, connection_id INTEGER);
CREATE TABLE HostTask (model_id INTEGER, request_id INTEGER, stream_id INTEGER, task_id INTEGER,
  context_id INTEGER, batch_id INTEGER, task_type TEXT, device_id INTEGER, timestamp INTEGER,
  connection_id INTEGER);
)sql";

constexpr const char* kGeInfoSchema = R"sql(
CREATE TABLE TaskInfo (model_id INTEGER, op_name TEXT, stream_id INTEGER, task_id INTEGER, block_dim INTEGER,
  mix_block_dim INTEGER, task_type TEXT, op_type TEXT, op_flag TEXT, batch_id INTEGER, input_count INTEGER,
  context_id INTEGER, device_id INTEGER);
)sql";

// One database of the profile, written in one transaction.
std::unique_ptr<Database> open_database(const fs::path& path, const char* schema) {
  // Needed because the caller has just removed `root`, so the nested sqlite folders no longer
  // exist.
  fs::create_directories(path.parent_path());
  auto db = std::make_unique<Database>(path.string());
  // No journal and no syncing, so the bulk inserts write straight into the file.
  db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  db->exec(schema);
  // The transaction is left open; every caller must exec "COMMIT" on the returned database once
  // its rows are written.
  db->exec("BEGIN");
  return db;
}

}  // namespace

void write_ascend_split_profile(const std::string& root, std::uint64_t task_count) {
  fs::remove_all(root);
  const auto runtime = open_database(fs::path(root) / "host/sqlite/runtime.db", kRuntimeSchema);
  const auto ge_info = open_database(fs::path(root) / "host/sqlite/ge_info.db", kGeInfoSchema);
  Insert api(*runtime,
             "INSERT INTO ApiData (struct_type, id, level, thread_id, item_id, start, end, connection_id) "
             "VALUES ('ACL_OP', ?, 'acl', 3055840, '', ?, ?, ?)");
  Insert host_task(*runtime,
                   "INSERT INTO HostTask (model_id, request_id, stream_id, task_id, context_id, batch_id, task_type, "
                   "device_id, timestamp, connection_id) VALUES (4294967295, 0, ?, ?, 0, 0, ?, ?, 0, ?)");
  Insert task_info(*ge_info,
                   "INSERT INTO TaskInfo (model_id, op_name, stream_id, task_id, block_dim, mix_block_dim, task_type, "
                   "op_type, op_flag, batch_id, input_count, context_id, device_id) "
                   "VALUES (4294967295, ?, ?, ?, 24, 0, ?, ?, 'NO', 0, 2, 0, ?)");

  // Connection ids are global; each device's steps start at the same time
  // (ApiData counts in units of 10 ns).
  std::int64_t connection_id = 1;
  // Device 0 takes the remainder: 7 tasks give device 0 four and device 1 three. A count of 0
  // writes the schemas and no rows.
  const std::uint64_t per_device = task_count / 2;
  for (std::int64_t device = 0; device < 2; ++device) {
    const auto db = open_database(fs::path(root) / ("device_" + std::to_string(device)) / "sqlite/ascend_task.db",
                                  kDeviceSchema);
    Insert task(*db,
                "INSERT INTO AscendTask (start_time, duration, model_id, index_id, stream_id, task_id, context_id, "
                "batch_id, connection_id, host_task_type, device_task_type) "
                "VALUES (?, ?, 4294967295, 0, ?, ?, 0, 0, ?, ?, ?)");
    Insert hccl_task(*db,
                     "INSERT INTO HCCLTaskSingleDevice (model_id, index_id, op_name, iteration, hccl_name, group_name, "
                     "plane_id, timestamp, duration, stream_id, task_id, context_id, batch_id, is_master) "
                     "VALUES (4294967295, 0, ?, 0, ?, 'group', 0, 0, 0, ?, ?, 0, 0, 1)");
    Insert hccl_op(*db,
                   "INSERT INTO HCCLOpSingleDevice (model_id, index_id, op_name, task_type, op_type, timestamp, relay, "
                   "retry, data_type, alg_type, count, group_name, connection_id) "
                   "VALUES (4294967295, ?, 'hcom_allReduce__1', 'HCCL', 'HcomAllReduce', 0, 0, 0, 'fp16', 'RING', "
                   "1024, 'group', ?)");
    const std::uint64_t device_tasks = device == 0 ? task_count - per_device : per_device;
    std::uint64_t written = 0;
    std::int64_t task_id = 0;
    std::int64_t index_id = 0;
    // Each step starts 400 ms (in ns) after the previous one from the same base, so both devices
    // share one timeline.
    for (std::int64_t step = 0; written < device_tasks; ++step) {
      std::int64_t now = 1736407000000000000LL + step * 400000000LL;
      // The inner loops stop as soon as `written` reaches the device's count, which can be in the
      // middle of a layer.
      for (int layer = 0; layer < kLayers && written < device_tasks; ++layer) {
        for (std::size_t k = 0; k < kLayer.size() && written < device_tasks; ++k, ++written) {
          const Operator& o = kLayer[k];
          const std::int64_t stream = o.vector_core ? 5 : 2;
          const std::string_view type = o.vector_core ? "KERNEL_AIVEC" : "KERNEL_AICORE";
          // The launch spans from 40 µs to 25 µs before the task's device start, divided by 10 to
          // give ApiData's 10 ns units.
          api.values(o.api, (now - 40000) / 10, (now - 25000) / 10, connection_id);
          host_task.values(stream, task_id, type, device, connection_id);
          task_info.values(o.name, stream, task_id, o.vector_core ? "AI_VECTOR_CORE" : "AI_CORE", o.op_type, device);
          // task_id is incremented only here, after HostTask and TaskInfo have used the same
          // value.
          task.values(now, o.duration_ns, stream, task_id++, connection_id, type, type);
          ++connection_id;
          // Operators follow each other 220 µs apart on the device.
          now += 220000;
        }
      }
      // Without this break, a step that used up the count on compute tasks would still get an
      // all-reduce operator with no tasks.
      if (written >= device_tasks) break;
      // The operator takes the current connection id, which its HCCL AscendTask rows below share;
      // index_id numbers the all-reduces of this device.
      hccl_op.values(index_id++, connection_id);
      // HCCL tasks count toward `written` too, and they all run on stream 3.
      for (int h = 0; h < kHcclTasksPerAllReduce && written < device_tasks; ++h, ++written) {
        const std::string_view type = kHcclTaskTypes[static_cast<std::size_t>(h) % kHcclTaskTypes.size()];
        hccl_task.values(std::string_view("hcom_allReduce__1"), type, std::int64_t{3}, task_id);
        // HCCL tasks start 1 ms apart and last 900 µs each. The HCCLTaskSingleDevice rows
        // themselves carry timestamp and duration 0, so the timing is only here.
        task.values(now + h * 1000000LL, std::int64_t{900000}, std::int64_t{3}, task_id++, connection_id,
                    std::string_view("HCCL"), type);
      }
      // Advanced once per all-reduce, after all of its tasks.
      ++connection_id;
    }
    db->exec("COMMIT");
  }
  // The host files are committed last because they hold the rows of both devices.
  runtime->exec("COMMIT");
  ge_info->exec("COMMIT");
}

}  // namespace quillmoth::bench
