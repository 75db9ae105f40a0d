/*
 * Checks how the CUDA/Nsight Systems SQLite loader turns auxiliary activity tables (runtime calls,
 * memory copies and sets, synchronisations and CUDA events) into runtime-call rows, trace events,
 * tasks and source references. Each test writes a small export through make_export, which always
 * adds one kernel row first. It loads the export with load_export and compares the resulting
 * NativeIr tables, or the exact message of the exception the loader throws. Table-driven tests
 * give every case its own TempDir, so no export is shared between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_access.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::table_rows;
using testing::TempDir;

// An export with one kernel, so that the loader accepts it; the auxiliary
// tables under test come from `sql`.
std::string make_export(const TempDir& dir, const std::string& sql) {
  // The kernel row (start 1, end 2, device 0, stream 0) becomes trace event 0 and task 0 in every
  // test. That is why the expected tables start with a cuda_kernel_1 row, and why later tests skip
  // task id 0.
  const std::string path = dir.file("export.sqlite");
  // The caller's SQL is appended after the kernel statements, so it can create further tables or
  // add rows, including explicit rowid values that later show up in fallback names.
  testing::create_db_from_sql(path,
                              "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId);"
                              "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (1, 2, 0, 0);" +
                                  sql);
  return path;
}

// The value 1 and the format tag are passed through unchanged. Timings default to false, and
// diagnostics go to a sink that drops them unless a test passes its own CollectedDiagnostics.
NativeIr load_export(const std::string& path, bool timings = false,
                     DiagnosticsSink& diagnostics = discarded_diagnostics()) {
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, timings, &diagnostics});
}

// Shorthand for tests that need neither timings nor diagnostics; dir must outlive the call because
// the export file sits inside it.
NativeIr load_export_sql(const TempDir& dir, const std::string& sql) { return load_export(make_export(dir, sql)); }

// A runtime table with explicit end, process and thread columns. The case test fills globalTid,
// processId and threadId per case, and fixes correlationId to 3 and nameId to NULL.
constexpr const char* kRuntimeTable =
    "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (start, end, globalTid, processId, threadId, correlationId, nameId);";

// The process that numbers a call's correlation ids is the global thread
// without its thread bits, VM included; the call's task keeps it too.
TEST(CudaRuntimeCalls, ProcessAndThreadComeFromTheGlobalThreadWhenAbsent) {
  // Each case gives the three identity columns as SQL expressions and the values the loader must
  // produce, where -1 means absent. For (5 << 24) | 7 the global thread is 83886087: dropping the
  // low 24 thread bits gives process key 5, and the thread is 7.
  struct Case {
    const char* what;
    const char* values;  // globalTid, processId, threadId
    std::int64_t process_id;
    std::int64_t thread_id;
    std::int64_t process_key;
  };
  // In the VM case the key keeps everything above the thread bits, (1 << 24) | 39992, while
  // process_id is only the pid 39992. A global thread of 7 has a key of 0 but no process, and NULL
  // or negative globals leave all three at -1.
  const std::vector<Case> cases = {
      // (vm << 48) | (pid << 24) | tid, as Nsight Systems packs it.
      {"pid 5 and tid 7", "(5 << 24) | 7, NULL, NULL", 5, 7, 5},
      {"a VM id above the pid is not part of it", "(1 << 48) | (39992 << 24) | 39992, NULL, NULL", 39992, 39992,
       (std::int64_t{1} << 24) | 39992},
      {"no pid bits: the process stays absent", "7, NULL, NULL", -1, 7, 0},
      {"columns of their own win", "(5 << 24) | 7, 11, 12", 11, 12, 5},
      {"no global thread", "NULL, NULL, NULL", -1, -1, -1},
      {"a negative global thread is no identity", "-9, NULL, NULL", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    // Each row runs from 10 to 20 with correlation id 3; only the identity columns change between
    // cases.
    const NativeIr profile = load_export_sql(
        dir, std::string(kRuntimeTable) + "INSERT INTO CUPTI_ACTIVITY_KIND_RUNTIME VALUES (10, 20, " + c.values +
                 ", 3, NULL);");
    ASSERT_EQ(profile.runtime_calls.size(), 1u);
    EXPECT_EQ(profile.runtime_calls[0].process_id, c.process_id);
    EXPECT_EQ(profile.runtime_calls[0].thread_id, c.thread_id);
    EXPECT_EQ(profile.runtime_calls[0].process_key, c.process_key);
    // The runtime call becomes task 1, right after the kernel's task 0, and that task must carry
    // the call's process key.
    EXPECT_EQ(profile.tasks.at(TaskId{1}).process_key, c.process_key);
  }
}

// Device rows name their process by globalPid, packed as the global thread
// is; tables without it leave the process unknown.
TEST(CudaAuxiliaryRows, DeviceRowsKeepTheProcessOfTheirGlobalPid) {
  const TempDir dir;
  // The first copy packs VM 1 and pid 112 into globalPid with no thread bits, giving key (1 << 24)
  // | 112. The second copy's NULL and the synchronisation table, which has no globalPid column,
  // both leave -1.
  const NativeIr profile = load_export_sql(
      dir,
      "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, globalPid, copyKind, bytes);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY VALUES (1, 2, (1 << 48) | (112 << 24), 1, 8), (3, 4, NULL, 1, 8);"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_SYNCHRONIZATION (start, end, syncType);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_SYNCHRONIZATION VALUES (5, 6, 3);");
  std::vector<std::int64_t> processes;
  for (const TaskRow& task : profile.tasks) processes.push_back(task.process_key);
  // Task order is the kernel, then the two copies in row order, then the synchronisation. The
  // kernel table here has no globalPid either, hence the leading -1.
  EXPECT_EQ(processes, (std::vector<std::int64_t>{-1, (std::int64_t{1} << 24) | 112, -1, -1}));
}

TEST(CudaAuxiliaryRows, EndsDevicesAndNamesFollowTheTable) {
  const TempDir dir;
  // Upper-case column names (START, DEVICEID) must still be found. The runtime rows cover each
  // naming path: nameId 1 and 2 are looked up in StringIds, a text nameId is the name itself, and
  // an empty text falls back to CudaRuntime_<rowid>. Row 5's NULL start drops it, which is why
  // only four calls appear.
  const NativeIr profile = load_export_sql(
      dir,
      "CREATE TABLE StringIds (id, value);"
      "INSERT INTO StringIds VALUES (1, 'cudaMalloc'), (2, 'cudaMemcpyAsync');"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_RUNTIME (START, correlationId, nameId, DEVICEID, contextId);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_RUNTIME (rowid, START, correlationId, nameId, DEVICEID, contextId) VALUES"
      " (1, 40, 1, 1, 3, 8), (2, 50, NULL, 2, -2, NULL), (3, 60, 2, 'cudaFree', NULL, NULL),"
      " (4, 70, 2, '', 0, NULL), (5, NULL, 2, 1, 0, NULL);"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, deviceId, streamId, copyKind, bytes);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY VALUES (1, 9, 0, 7, 1, 64), (1, 0, 0, 7, 2, 64);");
  // No end column: every row lasts one nanosecond; a NULL start is never loaded.
  EXPECT_EQ(table_rows(profile, "runtime_calls"),
            "0\t1\t1\t1\t1\t1\t40\t41\t1\t-1\t-1\t-1\t8\t1\t3\tcuda_runtime\tcudaMalloc\n"
            "1\t1\t2\t1\t1\t1\t50\t51\t-1\t-1\t-1\t-1\t-1\t0\t0\tcuda_runtime\tcudaMemcpyAsync\n"
            "2\t1\t3\t1\t1\t1\t60\t61\t2\t-1\t-1\t-1\t-1\t0\t0\tcuda_runtime\tcudaFree\n"
            "3\t1\t4\t1\t1\t1\t70\t71\t2\t-1\t-1\t-1\t-1\t1\t0\tcuda_runtime\tCudaRuntime_4\n");
  // The copy kind is a code, not a StringIds id: copies are named by their
  // kind and size. An end before the start becomes start + 1.
  EXPECT_EQ(table_rows(profile, "trace_events"),
            "0\t0\t1\t0\t0\t1\t2\tcuda_kernel_1\n"
            "1\t1\t1\t3\t0\t40\t41\tcudaMalloc\n"
            "2\t1\t2\t0\t0\t50\t51\tcudaMemcpyAsync\n"
            "3\t1\t3\t0\t0\t60\t61\tcudaFree\n"
            "4\t1\t4\t0\t0\t70\t71\tCudaRuntime_4\n"
            "5\t2\t1\t0\t7\t1\t9\tCudaMemcpy kind=1 bytes=64\n"
            "6\t2\t2\t0\t7\t1\t2\tCudaMemcpy kind=2 bytes=64\n");
  // Tasks follow trace-event order: runtime calls take kind CUDA_RUNTIME_AUX and copies
  // CUDA_MEMCPY_AUX, and both keep their trace event's name.
  EXPECT_EQ(table_rows(profile, "tasks"),
            "0\t0\t0\t1\t1\t-1\t-1\tCUDA_KERNEL\tcuda_kernel_1\tcuda_kernel_1\tCUDA_KERNEL\t-\t-1\t-\n"
            "1\t1\t1\t1\t1\t1\t-1\tCUDA_RUNTIME_AUX\tcudaMalloc\tCUDA_RUNTIME_AUX\tCUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "2\t1\t2\t2\t-1\t-1\t-1\tCUDA_RUNTIME_AUX\tcudaMemcpyAsync\tCUDA_RUNTIME_AUX\tCUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "3\t1\t3\t2\t2\t2\t-1\tCUDA_RUNTIME_AUX\tcudaFree\tCUDA_RUNTIME_AUX\tCUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "4\t1\t4\t2\t2\t2\t-1\tCUDA_RUNTIME_AUX\tCudaRuntime_4\tCUDA_RUNTIME_AUX\tCUDA_RUNTIME_AUX\t-\t-1\t-\n"
            "5\t2\t5\t1\t-1\t-1\t-1\tCUDA_MEMCPY_AUX\tCudaMemcpy kind=1 bytes=64\tCUDA_MEMCPY_AUX\t"
            "CUDA_MEMCPY_AUX\t-\t-1\t-\n"
            "6\t2\t6\t2\t-1\t-1\t-1\tCUDA_MEMCPY_AUX\tCudaMemcpy kind=2 bytes=64\tCUDA_MEMCPY_AUX\t"
            "CUDA_MEMCPY_AUX\t-\t-1\t-\n");
}

// Copy and set rows have no name column: every repeat of one copy (kind and
// size) or set (size and value) gets one name, so repeats are one operator.
// Only a table without those columns names its rows by row id.
TEST(CudaCopiesAndSets, NamedByWhatTheyMove) {
  // names holds the expected symbol text of each task except the kernel's, in task order.
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> names;
  };
  // The second case has StringIds id 1 as 'cudaMalloc' and copy kind 1 in upper-case columns; the
  // expected 'kind=1' shows the kind is printed as a number, not looked up.
  const std::vector<Case> cases = {
      {"repeats of a copy share its name; a NULL size reads as 0",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, copyKind, bytes, srcKind);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY VALUES (10, 20, 1, 4096, 0), (30, 40, 1, 4096, 0),"
       " (50, 60, 2, 4096, 0), (70, 80, 8, NULL, 0);",
       {"CudaMemcpy kind=1 bytes=4096", "CudaMemcpy kind=1 bytes=4096", "CudaMemcpy kind=2 bytes=4096",
        "CudaMemcpy kind=8 bytes=0"}},
      {"the copy kind is never a string id",
       "CREATE TABLE StringIds (id, value); INSERT INTO StringIds VALUES (1, 'cudaMalloc');"
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, COPYKIND, Bytes);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY VALUES (10, 20, 1, 8);",
       {"CudaMemcpy kind=1 bytes=8"}},
      {"a copy table without sizes names rows by row id",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, copyKind);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY (rowid, start, end, copyKind) VALUES (4, 10, 20, 1);",
       {"CudaMemcpy_4"}},
      {"a copy table without kinds names rows by row id",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end, bytes);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY (rowid, start, end, bytes) VALUES (5, 10, 20, 64);",
       {"CudaMemcpy_5"}},
      {"sets by size and value",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, value, bytes);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES (10, 20, 0, 512), (30, 40, 0, 512), (50, 60, 255, 512);",
       {"CudaMemset bytes=512 value=0", "CudaMemset bytes=512 value=0", "CudaMemset bytes=512 value=255"}},
      {"sets without a value column by size",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, bytes);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES (10, 20, 512);",
       {"CudaMemset bytes=512"}},
      {"a set table without sizes names rows by row id",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, value);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET (rowid, start, end, value) VALUES (6, 10, 20, 0);",
       {"CudaMemset_6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const NativeIr profile = load_export_sql(dir, c.sql);
    std::vector<std::string> names;
    for (const TaskRow& task : profile.tasks) {
      if (task.id.value == 0) continue;  // the export's kernel
      // op_name is a symbol id. The check below requires it to equal the raw name of the task's
      // trace event, so both tables name the same operator.
      names.push_back(profile.symbols.at(task.op_name));
      EXPECT_EQ(task.op_name, profile.trace_events.at(task.trace_event_id).raw_name);
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST(CudaAuxiliaryRows, TablesWithoutRowsAddNothingAndAllNullStartsOnlyTheirSource) {
  const TempDir dir;
  // The MEMSET table's columns would be refused, but with no rows it is never read. Both MEMCPY
  // rows have NULL starts, so neither becomes an event, yet the table is still referenced.
  const NativeIr profile = load_export_sql(
      dir,
      "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (unsupported_schema);"  // empty: never inspected
      "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMCPY (start, end);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_MEMCPY VALUES (NULL, 5), (NULL, 6);");
  // Two references: the kernel table's and MEMCPY's. The empty MEMSET table adds none.
  ASSERT_EQ(profile.source_refs.size(), 2u);
  EXPECT_EQ(profile.source_refs[1].source_table, "CUPTI_ACTIVITY_KIND_MEMCPY");
  // Only the kernel's event remains, since both copies were dropped.
  EXPECT_EQ(profile.trace_events.size(), 1u);
}

TEST(CudaAuxiliaryRows, ARowEndingPastTheLastNanosecondIsSkipped) {
  const TempDir dir;
  // A start at the int64 maximum with a NULL end would need an end one nanosecond later, past the
  // largest int64. That row is skipped, while the (5, 9) row still loads as trace event 1.
  const NativeIr profile = load_export_sql(dir,
                                           "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end);"
                                           "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES"
                                           " (9223372036854775807, NULL), (5, 9);");
  ASSERT_EQ(profile.trace_events.size(), 2u);
  EXPECT_EQ(profile.trace_events[1].start_ns, 5);
}

TEST(CudaAuxiliaryRows, DeviceOrStreamBeyond32BitsIsRefused) {
  struct Case {
    const char* rows;
    const char* message;
  };
  // 4294967296 is 2^32 and 4294967303 is 2^32 + 7, each past the 32-bit limit. The row number in
  // the message is 1 when the first row is bad and 2 when the second is.
  const std::vector<Case> cases = {
      {"(1, 2, 4294967296, 0), (3, 4, 0, 0)",
       "unsupported CUDA/Nsight deviceId at ordered kernel row 1: expected a non-negative 32-bit integer"},
      {"(1, 2, 0, 0), (3, 4, 0, 4294967303)",
       "unsupported CUDA/Nsight streamId at ordered kernel row 2: expected a non-negative 32-bit integer"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    // message_of runs the load and yields the thrown message, which must match the whole expected
    // text.
    EXPECT_EQ(message_of([&] {
                load_export_sql(dir, std::string("CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, deviceId, "
                                                 "streamId); INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES ") +
                                         c.rows + ";");
              }),
              c.message);
  }
}

TEST(CudaSynchronisations, NamedByTheirSyncType) {
  struct Case {
    const char* what;
    const char* sync_type;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"an enumerated type loses its common prefix", "3", "STREAM_SYNCHRONIZE"},
      {"an entry without the prefix stays whole", "4", "context_synchronize"},
      {"an unknown type is numbered", "-2", "CUDA_SYNC_TYPE_-2"},
      {"a text type is the name", "'EVENT_SYNCHRONIZE'", "EVENT_SYNCHRONIZE"},
      {"an entry that is only the prefix leaves no name", "5", "CudaSync_1"},
      {"a real is no type", "3.5", "CudaSync_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    // Id 3 appears twice in the enum table; the expected STREAM_SYNCHRONIZE shows the first text
    // for an id is kept. Names lose the CUPTI_ACTIVITY_SYNCHRONIZATION_TYPE_ prefix when they have
    // it. Id 5, which is only the prefix, leaves nothing and falls back to CudaSync_<rowid>.
    const NativeIr profile = load_export_sql(
        dir, std::string("CREATE TABLE ENUM_CUPTI_SYNC_TYPE (ID, NAME);"
                         "INSERT INTO ENUM_CUPTI_SYNC_TYPE VALUES"
                         " (3, 'CUPTI_ACTIVITY_SYNCHRONIZATION_TYPE_STREAM_SYNCHRONIZE'),"
                         " (4, 'context_synchronize'), (5, 'CUPTI_ACTIVITY_SYNCHRONIZATION_TYPE_'),"
                         " (NULL, 'ignored'), (3, 'a later text for id 3');"
                         "CREATE TABLE CUPTI_ACTIVITY_KIND_SYNCHRONIZATION (start, end, syncType);"
                         "INSERT INTO CUPTI_ACTIVITY_KIND_SYNCHRONIZATION VALUES (1, 2, ") +
                 c.sync_type + ");");
    // Event 0 is the kernel, so the single synchronisation row is event 1.
    ASSERT_EQ(profile.trace_events.size(), 2u);
    EXPECT_EQ(profile.symbols.at(profile.trace_events[1].raw_name), c.name);
  }
}

TEST(CudaSynchronisations, TheTypeTableIsReadOnlyForRowsThatNeedIt) {
  // The enum table has label instead of name, so its schema cannot supply names.
  const std::string bad_enum = "CREATE TABLE ENUM_CUPTI_SYNC_TYPE (id, label);";
  const std::string sync_table = "CREATE TABLE CUPTI_ACTIVITY_KIND_SYNCHRONIZATION (start, end, syncType);";
  {
    const TempDir dir;
    // With the sync table empty, the bad enum table is never read and loading succeeds.
    EXPECT_NO_THROW(load_export_sql(dir, bad_enum + sync_table));
  }
  {
    const TempDir dir;
    EXPECT_EQ(message_of([&] {
                load_export_sql(dir, bad_enum + sync_table +
                                         "INSERT INTO CUPTI_ACTIVITY_KIND_SYNCHRONIZATION VALUES (1, 2, 3);");
              }),
              "unsupported CUDA/Nsight ENUM_CUPTI_SYNC_TYPE schema: expected id and name columns");
  }
  {
    const TempDir dir;
    // With no enum table at all, the numeric type falls back to CUDA_SYNC_TYPE_<n>.
    const NativeIr profile = load_export_sql(
        dir, sync_table + "INSERT INTO CUPTI_ACTIVITY_KIND_SYNCHRONIZATION VALUES (1, 2, 3);");
    EXPECT_EQ(profile.symbols.at(profile.trace_events[1].raw_name), "CUDA_SYNC_TYPE_3");
  }
}

// Nsight Systems writes timestamp 0 for an event whose completion time was
// not collected: such an event has no place on the timeline.
TEST(CudaEvents, AnUncollectedTimestampIsNoEvent) {
  const TempDir dir;
  // The event with timestamp 0 is dropped, while the MEMSET row starting at 0 is kept, so 0 is
  // only special for CUDA events. The kept event has only a timestamp, lasts one nanosecond
  // (1700-1701) and is named by its row id.
  const NativeIr profile = load_export_sql(
      dir,
      "CREATE TABLE CUPTI_ACTIVITY_KIND_CUDA_EVENT (timestamp, deviceId, contextId, streamId, correlationId, eventId);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_CUDA_EVENT (rowid, timestamp, deviceId, contextId, streamId, correlationId,"
      " eventId) VALUES (1, 0, 0, 1, 13, 125, 1), (2, 1700, 0, 1, 13, 134, 2);"
      "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES (0, 4);");
  EXPECT_EQ(table_rows(profile, "trace_events"),
            "0\t0\t1\t0\t0\t1\t2\tcuda_kernel_1\n"
            "1\t1\t1\t0\t0\t0\t4\tCudaMemset_1\n"
            "2\t2\t2\t0\t13\t1700\t1701\tCudaEvent_2\n");
  // Kernel, CUDA_EVENT and MEMSET each keep a reference, even though one event row was dropped.
  EXPECT_EQ(profile.source_refs.size(), 3u);
}

TEST(CudaEvents, WithoutTimestampsTheyAreMetadataOrRefused) {
  struct Case {
    const char* what;
    const char* table;
    const char* message;  // nullptr: accepted as metadata only
  };
  const std::vector<Case> cases = {
      {"identity columns only", "CUPTI_ACTIVITY_KIND_CUDA_EVENT (deviceId, contextId, streamId, eventId)", nullptr},
      {"an end without a start", "CUPTI_ACTIVITY_KIND_CUDA_EVENT (deviceId, contextId, streamId, eventId, end)",
       "unsupported CUDA/Nsight CUPTI_ACTIVITY_KIND_CUDA_EVENT schema: end without start or timestamp"},
      {"no stream", "CUPTI_ACTIVITY_KIND_CUDA_EVENT (deviceId, contextId, eventId)",
       "unsupported CUDA/Nsight CUPTI_ACTIVITY_KIND_CUDA_EVENT metadata schema: missing identity column(s): "
       "streamId"},
      {"no device and no event", "CUPTI_ACTIVITY_KIND_CUDA_EVENT (contextId, streamId)",
       "unsupported CUDA/Nsight CUPTI_ACTIVITY_KIND_CUDA_EVENT metadata schema: missing identity column(s): "
       "deviceId, eventId"},
      {"any other table needs a start", "CUPTI_ACTIVITY_KIND_MEMSET (deviceId, end)",
       "unsupported CUDA/Nsight CUPTI_ACTIVITY_KIND_MEMSET schema: missing start or timestamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string table = c.table;
    // The table name is the text before the first space of the declaration.
    const std::string name = table.substr(0, table.find(' '));
    const std::string path = make_export(
        dir, "CREATE TABLE " + table + "; INSERT INTO " + name + " (rowid) VALUES (1);");
    if (c.message != nullptr) {
      EXPECT_EQ(message_of([&] { load_export(path); }), c.message);
      continue;
    }
    CollectedDiagnostics diagnostics;
    // Timings on and a collecting sink, so the diagnostic text can be checked.
    const NativeIr profile = load_export(path, true, diagnostics);
    const std::string err = diagnostics.text();
    // A metadata-only table adds no source reference; the single one is the kernel table's.
    EXPECT_EQ(profile.source_refs.size(), 1u);
    // rfind with position 0 returns 0 only if the diagnostics begin with the metadata-only line
    // followed by a timing line.
    EXPECT_EQ(err.rfind("cuda_nsys_metadata_only_table=CUPTI_ACTIVITY_KIND_CUDA_EVENT\ntiming ", 0), 0u) << err;
  }
}

}  // namespace
}  // namespace quillmoth
