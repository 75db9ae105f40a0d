/*
 * Tests how the CUDA/Nsight loader turns rows of CUPTI_ACTIVITY_KIND_GRAPH_TRACE into graph replay
 * units and graph templates. Each test builds a temporary export holding one kernel row plus the
 * given graph trace SQL, and loads it through load_cuda_nsys_profile. The tests then check the
 * replays, templates, source refs and streams that result. graph_trace_units joins each replay
 * unit to its launch trace event and symbol and renders it as one text line, so a whole table is
 * compared as a single string. The cases cover column spellings, rows without a graph value, NULL
 * or out-of-range placements, and a table without start times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/cuda_nsys_loader.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::table_rows;
using testing::TempDir;

// An export with one kernel and the given graph trace table SQL.
NativeIr load_with_graph_trace(const TempDir& dir, const std::string& graph_trace_sql) {
  const std::string path = dir.file("export.sqlite");
  // The kernel row is loaded before the graph rows. It is the single task every case expects, and
  // it registers stream 0/7 first.
  testing::create_db_from_sql(path,
                              "CREATE TABLE CUPTI_ACTIVITY_KIND_KERNEL (start, end, deviceId, streamId, shortName);"
                              "INSERT INTO CUPTI_ACTIVITY_KIND_KERNEL VALUES (10, 20, 0, 7, 'k');" +
                                  graph_trace_sql);
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, false});
}

// The graph trace rows as "event name, template, start-end, device/stream" lines.
std::string graph_trace_units(const NativeIr& profile) {
  std::string text;
  // Units are read in stored order, so the expected strings also fix the replay order. In the
  // first case the row starting at 300 is inserted first but is listed last.
  for (const ReplayUnitRow& unit : profile.replay_units) {
    const TraceEventRow& event = profile.trace_events.at(unit.launch_trace_event_id);
    text += profile.symbols.at(event.raw_name) + " template=" + std::to_string(unit.graph_template_id.value) + " " +
            std::to_string(event.start_ns) + "-" + std::to_string(event.end_ns) + " " +
            std::to_string(event.device_id) + "/" + std::to_string(event.stream_id) + "\n";
  }
  return text;
}

// Each case gives the graph trace SQL, the expected replay lines, and the keys hashed into each
// template's body_sequence_hash in template order. In the first case graph 7 is first replayed at
// 100 and graph 9 at 300, so the templates are 7 then 9, named T1 and T2. In the fifth case the
// row (300, 250) ends before it starts and becomes 300-301, the NULL-start row is dropped, and
// device -3 reads as 0. In the sixth case 4294967299 is 2^32+3, giving device 3.
TEST(CudaGraphTrace, EveryRowIsAReplayOfItsGraphsTemplate) {
  struct Case {
    const char* what;
    const char* sql;
    const char* units;
    std::vector<std::string> template_keys;  // hashed into body_sequence_hash
  };
  const std::vector<Case> cases = {
      {"one template per graph, in order of first replay",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (300, 400, 0, 7, 9), (100, 200, 0, 7, 7), "
       "(150, 250, 1, 8, 7);",
       "CudaGraphReplay T1 template=0 100-200 0/7\n"
       "CudaGraphReplay T1 template=0 150-250 1/8\n"
       "CudaGraphReplay T2 template=1 300-400 0/7\n",
       {"7", "9"}},
      {"rows without a graph value are graphs of their own; 0 is a graph",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE (rowid, start, end, deviceId, streamId, graphId) VALUES "
       "(4, 100, 200, 0, 7, NULL), (5, 300, 400, 0, 7, NULL), (6, 500, 600, 0, 7, 0);",
       "CudaGraphReplay T1 template=0 100-200 0/7\n"
       "CudaGraphReplay T2 template=1 300-400 0/7\n"
       "CudaGraphReplay T3 template=2 500-600 0/7\n",
       {"row-4", "row-5", "0"}},
      {"the executable graph wins over the graph it was made from",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId, GRAPHEXECID);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (100, 200, 0, 7, 1, 5), (300, 400, 0, 7, 2, 5);",
       "CudaGraphReplay T1 template=0 100-200 0/7\nCudaGraphReplay T1 template=0 300-400 0/7\n", {"5"}},
      {"graphNodeId as the only graph column, timestamp and device/stream spellings",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (timestamp, device, stream, graphNodeId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (100, 2, 3, 42);",
       "CudaGraphReplay T1 template=0 100-101 2/3\n", {"42"}},
      {"ends not after the start last one nanosecond; NULL and negative placements read as 0",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (100, NULL, NULL, -1, 1), (200, 200, -3, NULL, 1), "
       "(300, 250, 0, 7, 1), (NULL, 10, 0, 7, 1);",
       "CudaGraphReplay T1 template=0 100-101 0/0\n"
       "CudaGraphReplay T1 template=0 200-201 0/0\n"
       "CudaGraphReplay T1 template=0 300-301 0/7\n",
       {"1"}},
      {"placements at or above 2^32 keep their low 32 bits",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId);"
       "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (100, 200, 4294967299, 4294967303, 1);",
       "CudaGraphReplay T1 template=0 100-200 3/7\n", {"1"}},
      {"an empty table adds nothing", "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, graphId);", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const NativeIr profile = load_with_graph_trace(dir, c.sql);
    EXPECT_EQ(graph_trace_units(profile), c.units);
    // ASSERT rather than EXPECT, so the index loop below cannot run past the loaded templates.
    ASSERT_EQ(profile.graph_templates.size(), c.template_keys.size());
    for (std::size_t i = 0; i < c.template_keys.size(); ++i) {
      EXPECT_EQ(profile.graph_templates[i].body_sequence_hash, signature_hash(c.template_keys[i])) << i;
      EXPECT_EQ(profile.graph_templates[i].capture_group_size, 0u);
    }
    const bool has_rows = !c.template_keys.empty();
    // One source ref belongs to the kernel table. The graph trace table adds a second one only
    // when it has rows, so the empty-table case keeps just one.
    EXPECT_EQ(profile.source_refs.size(), has_rows ? 2u : 1u);
    for (const ReplayUnitRow& unit : profile.replay_units) {
      EXPECT_EQ(profile.source_refs.at(unit.source_ref_id).source_table, "CUPTI_ACTIVITY_KIND_GRAPH_TRACE");
      EXPECT_FALSE(unit.replay_composition_region_id.valid());
      EXPECT_FALSE(unit.first_anchor_id.valid());
    }
    EXPECT_TRUE(profile.replay_unit_launch_members.empty());
    EXPECT_EQ(profile.tasks.size(), 1u);  // replays are events, not tasks
  }
}

TEST(CudaGraphTrace, StreamsAreRegisteredOncePerPair) {
  const TempDir dir;
  const NativeIr profile = load_with_graph_trace(
      dir,
      "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (start, end, deviceId, streamId, graphId);"
      "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (100, 200, 0, 7, 1), (300, 400, 0, 7, 1), "
      "(500, 600, 1, 7, 1);");
  // The kernel pass registers 0/7 first. The graph pass registers its own 0/7 row and then 1/7,
  // and its second 0/7 replay adds no row, giving three rows in all.
  EXPECT_EQ(table_rows(profile, "streams"), "0\t0\t0\t7\n1\t1\t0\t7\n2\t1\t1\t7\n");
}

TEST(CudaGraphTrace, RefusesATableWithoutStartTimes) {
  const TempDir dir;
  EXPECT_EQ(message_of([&] {
              load_with_graph_trace(dir,
                                    "CREATE TABLE CUPTI_ACTIVITY_KIND_GRAPH_TRACE (end, graphId);"
                                    "INSERT INTO CUPTI_ACTIVITY_KIND_GRAPH_TRACE VALUES (10, 1);");
            }),
            "unsupported CUDA/Nsight graph trace schema: missing start or timestamp");
}

}  // namespace
}  // namespace quillmoth
