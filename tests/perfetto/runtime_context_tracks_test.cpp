/*
 * Checks write_runtime_context_tracks, which reads execution contexts, scheduler steps and linked
 * device work from a timeline database. It draws them as three Perfetto processes: host execution
 * scopes, per-step device envelopes, and the device work itself. Each test opens the database,
 * records the writer's events, and compares the process, thread and slice lines and the args.
 * Overlapping slices on one host thread or device move to further lanes. Thread ids and sort
 * indexes come from one sequence shared by all three processes.
 */
#include "perfetto/runtime_context_tracks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "perfetto/recording_trace_writer.hpp"
#include "perfetto/timeline_database.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::RecordingTraceWriter;
using testing::TempDir;

const std::string kSep = " \xc2\xb7 ";

// Pids 130 to 132, each with its pid as sort index. They are written whenever the device-work view
// exists, even when it has no rows.
const std::vector<std::string> kProcesses = {
    "P 130 Runtime context" + kSep + "host execution scopes 130",
    "P 131 Runtime context" + kSep + "step device envelopes (not busy time) 131",
    "P 132 Runtime context" + kSep + "associated device work 132",
};

RecordingTraceWriter write_context_tracks(const std::string& db_path) {
  RecordingTraceWriter writer;
  const SqliteConnection db = open_timeline_database(db_path);
  write_runtime_context_tracks(db, writer);
  return writer;
}

TEST(RuntimeContextTracks, DrawsHostScopesStepEnvelopesAndDeviceWorkOnLanes) {
  const TempDir dir;
  const RecordingTraceWriter writer = write_context_tracks(testing::fixture_db(dir, "perfetto_runtime_context"));

  std::vector<std::string> expected = kProcesses;
  // The first decode scope [150,250) overlaps step 1 [100,200) and opens lane 1. The second,
  // [200,300), returns to lane 0 because step 1 ended at 200. Step 1's envelope [110,140) runs
  // from gemm's start to relu's end. relu [115,140) overlaps gemm [110,120) and takes device lane
  // 1.
  expected.insert(expected.end(), {
      "T 130 1 host thread 7" + kSep + "lane 0 1",
      "X 130 1 Step 1" + kSep + "prefill [100,200) quillmoth.context.host",
      "T 130 2 host thread 7" + kSep + "lane 1 2",
      "X 130 2 Step 2" + kSep + "decode [150,250) quillmoth.context.host",
      "X 130 1 Step 2" + kSep + "decode [200,300) quillmoth.context.host",
      // The envelope and the work of device 0 are threads of two processes.
      "T 131 3 device 0" + kSep + "lane 0 3",
      "X 131 3 Step 1" + kSep + "64 tokens [110,140) quillmoth.context.step_envelope",
      "X 131 3 Step 2" + kSep + "32 tokens [160,170) quillmoth.context.step_envelope",
      "T 132 4 device 0" + kSep + "lane 0 4",
      "X 132 4 gemm [110,120) quillmoth.context.device",
      "T 132 5 device 0" + kSep + "lane 1 5",
      "X 132 5 relu [115,140) quillmoth.context.device",
      "X 132 4 copy [160,170) quillmoth.context.device",
  });
  EXPECT_EQ(writer.events, expected);
  // Three host scopes, two envelopes and three work slices make 8 args, so index 3 is step 1's
  // envelope and index 5 is gemm's work.
  ASSERT_EQ(writer.slice_args.size(), 8u);
  EXPECT_EQ(writer.slice_args[0],
            R"({"run_id":"r1","step_id":"s1","execution_id":"e1","phase":"prefill","rank":0,"scheduled_tokens":64,)"
            R"("boundary":"host dispatch scope; not device duration"})");
  EXPECT_EQ(writer.slice_args[3],
            R"({"run_id":"r1","step_id":"s1","ordinal":1,"device_id":0,"linked_device_work":2,)"
            R"("summed_device_work_us":0.75,)"
            R"("duration_semantics":"observation sum; graph envelopes and members may overlap",)"
            R"("boundary":"linked device envelope; not busy time or complete membership"})")
      << "w1, linked through two executions, counts once";
  EXPECT_EQ(writer.slice_args[5],
            R"({"run_id":"r1","step_id":"s1","ordinal":1,"device_work_id":"w1","event_id":"ev1",)"
            R"("association_basis":"same_thread_host_scope_then_provider_relation"})");
}

TEST(RuntimeContextTracks, WritesTheProcessesOnlyWhenTheDeviceWorkViewExists) {
  // The three context tables and an empty device-work view, enough for every query to run and find
  // no rows.
  const std::string empty_context =
      "CREATE TABLE quillmoth_scheduler_step (run_id, step_id, ordinal, total_scheduled_tokens);"
      "CREATE TABLE quillmoth_v_execution_context (execution_id, run_id, step_id, phase, worker_rank, ordinal,"
      "  total_scheduled_tokens, support_state);"
      "CREATE TABLE quillmoth_context_marker (execution_id, source_id, source_key, global_tid, start_ns, end_ns);"
      "CREATE VIEW quillmoth_v_context_device_work AS SELECT '' AS run_id, '' AS step_id, 0 AS device_id,"
      "  '' AS device_work_id, '' AS event_id, '' AS symbol, 0 AS start_ns, 0 AS end_ns, 0.0 AS dur_us,"
      "  '' AS association_basis WHERE 0;";
  struct Case {
    const char* what;
    std::string sql;
    std::vector<std::string> events;
    std::string error;
  };
  // Without the device-work view nothing is written. An empty view writes only the processes. The
  // view without the execution view writes the processes and then throws, so the processes are
  // written before the context query runs.
  const Case cases[] = {
      {"no context view", "CREATE TABLE quillmoth_scheduler_step (run_id, step_id);", {}, "<no exception>"},
      {"an empty context view", empty_context, kProcesses, "<no exception>"},
      {"the view without the execution view", "CREATE TABLE quillmoth_v_context_device_work (run_id);", kProcesses,
       "Perfetto context query: no such table: quillmoth_v_execution_context"},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("t.db");
    testing::create_db_from_sql(path, c.sql);
    RecordingTraceWriter writer;
    const SqliteConnection db = open_timeline_database(path);
    EXPECT_EQ(testing::message_of([&] { write_runtime_context_tracks(db, writer); }), c.error) << c.what;
    EXPECT_EQ(writer.events, c.events) << c.what;
  }
}

}  // namespace
}  // namespace quillmoth
