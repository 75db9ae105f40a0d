/*
 * Tests for the CUDA/Nsight SQLite loader. Each test builds an export from SQL, or copies a
 * fixture or recorded sample, into a temporary directory and loads it through load_nsys_export. It
 * then compares the NativeIr tables, rendered as tab-separated rows by table_rows, against literal
 * expectations. Other tests cover the timing and activity-table diagnostic lines, the exact
 * messages for unusable inputs, and automatic source-kind detection.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/input_loading.hpp"
#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::table_rows;
using testing::TempDir;

// Fixes the source kind to "cuda_nsys_sqlite" and passes 1 as the third option. Diagnostics
// default to a discarding sink, so only tests that read diagnostics pass their own.
NativeIr load_nsys_export(const std::string& path, bool timings = false,
                     DiagnosticsSink& diagnostics = discarded_diagnostics()) {
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, timings, &diagnostics});
}

// Adding the bool adds 0 or 1 per task. The lookup uses at(), so a task naming an unknown source
// ref throws and fails the test instead of being miscounted.
std::size_t count_tasks_of_table(const NativeIr& profile, std::string_view table) {
  std::size_t count = 0;
  for (const TaskRow& task : profile.tasks) count += profile.source_refs.at(task.source_ref_id).source_table == table;
  return count;
}

// The fixture exercises every activity table once. It checks that the kernel table always becomes
// source ref 0 and the auxiliary tables follow in a fixed order, whatever order the database holds
// them in.
TEST(CudaNsysLoader, LoadsKernelsThenAuxiliaryActivityInTableOrder) {
  const TempDir dir;
  const NativeIr profile = load_nsys_export(testing::fixture_db(dir, "nsys_small_export"));
  std::ostringstream tables;
  // Joins each source ref as "kind table" on its own line, so the whole order is checked in one
  // comparison.
  for (const auto& source : profile.source_refs) tables << source.source_kind << ' ' << source.source_table << '\n';
  EXPECT_EQ(tables.str(),
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_KERNEL\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_RUNTIME\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_MEMCPY\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_MEMSET\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_SYNCHRONIZATION\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_CUDA_EVENT\n"
            "cuda_nsys_sqlite CUPTI_ACTIVITY_KIND_GRAPH_TRACE\n");
  // Each table registers its own streams, in order of first appearance.
  EXPECT_EQ(table_rows(profile, "streams"),
            "0\t0\t0\t8\n1\t0\t0\t7\n2\t0\t1\t13\n3\t1\t0\t0\n4\t2\t0\t7\n5\t3\t0\t0\n6\t4\t0\t7\n"
            "7\t4\t0\t4294967295\n8\t5\t0\t7\n9\t6\t0\t7\n");
  // Event ids run on across tables. Within the kernel table the events follow start time (50, 100,
  // 300, 500, 800), not source row (6, 1, 2, 3, 5). The graph trace row still becomes trace event
  // 14.
  EXPECT_EQ(table_rows(profile, "trace_events"),
            "0\t0\t6\t0\t8\t50\t90\tsoftmax_kernel\n"
            "1\t0\t1\t0\t7\t100\t200\tFan1\n"
            "2\t0\t2\t0\t7\t300\t400\tvoid gemm_kernel<float>(float*)\n"
            "3\t0\t3\t1\t13\t500\t600\tncclDevKernel_AllReduce_Sum_f32_RING_LL\n"
            "4\t0\t5\t0\t7\t800\t900\tcuda_kernel_5\n"
            "5\t1\t1\t0\t0\t90\t95\tcudaLaunchKernel_v7000\n"
            "6\t1\t2\t0\t0\t295\t299\tcudaLaunchKernel_v7000\n"
            "7\t1\t3\t0\t0\t1000\t1001\tcudaStreamSynchronize_v3020\n"
            "8\t1\t4\t0\t0\t1100\t1101\tCudaRuntime_4\n"
            "9\t2\t1\t0\t7\t40\t45\tCudaMemcpy kind=1 bytes=4096\n"
            "10\t3\t1\t0\t0\t1200\t1250\tCudaMemset_1\n"
            "11\t4\t1\t0\t7\t1300\t1400\tSTREAM_SYNCHRONIZE\n"
            "12\t4\t2\t0\t4294967295\t1500\t1600\tCUDA_SYNC_TYPE_99\n"
            "13\t5\t1\t0\t7\t1700\t1701\tCudaEvent_1\n"
            "14\t6\t1\t0\t7\t1800\t1900\tCudaGraphReplay T1\n");
  // Only 14 tasks exist: the graph trace event 14 gets no task. Some kernel names get a label
  // (softmax_kernel to CudaSoftmax, the gemm template to CudaMatMul), while Fan1 keeps its name.
  // The NCCL kernel is typed CUDA_COLLECTIVE_KERNEL, and each auxiliary table has its own task
  // type.
  EXPECT_EQ(table_rows(profile, "tasks"),
            "0\t0\t0\t9\t9\t9\t-1\tCUDA_KERNEL\tsoftmax_kernel\tCudaSoftmax\tCUDA_KERNEL\t-\t-1\t-\n"
            "1\t0\t1\t10\t10\t10\t-1\tCUDA_KERNEL\tFan1\tFan1\tCUDA_KERNEL\t-\t-1\t-\n"
            "2\t0\t2\t11\t11\t11\t-1\tCUDA_KERNEL\tvoid gemm_kernel<float>(float*)\tCudaMatMul\tCUDA_KERNEL\t-\t-1\t-\n"
            "3\t0\t3\t12\t12\t12\t-1\tCUDA_COLLECTIVE_KERNEL\tncclDevKernel_AllReduce_Sum_f32_RING_LL\t"
            "ncclDevKernel_AllReduce_Sum_f32_RING_LL\t-\tncclDevKernel_AllReduce_Sum_f32_RING_LL\t-1\t"
            "CUDA_COLLECTIVE_KERNEL\n"
            "4\t0\t4\t5\t5\t-1\t-1\tCUDA_KERNEL\tcuda_kernel_5\tcuda_kernel_5\tCUDA_KERNEL\t-\t-1\t-\n"
            "5\t1\t5\t10\t10\t10\t-1\tCUDA_RUNTIME_AUX\tcudaLaunchKernel_v7000\tCUDA_RUNTIME_AUX\t"
            "CUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "6\t1\t6\t11\t11\t11\t-1\tCUDA_RUNTIME_AUX\tcudaLaunchKernel_v7000\tCUDA_RUNTIME_AUX\t"
            "CUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "7\t1\t7\t14\t14\t14\t-1\tCUDA_RUNTIME_AUX\tcudaStreamSynchronize_v3020\tCUDA_RUNTIME_AUX\t"
            "CUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "8\t1\t8\t4\t-1\t-1\t-1\tCUDA_RUNTIME_AUX\tCudaRuntime_4\tCUDA_RUNTIME_AUX\tCUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "9\t2\t9\t20\t20\t20\t-1\tCUDA_MEMCPY_AUX\tCudaMemcpy kind=1 bytes=4096\tCUDA_MEMCPY_AUX\t"
            "CUDA_MEMCPY_AUX\t-\t-1\t-\n"
            "10\t3\t10\t30\t30\t30\t-1\tCUDA_MEMSET_AUX\tCudaMemset_1\tCUDA_MEMSET_AUX\tCUDA_MEMSET_AUX\t-\t-1\t-\n"
            "11\t4\t11\t40\t40\t40\t-1\tCUDA_SYNC_AUX\tSTREAM_SYNCHRONIZE\tCUDA_SYNC_AUX\tCUDA_SYNC_AUX\t-\t-1\t-\n"
            "12\t4\t12\t41\t41\t41\t-1\tCUDA_SYNC_AUX\tCUDA_SYNC_TYPE_99\tCUDA_SYNC_AUX\tCUDA_SYNC_AUX\t-\t-1\t-\n"
            "13\t5\t13\t50\t50\t50\t-1\tCUDA_EVENT_AUX\tCudaEvent_1\tCUDA_EVENT_AUX\tCUDA_EVENT_AUX\t-\t-1\t-\n");
  // There is one runtime call per CUPTI_ACTIVITY_KIND_RUNTIME row, in the same order as trace
  // events 5 to 8. The last call has -1 where the first three carry values.
  EXPECT_EQ(table_rows(profile, "runtime_calls"),
            "0\t1\t1\t1\t1\t1\t90\t95\t10\t4242\t4243\t281546145665171\t-1\t0\t0\tcuda_runtime\t"
            "cudaLaunchKernel_v7000\n"
            "1\t1\t2\t1\t1\t1\t295\t299\t11\t4242\t4243\t281546145665171\t-1\t0\t0\tcuda_runtime\t"
            "cudaLaunchKernel_v7000\n"
            "2\t1\t3\t1\t1\t1\t1000\t1001\t14\t4242\t4243\t281546145665171\t-1\t0\t0\tcuda_runtime\t"
            "cudaStreamSynchronize_v3020\n"
            "3\t1\t4\t1\t1\t1\t1100\t1101\t-1\t-1\t-1\t-1\t-1\t0\t0\tcuda_runtime\tCudaRuntime_4\n");
  // The single collective kernel (trace event 3, task 3) yields the only communication op.
  EXPECT_EQ(table_rows(profile, "communication_ops"),
            "0\t0\t3\t12\t3\t1\t1\tncclDevKernel_AllReduce_Sum_f32_RING_LL\tncclDevKernel_AllReduce_Sum_f32_RING_LL\t"
            "ncclDevKernel_AllReduce_Sum_f32_RING_LL\tCUDA_COLLECTIVE_KERNEL\n");
  // The graph trace row is a replay of graph 1: one template, one unit, no launch members.
  EXPECT_EQ(table_rows(profile, "graph_templates"), "0\t6\t4953215033699813238\t0\n");
  // The replay unit ties template 0 and source ref 6 to trace event 14, the graph trace row's
  // event.
  EXPECT_EQ(table_rows(profile, "replay_units"), "0\t0\t6\t-\t-\t14\t-\n");
  EXPECT_TRUE(profile.replay_unit_launch_members.empty());
}

// Timing values change from run to run, so only the part up to and including '=' is compared for
// timing lines.
TEST(CudaNsysLoader, TimingLinesFollowTheStepsAndNameTheActivityTables) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "nsys_small_export");
  CollectedDiagnostics diagnostics;
  load_nsys_export(path, true, diagnostics);
  std::vector<std::string> keys;
  // Every diagnostic line, timing or not, must contain '='. Non-timing lines are kept whole, so
  // their values are checked exactly.
  for (const std::string& line : diagnostics.lines()) {
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    if (line.starts_with("timing ")) {
      const std::string value = line.substr(equals + 1);
      EXPECT_NO_THROW(std::stod(value)) << line;
      // Besides parsing as a double, the value may hold only digits and dots: no sign, exponent or
      // spaces.
      EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << line;
      keys.push_back(line.substr(0, equals + 1));
    } else {
      keys.push_back(line);
    }
  }
  // The six step timings come first, in load order. Then comes one activity-table line for each
  // auxiliary table present, never one for the kernel table.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "timing load_cuda_sqlite_open_ms=",
                      "timing load_cuda_inventory_ms=",
                      "timing load_cuda_strings_ms=",
                      "timing load_cuda_kernels_ms=",
                      "timing load_cuda_auxiliary_ms=",
                      "timing load_cuda_graph_trace_ms=",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_RUNTIME",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_MEMCPY",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_MEMSET",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_SYNCHRONIZATION",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_CUDA_EVENT",
                      "cuda_nsys_activity_table=CUPTI_ACTIVITY_KIND_GRAPH_TRACE",
                  }));

  // With timings off, the sink stays empty, so the activity-table lines are also tied to the
  // timings flag.
  CollectedDiagnostics quiet;
  load_nsys_export(path, false, quiet);
  EXPECT_TRUE(quiet.lines().empty());
}

// Each case is a minimal schema that fails one check. The messages name the missing table or list
// the missing columns in a fixed order (end before deviceId).
TEST(CudaNsysLoader, RefusesWhatIsNotAUsableExport) {
  struct Case {
    const char* what;
    const char* sql;
    const char* message;
  };
  // The third case has a complete kernel table, so it reaches the StringIds column check.
  const std::vector<Case> cases = {
      {"no kernel table", "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (start);",
       "unsupported CUDA/Nsight SQLite export: required table CUPTI_ACTIVITY_KIND_KERNEL is missing"},
      {"kernel columns missing", "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, streamId);",
       "unsupported CUDA/Nsight kernel schema: missing required column(s): end, deviceId"},
      {"StringIds without values",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId); CREATE TABLE StringIds (id);",
       "unsupported CUDA/Nsight StringIds schema: missing required column(s): value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string path = dir.file("export.sqlite");
    testing::create_db_from_sql(path, c.sql);
    EXPECT_EQ(message_of([&] { load_nsys_export(path); }), c.message);
  }
  const TempDir dir;
  // An empty path and a path to a file that is not there get separate messages. The second message
  // repeats the path.
  EXPECT_EQ(message_of([] { load_nsys_export(""); }), "CUDA/Nsight SQLite DB path is empty");
  EXPECT_EQ(message_of([&] { load_nsys_export(dir.file("absent.sqlite")); }),
            "CUDA/Nsight SQLite DB does not exist: " + dir.file("absent.sqlite"));
}

// StringIds columns written as ID and VALUE are accepted. The row with a NULL id is skipped rather
// than rejected. The runtime row's nameId 4 resolves to "cudaFree".
TEST(CudaNsysLoader, AnEmptyKernelTableLoadsAndStringIdsColumnsMatchInAnyCase) {
  const TempDir dir;
  const std::string path = dir.file("export.sqlite");
  testing::create_db_from_sql(path,
                              "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId, shortName);"
                              "CREATE TABLE StringIds (ID, VALUE);"
                              "INSERT INTO StringIds VALUES (NULL, 'skipped'), (4, 'cudaFree');"
                              "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (start, end, nameId);"
                              "INSERT INTO CUPTI_ACTIVITY_KIND_RUNTIME VALUES (1, 2, 4);");
  const NativeIr profile = load_nsys_export(path);
  // The empty kernel table still gets a source ref, so there are two: kernel and runtime.
  // StringIds gets none.
  EXPECT_EQ(profile.source_refs.size(), 2u);
  ASSERT_EQ(profile.trace_events.size(), 1u);
  EXPECT_EQ(profile.symbols.at(profile.trace_events[0].raw_name), "cudaFree");
}

TEST(CudaNsysLoader, AutoSourceKindChoosesTheNsightLoader) {
  const TempDir dir;
  // The "auto" kind looks at the database and picks the Nsight loader for this fixture.
  EXPECT_EQ(resolve_source_kind("auto", testing::fixture_db(dir, "nsys_small_export")), "cuda_nsys_sqlite");
}

// The Gaussian elimination run: Fan1 and Fan2 alternate 4095 times on one
// stream, launched from the main thread of process 39992.
TEST(CudaNsysSamples, GaussianEliminationExport) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "nsys/gaussian-elimination.sqlite");
  ASSERT_TRUE(probe_cuda_nsys_profile(path));
  const NativeIr profile = load_nsys_export(path);
  // 8190 is the 4095 alternations times the two kernels Fan1 and Fan2.
  ASSERT_EQ(count_tasks_of_table(profile, "CUPTI_ACTIVITY_KIND_KERNEL"), 8190u);
  // Kernel tasks load before any auxiliary table, so tasks 0 to 8189 are exactly the kernels, in
  // launch order. Even indexes are Fan1 and odd ones Fan2.
  for (std::size_t i = 0; i < 8190; ++i) {
    const TaskRow& task = profile.tasks[i];
    ASSERT_EQ(profile.symbols.at(task.op_name), i % 2 == 0 ? "Fan1" : "Fan2") << i;
    ASSERT_EQ(profile.symbols.at(task.task_type), "CUDA_KERNEL") << i;
  }
  ASSERT_EQ(profile.runtime_calls.size(), 16393u);
  std::set<std::pair<std::int64_t, std::int64_t>> threads;
  for (const RuntimeCallRow& call : profile.runtime_calls) threads.emplace(call.process_id, call.thread_id);
  // Every runtime call collapses to the single (process, thread) pair stated above.
  EXPECT_EQ(threads, (std::set<std::pair<std::int64_t, std::int64_t>>{{39992, 39992}}));
  EXPECT_EQ(profile.runtime_calls[0].global_tid, 282145931172920);
  EXPECT_EQ(count_tasks_of_table(profile, "CUPTI_ACTIVITY_KIND_MEMCPY"), 6u);
  // The synchronization table yields as many tasks as there are kernels, 8190.
  EXPECT_EQ(count_tasks_of_table(profile, "CUPTI_ACTIVITY_KIND_SYNCHRONIZATION"), 8190u);
  EXPECT_TRUE(profile.graph_launch_occurrences.empty());
  EXPECT_TRUE(profile.replay_units.empty());
}

TEST(CudaNsysSamples, Nsight2025GraphTraceExport) {
  const TempDir dir;
  QUILLMOTH_COPY_SAMPLE_OR_SKIP(path, dir, "nsys/nsight-2025.5.2-graph-trace.sqlite");
  const NativeIr profile = load_nsys_export(path);
  std::map<std::string, std::size_t> tasks_by_table;
  // Tasks are counted per source table. Graph trace rows produce no tasks, so that table is absent
  // from the map.
  for (const TaskRow& task : profile.tasks) ++tasks_by_table[profile.source_refs.at(task.source_ref_id).source_table];
  // Its two CUDA events carry timestamp 0: their completion was not collected.
  EXPECT_EQ(tasks_by_table, (std::map<std::string, std::size_t>{{"CUPTI_ACTIVITY_KIND_KERNEL", 3},
                                                                {"CUPTI_ACTIVITY_KIND_MEMCPY", 1},
                                                                {"CUPTI_ACTIVITY_KIND_RUNTIME", 33},
                                                                {"CUPTI_ACTIVITY_KIND_SYNCHRONIZATION", 2}}));
  ASSERT_EQ(profile.runtime_calls.size(), 33u);
  for (const RuntimeCallRow& call : profile.runtime_calls) {
    EXPECT_EQ(call.process_id, 945961);
    EXPECT_EQ(call.thread_id, 945961);
  }
  // Recorded with graph tracing and without graph node events: the two
  // replays of executable graph 2 are graph trace units of one template.
  EXPECT_TRUE(profile.graph_launch_occurrences.empty());
  // The template's hash is signature_hash of the graph id as text, "2". Both replays share
  // template 0.
  EXPECT_EQ(table_rows(profile, "graph_templates"), "0\t5\t" + std::to_string(signature_hash("2")) + "\t0\n");
  // Two replay units, one per replay, point at trace events 39 and 40.
  EXPECT_EQ(table_rows(profile, "replay_units"), "0\t0\t5\t-\t-\t39\t-\n1\t0\t5\t-\t-\t40\t-\n");
  // Compares only the tail starting at event 39. The +1 skips the newline that find matched before
  // "39".
  EXPECT_EQ(table_rows(profile, "trace_events").substr(table_rows(profile, "trace_events").find("\n39\t") + 1),
            "39\t5\t1\t0\t13\t339410404\t339412132\tCudaGraphReplay T1\n"
            "40\t5\t2\t0\t13\t339416612\t339417988\tCudaGraphReplay T1\n");
  // Source ref 5 is confirmed to be the graph trace table that both replay units name.
  EXPECT_EQ(profile.source_refs.at(SourceRefId{5}).source_table, "CUPTI_ACTIVITY_KIND_GRAPH_TRACE");
}

}  // namespace
}  // namespace quillmoth
