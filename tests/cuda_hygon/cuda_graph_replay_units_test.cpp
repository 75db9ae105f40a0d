/*
 * Checks how CUDA graph launches in Nsight Systems exports become launch occurrences, bodies,
 * composition regions, templates and replay units. It also checks how build_cuda_graph_signatures
 * turns one launch's children into node-set and lane texts. The loader tests read the
 * nsys_cuda_graph fixtures, sometimes changed first with SQL through create_db_from_sql. They
 * render results with launch_statuses and unit_events, one line per region or unit. The signature
 * tests build children directly with graph_child and inspect the CudaGraphLaunchAnalysis that the
 * builder fills in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_hygon/cuda_graph_access.hpp"
#include "cuda_hygon/loader_test_support.hpp"
#include "model/signature_hash.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using cuda_nsys_detail::build_cuda_graph_signatures;
using cuda_nsys_detail::CudaGraphChild;
using cuda_nsys_detail::CudaGraphChildKind;
using cuda_nsys_detail::CudaGraphLaunchAnalysis;
using testing::table_rows;
using testing::TempDir;

NativeIr load_graph_export(const std::string& path) {
  // Timings stay off and the remaining option fields keep their defaults.
  return load_cuda_nsys_profile(CudaNsysLoadOptions{path, "cuda_nsys_sqlite", 1, false});
}

// One line per launch: its runtime row and its region's status.
std::string launch_statuses(const NativeIr& profile) {
  std::string text;
  for (const ReplayCompositionRegionRow& region : profile.replay_composition_regions) {
    // Each region leads back to its first launch occurrence, whose host_api_source_row_id is the
    // runtime row that made the launch; at() fails loudly on a dangling id.
    const GraphLaunchOccurrenceRow& launch = profile.graph_launch_occurrences.at(region.first_launch_occurrence_id);
    text += std::to_string(launch.host_api_source_row_id) + " " +
            std::string(replay_composition_status_name(region.status)) + "\n";
  }
  return text;
}

// One line per replay unit: its event's name, span and stream.
std::string unit_events(const NativeIr& profile) {
  std::string text;
  for (const ReplayUnitRow& unit : profile.replay_units) {
    // The source table tells units built from graph node events (CUDA_GRAPH_REPLAY_UNIT) apart
    // from those read from the graph trace.
    const TraceEventRow& event = profile.trace_events.at(unit.launch_trace_event_id);
    text += profile.symbols.at(event.raw_name) + " " + std::to_string(event.start_ns) + "-" +
            std::to_string(event.end_ns) + " stream " + std::to_string(event.stream_id) + " from " +
            profile.source_refs.at(unit.source_ref_id).source_table + "\n";
  }
  return text;
}

TEST(CudaGraphReplayUnits, ExactReplaysComeFirstAndEveryOtherLaunchSaysWhy) {
  const TempDir dir;
  const NativeIr profile = load_graph_export(testing::fixture_db(dir, "nsys_cuda_graph"));
  // Runtime rows 10 (cudaGraphInstantiate) and 15 (no correlation) are no launches.
  EXPECT_EQ(launch_statuses(profile),
            "1 recognized_complete_pattern\n"
            "2 recognized_complete_pattern\n"
            "3 recognized_complete_pattern\n"
            "4 unrecognized_insufficient_repeat_evidence\n"
            "5 unrecognized_missing_body_evidence\n"
            "6 unrecognized_ambiguous_launch_evidence\n"
            "7 unrecognized_ambiguous_launch_evidence\n"
            "8 unrecognized_ambiguous_launch_evidence\n"
            "9 unrecognized_ambiguous_launch_evidence\n"
            "11 unrecognized_body_mismatch\n"
            "12 unrecognized_body_mismatch\n"
            "13 unrecognized_body_mismatch\n"
            "14 unrecognized_body_mismatch\n");
  // The third replay ran on streams 20/21: same shape, same template. The
  // graph trace's template is numbered after the exact one.
  EXPECT_EQ(unit_events(profile),
            "CUDAGraph ExactT1 1100-1350 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CUDAGraph ExactT1 2100-2350 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CUDAGraph ExactT1 3100-3350 stream 20 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CudaGraphReplay T2 14000-14100 stream 7 from CUPTI_ACTIVITY_KIND_GRAPH_TRACE\n"
            "CudaGraphReplay T2 15000-15100 stream 7 from CUPTI_ACTIVITY_KIND_GRAPH_TRACE\n");
  EXPECT_EQ(table_rows(profile, "replay_units"),
            "0\t0\t3\t-\t-\t40\t0\n1\t0\t3\t-\t-\t41\t1\n2\t0\t3\t-\t-\t42\t2\n"
            "3\t1\t4\t-\t-\t43\t-\n4\t1\t4\t-\t-\t44\t-\n");
  EXPECT_EQ(table_rows(profile, "replay_unit_launch_members"), "0\t0\t0\t0\t0\n1\t1\t0\t1\t1\n2\t2\t0\t2\t2\n");
  // One template for the exact replays, whose body hash equals body template 0's, and one for the
  // graph trace, whose hash is signature_hash("5").
  ASSERT_EQ(profile.graph_templates.size(), 2u);
  EXPECT_EQ(profile.graph_templates[0].capture_group_size, 1u);
  EXPECT_EQ(profile.graph_templates[0].body_sequence_hash, profile.replay_body_templates[0].body_sequence_hash);
  EXPECT_EQ(profile.graph_templates[1].body_sequence_hash, signature_hash("5"));

  // Body templates by shape: G1, G2 (the collective lane sorts first), and
  // the two shapes of G3's node set.
  std::vector<std::string> labels;
  for (const ReplayBodyTemplateRow& body : profile.replay_body_templates) {
    // Each label is the body's lane listing, then its compute, communication and data-move member
    // counts, then its lane count.
    labels.push_back(profile.symbols.at(body.label) + " | " + std::to_string(body.compute_member_count) + " " +
                     std::to_string(body.communication_member_count) + " " +
                     std::to_string(body.data_move_member_count) + " lanes " + std::to_string(body.lane_count));
    // Every body here takes its lanes from CUDA graph streams.
    EXPECT_EQ(body.lane_basis, LaneBasis::cuda_graph);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "lane 0:\ngemm_kernel\nCudaMemcpy kind=1 bytes=4096\nlane 1:\nsoftmax_kernel | 2 0 1 lanes 2",
                        "lane 0:\nncclDevKernel_AllReduce_Sum_f32_RING_LL\nlane 1:\ngemm_kernel | 1 1 0 lanes 2",
                        "lane 0:\ngemm_kernel\ngemm_kernel | 2 0 0 lanes 1",
                        "lane 0:\ngemm_kernel\nlane 1:\ngemm_kernel | 2 0 0 lanes 2",
                    }));
  // Lanes number streams ascending (7, 8; 7, 9), the copy is data movement,
  // node 13 has two originals and so none.
  EXPECT_EQ(table_rows(profile, "graph_launch_body_members"),
            "0\t0\t1\t0\t0\t0\t11\t1011\n"
            "1\t0\t2\t1\t0\t0\t12\t1012\n"
            "2\t0\t36\t0\t1\t2\t13\t-1\n"
            "3\t1\t3\t0\t0\t0\t11\t1011\n"
            "4\t1\t4\t1\t0\t0\t12\t1012\n"
            "5\t1\t37\t0\t1\t2\t13\t-1\n"
            "6\t2\t5\t0\t0\t0\t11\t1011\n"
            "7\t2\t6\t1\t0\t0\t12\t1012\n"
            "8\t2\t38\t0\t1\t2\t13\t-1\n"
            "9\t3\t7\t0\t0\t0\t21\t-1\n"
            "10\t3\t8\t1\t0\t1\t22\t-1\n"
            "11\t4\t13\t0\t0\t0\t51\t-1\n"
            "12\t4\t14\t0\t1\t0\t52\t-1\n"
            "13\t5\t15\t0\t0\t0\t51\t-1\n"
            "14\t5\t16\t0\t1\t0\t52\t-1\n"
            "15\t6\t17\t0\t0\t0\t51\t-1\n"
            "16\t6\t18\t1\t0\t0\t52\t-1\n"
            "17\t7\t19\t0\t0\t0\t51\t-1\n"
            "18\t7\t20\t1\t0\t0\t52\t-1\n");

  // A launch with a body spans its children and names the stream of the
  // first; one without keeps the call's own times, device 0 and no stream.
  const GraphLaunchOccurrenceRow& third = profile.graph_launch_occurrences[2];
  EXPECT_EQ(profile.streams.at(third.launch_stream_id).stream_id, 20);
  EXPECT_EQ(third.host_match_policy, HostMatchPolicy::cuda_runtime_correlation);
  EXPECT_EQ(third.identity_association, IdentityAssociation::cuda_graph_node_set);
  // The launch at index 7 is runtime row 8, one of the ambiguous launches. Besides keeping its
  // call's own span, it has no host match.
  const GraphLaunchOccurrenceRow& two_devices = profile.graph_launch_occurrences[7];
  EXPECT_EQ(two_devices.device_id, 0u);
  EXPECT_EQ(two_devices.start_ns, 7000);
  EXPECT_EQ(two_devices.end_ns, 7010);
  EXPECT_FALSE(two_devices.launch_stream_id.valid());
  EXPECT_EQ(two_devices.host_match_policy, HostMatchPolicy::unmatched);

  // Only recognised launches make exact candidates; a body without enough
  // repeats keeps its slot but no repeat.
  for (const ReplayCompositionCandidateRow& candidate : profile.replay_composition_candidates) {
    // Candidates and regions share ids, so a candidate's id indexes its region.
    const bool recognised = profile.replay_composition_regions[candidate.id.value].status ==
                            ReplayCompositionStatus::recognized_complete_pattern;
    EXPECT_EQ(is_exact_composition_candidate(candidate), recognised) << candidate.id.value;
  }
  // Candidate 3 is runtime row 4, with too few repeats: its body fills one slot but counts no full
  // repeat.
  EXPECT_EQ(profile.replay_composition_candidates[3].pattern_length, 1u);
  EXPECT_EQ(profile.replay_composition_candidates[3].full_repeat_count, 0u);
  // Candidate 4 is row 5, which has no body evidence: it hashes empty evidence and has no identity
  // policy.
  EXPECT_EQ(profile.replay_composition_candidates[4].evidence_hash, signature_hash(""));
  EXPECT_EQ(profile.replay_composition_candidates[4].identity_policy, CompositionIdentityPolicy::unavailable);
  EXPECT_EQ(profile.replay_composition_slots.size(), 8u);  // one per launch with a body
  for (const ReplayCompositionRegionMemberRow& member : profile.replay_composition_region_members) {
    // A pattern length of 1 marks a launch with a body; only its members get slot 0, the others
    // -1.
    const bool has_body = profile.replay_composition_candidates[member.region_id.value].pattern_length == 1;
    EXPECT_EQ(member.slot_index, has_body ? 0 : -1) << member.id.value;
  }
  // Unit events are neither tasks nor new streams.
  EXPECT_EQ(profile.tasks.size(), 21u + 15u + 4u);
}

TEST(CudaGraphReplayUnits, EqualCorrelationIdsOfTwoProcessesStayApart) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "nsys_cuda_graph_two_processes");
  const NativeIr profile = load_graph_export(path);
  // With globalTid and globalPid, each launch matches only its own process's kernel, so all four
  // are recognised and each process gets its own template.
  EXPECT_EQ(launch_statuses(profile),
            "1 recognized_complete_pattern\n2 recognized_complete_pattern\n"
            "3 recognized_complete_pattern\n4 recognized_complete_pattern\n");
  EXPECT_EQ(unit_events(profile),
            "CUDAGraph ExactT1 1100-1200 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CUDAGraph ExactT2 1600-1700 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CUDAGraph ExactT1 2100-2200 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n"
            "CUDAGraph ExactT2 2600-2700 stream 7 from CUDA_GRAPH_REPLAY_UNIT\n");
  // Each launch's body holds only its own process's kernel.
  EXPECT_EQ(table_rows(profile, "graph_launch_body_members"),
            "0\t0\t0\t0\t0\t0\t11\t11\n1\t1\t1\t0\t0\t0\t11\t11\n2\t2\t2\t0\t0\t0\t11\t11\n"
            "3\t3\t3\t0\t0\t0\t11\t11\n");

  // Without global ids the processes cannot be told apart: each correlation
  // id then has two launches.
  testing::create_db_from_sql(path,
                              "UPDATE CUPTI_ACTIVITY_KIND_RUNTIME SET globalTid = NULL;"
                              "UPDATE CUPTI_ACTIVITY_KIND_KERNEL SET globalPid = NULL;");
  const NativeIr merged = load_graph_export(path);
  // The shared correlation ids now match two launches each, so every launch is ambiguous and no
  // unit is made.
  EXPECT_EQ(launch_statuses(merged),
            "1 unrecognized_ambiguous_launch_evidence\n2 unrecognized_ambiguous_launch_evidence\n"
            "3 unrecognized_ambiguous_launch_evidence\n4 unrecognized_ambiguous_launch_evidence\n");
  EXPECT_TRUE(merged.replay_units.empty());
}

TEST(CudaGraphReplayUnits, SparseRowIdsStillFindTheirTasks) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "nsys_cuda_graph_two_processes");
  // Multiplying row ids leaves them far from dense; the loader must still find tasks by id rather
  // than by position.
  testing::create_db_from_sql(path,
                              "UPDATE CUPTI_ACTIVITY_KIND_KERNEL SET rowid = rowid * 1000003;"
                              "UPDATE CUPTI_ACTIVITY_KIND_RUNTIME SET rowid = rowid * 7000001;");
  const NativeIr profile = load_graph_export(path);
  // The statuses report the scaled runtime rows, 7000001 times 1 to 4.
  EXPECT_EQ(launch_statuses(profile),
            "7000001 recognized_complete_pattern\n14000002 recognized_complete_pattern\n"
            "21000003 recognized_complete_pattern\n28000004 recognized_complete_pattern\n");
  EXPECT_EQ(profile.replay_units.size(), 4u);
}

TEST(CudaGraphReplayUnits, UntrustedGraphNodeActivityRecognisesNothing) {
  struct Case {
    const char* what;
    const char* sql;
    // Whether the loader may still build bodies after the SQL is applied.
    bool capable;
  };
  const std::vector<Case> cases = {
      {"graph node ids in a table the children readers do not read",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, graphNodeId); "
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES (1, 2, 99);",
       false},
      {"such a column holding only NULLs",
       "CREATE TABLE CUPTI_ACTIVITY_KIND_MEMSET (start, end, graphNodeId); "
       "INSERT INTO CUPTI_ACTIVITY_KIND_MEMSET VALUES (1, 2, NULL);",
       true},
      {"a graph-node copy without its byte count", "UPDATE CUPTI_ACTIVITY_KIND_MEMCPY SET bytes = NULL WHERE rowid = 4;",
       false},
      {"a copy without graph node ids needs no identity fields",
       "UPDATE CUPTI_ACTIVITY_KIND_MEMCPY SET graphNodeId = NULL, bytes = NULL;", true},
      {"a graph-node kernel without its context", "UPDATE CUPTI_ACTIVITY_KIND_KERNEL SET contextId = NULL WHERE rowid = 9;",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string path = testing::fixture_db(dir, "nsys_cuda_graph");
    // create_db_from_sql applies the case's changes to the fixture before loading.
    testing::create_db_from_sql(path, c.sql);
    const NativeIr profile = load_graph_export(path);
    // All 13 launches keep a region whatever the case.
    ASSERT_EQ(profile.replay_composition_regions.size(), 13u);
    std::size_t missing_capability = 0;
    for (const ReplayCompositionRegionRow& region : profile.replay_composition_regions) {
      missing_capability += region.status == ReplayCompositionStatus::unrecognized_missing_body_capability;
    }
    // Capability is all or nothing: either no region or all 13 report a missing body capability.
    EXPECT_EQ(missing_capability, c.capable ? 0u : 13u);
    EXPECT_EQ(profile.graph_launch_bodies.empty(), !c.capable);
    EXPECT_EQ(profile.graph_templates.size(), c.capable ? 2u : 1u);  // the graph trace's stays
  }
}

TEST(CudaGraphReplayUnits, NothingWithoutGraphNodeEvents) {
  const TempDir dir;
  const std::string path = testing::fixture_db(dir, "nsys_cuda_graph");
  // Graph node events are the input for launch occurrences; only the graph trace remains.
  testing::create_db_from_sql(path, "DELETE FROM CUDA_GRAPH_NODE_EVENTS;");
  const NativeIr profile = load_graph_export(path);
  EXPECT_TRUE(profile.graph_launch_occurrences.empty());
  EXPECT_TRUE(profile.replay_composition_candidates.empty());
  // Without the exact template, the graph trace's template is numbered T1.
  EXPECT_EQ(unit_events(profile),
            "CudaGraphReplay T1 14000-14100 stream 7 from CUPTI_ACTIVITY_KIND_GRAPH_TRACE\n"
            "CudaGraphReplay T1 15000-15100 stream 7 from CUPTI_ACTIVITY_KIND_GRAPH_TRACE\n");
}

CudaGraphChild graph_child(std::uint32_t task, std::int64_t start, std::uint32_t stream, std::int64_t node,
                           CudaGraphChildKind kind, std::string_view label) {
  // The task, trace event and source row all share the task number, on context 3 and device 1,
  // lasting 10 ns. placement_valid keeps its default, which the consistent case shows is accepted.
  CudaGraphChild child;
  child.task_id = TaskId{task};
  child.trace_event_id = TraceEventId{task};
  child.source_row_id = task;
  child.graph_node_id = node;
  child.context_id = 3;
  child.device_id = 1;
  child.stream_id = stream;
  child.start_ns = start;
  child.end_ns = start + 10;
  child.kind = kind;
  child.label = label;
  return child;
}

TEST(CudaGraphSignatures, TextsRankNodesAndOrderLanesByContent) {
  // Given out of time order: stream 30 runs a copy then a kernel, stream 5 a
  // collective whose lane sorts first.
  std::vector<CudaGraphChild> children = {
      graph_child(2, 300, 30, 907, CudaGraphChildKind::kernel, "gemm"),
      graph_child(1, 100, 30, 905, CudaGraphChildKind::memcpy, "CudaMemcpy kind=1 bytes=8"),
      graph_child(3, 200, 5, 900, CudaGraphChildKind::communication, "nccl"),
  };
  CudaGraphLaunchAnalysis analysis;
  analysis.children = children;
  // Fills the analysis in place from its children.
  build_cuda_graph_signatures(analysis);
  ASSERT_EQ(analysis.status, ReplayCompositionStatus::recognized_complete_pattern);
  // Node ids are listed ascending whatever the input order, after the shared device and context.
  EXPECT_EQ(analysis.raw_node_set, "cuda_graph_raw_node_set_v1\ndevice=1\ncontext=3\n900\n905\n907\n");
  // Children are numbered by ascending node id (900, 905, 907 → 0, 1, 2). Within a lane they run
  // in start order (copy at 100, then kernel at 300), and the lane of stream 5 comes before that
  // of stream 30.
  EXPECT_EQ(analysis.observed_stream_set,
            "cuda_graph_observed_stream_set_v1\nstream_count=2\n"
            "lane_begin\ncommunication\tnccl\tnode=0\nlane_end\n"
            "lane_begin\nmemcpy\tCudaMemcpy kind=1 bytes=8\tnode=1\nkernel\tgemm\tnode=2\nlane_end\n");
  EXPECT_EQ(analysis.lane_listing, "lane 0:\nnccl\nlane 1:\nCudaMemcpy kind=1 bytes=8\ngemm");
  // The span runs from the earliest start (100) to the latest end (300 + 10). The first task
  // starts earliest, the last ends latest.
  EXPECT_EQ(analysis.start_ns, 100);
  EXPECT_EQ(analysis.end_ns, 310);
  EXPECT_EQ(analysis.first_task_id, TaskId{1});
  EXPECT_EQ(analysis.last_task_id, TaskId{2});
  EXPECT_EQ(analysis.lane_count, 2u);
  // Weighting the counts by 1, 10 and 100 packs them into one number: 111 means one of each kind.
  EXPECT_EQ(analysis.compute_count + 10 * analysis.communication_count + 100 * analysis.data_move_count, 111u);
}

TEST(CudaGraphSignatures, InconsistentChildrenGiveNoBody) {
  struct Case {
    const char* what;
    void (*spoil)(CudaGraphChild&);
    ReplayCompositionStatus status;
  };
  using S = ReplayCompositionStatus;
  const std::vector<Case> cases = {
      {"consistent", [](CudaGraphChild&) {}, S::recognized_complete_pattern},
      {"another device", [](CudaGraphChild& c) { c.device_id = 2; }, S::unrecognized_ambiguous_launch_evidence},
      {"another context", [](CudaGraphChild& c) { c.context_id = 4; }, S::unrecognized_ambiguous_launch_evidence},
      {"a negative node id", [](CudaGraphChild& c) { c.graph_node_id = -5; }, S::unrecognized_ambiguous_launch_evidence},
      {"an unreadable device or stream", [](CudaGraphChild& c) { c.placement_valid = false; },
       S::unrecognized_ambiguous_launch_evidence},
      {"no trace event", [](CudaGraphChild& c) { c.trace_event_id = TraceEventId{}; },
       S::unrecognized_ambiguous_launch_evidence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CudaGraphChild> children = {graph_child(1, 100, 7, 1, CudaGraphChildKind::kernel, "a"),
                                            graph_child(2, 200, 7, 2, CudaGraphChildKind::kernel, "b")};
    // Only the second child is spoiled, so each rule is checked against a consistent first child.
    c.spoil(children[1]);
    CudaGraphLaunchAnalysis analysis;
    analysis.children = children;
    build_cuda_graph_signatures(analysis);
    EXPECT_EQ(analysis.status, c.status);
    // Signature text is filled only for a recognised body.
    EXPECT_EQ(analysis.observed_stream_set.empty(), c.status != S::recognized_complete_pattern);
  }
  CudaGraphLaunchAnalysis without_children;
  build_cuda_graph_signatures(without_children);
  // With no children the status is missing body evidence, not ambiguity.
  EXPECT_EQ(without_children.status, S::unrecognized_missing_body_evidence);
}

}  // namespace
}  // namespace quillmoth
