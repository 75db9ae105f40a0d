// aclgraph_bench [--launches N] [Google Benchmark flags]
//
// Builds in memory the device tasks of an ACLGraph run (20,000 launches
// unless told otherwise, four captured graphs launched in turn, each launch
// a MODEL_EXECUTE, a wait, a record and 48 operators on the graph's two
// capture streams: about a million tasks) and times the reconstruction
// steps that follow the loading of rows: captured instances, launch
// occurrences, launch bodies and launch activities; then, on their result,
// the composition candidates and exact replay units; and, as for a device
// without exact compositions, the replay units cut from the capture streams
// at the host launch groups and at idle gaps. It prints, from the same run,
// the time of one sort of the task events by (start, end, id), the least
// that ordering the tasks costs, and each measure's ratio to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ascend/capture_instances.hpp"
#include "ascend/composition_candidates.hpp"
#include "ascend/exact_compositions.hpp"
#include "ascend/graph_replay_units.hpp"
#include "ascend/launch_activities.hpp"
#include "ascend/launch_bodies.hpp"
#include "ascend/launch_occurrences.hpp"
#include "support/run_time_reporter.hpp"

namespace {

using namespace quillmoth;
using namespace quillmoth::ascend_sqlite_detail;

// Launch count read by every generator and check; main may replace it with --launches before any
// benchmark runs. At the default of 20000 launches and 51 tasks each, the profile holds 1,020,000
// tasks.
std::int64_t g_launches = 20000;
// Launch k goes to graph k % kGraphs, so the device work repeats one pattern every four launches;
// 20000 launches give 5000 repeats, which both replay checks expect.
constexpr std::int64_t kGraphs = 4;
constexpr std::int64_t kOperatorsPerLaunch = 48;
// A host launch group closes after 40 launches or at the last launch, so 20000 launches give 500
// groups.
constexpr std::int64_t kLaunchesPerBatch = 40;
// A launch's tasks end 146,600 ns after its start, which leaves an idle gap of 53,400 ns before
// the next launch's MODEL_EXECUTE.
constexpr std::int64_t kLaunchSpacingNs = 200000;

// The profile and the host evidence that the steps start from.
struct GraphRun {
  NativeIr profile;
  StreamIdCache streams;
  CaptureStreamInformation capture;
  AclGraphCannApiMetadata metadata;
  SourceRefId task_source;
  SourceRefId capture_source;
  SourceRefId host_source;
};

GraphRun generate_graph_run() {
  GraphRun run;
  NativeIr& p = run.profile;
  run.host_source = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "bench.db",
      .source_table = "CANN_API",
  });
  run.task_source = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "bench.db",
      .source_table = "TASK",
  });
  run.capture_source = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "stream_info.db",
      .source_table = "CaptureStreamInfo",
  });
  const SymbolId model_execute = p.symbols.intern("MODEL_EXECUTE");
  const SymbolId notify_wait = p.symbols.intern("Notify Wait");
  const SymbolId notify_record = p.symbols.intern("NOTIFY_RECORD");
  const SymbolId kernel = p.symbols.intern("KERNEL_AICORE");
  const SymbolId core = p.symbols.intern("AI_CORE");
  std::vector<SymbolId> operators;
  for (const char* name : {"MatMulV2", "Add", "RmsNorm", "Cast", "Mul", "Transpose"}) {
    operators.push_back(p.symbols.intern(name));
  }

  for (std::int64_t graph = 0; graph < kGraphs; ++graph) {
    // The second value, graph + 1, equals the model_id that this graph's tasks carry below.
    CaptureModelGroup group{0, graph + 1, 100 + graph, {}};
    // Each graph has two members; the third value of each equals lane_stream(lane), so graph 1
    // lists streams 12 and 13.
    for (std::uint64_t lane = 0; lane < 2; ++lane) {
      group.members.push_back({static_cast<std::uint64_t>(graph * 2 + lane + 1), 2,
                               static_cast<std::uint64_t>(10 + graph * 2) + lane});
    }
    run.capture.model_captures.push_back(group);
  }

  // Registers the stream, then appends an event and a task that points to it. Row id and task id
  // are the table sizes before the append, so both count from 0 in append order. Only operator
  // tasks (valid op) get the AI_CORE compute type.
  const auto add_task = [&](std::uint32_t stream, std::int64_t start, std::int64_t end, SymbolId type,
                            std::int64_t connection, std::int64_t model, SymbolId op) {
    stream_id_for(run.streams, p, run.task_source, 0, stream);
    const TraceEventId event = p.trace_events.append({
        .source_ref_id = run.task_source,
        .source_row_id = static_cast<std::int64_t>(p.trace_events.size()),
        .stream_id = stream,
        .start_ns = start,
        .end_ns = end,
        .raw_name = type,
    });
    p.tasks.append({
        .source_ref_id = run.task_source,
        .trace_event_id = event,
        .task_id = static_cast<std::int64_t>(p.tasks.size()),
        .connection_id = connection,
        .task_type = type,
        .op_name = op,
        .op_type = op,
        .compute_task_type = op.valid() ? core : SymbolId(),
        .model_id = model,
    });
  };
  // Each launch appends 51 tasks: MODEL_EXECUTE, 48 operators, a record and a wait. Reserving both
  // tables up front keeps them from regrowing while a million rows are appended.
  const std::uint64_t expected_tasks = static_cast<std::uint64_t>(g_launches * (kOperatorsPerLaunch + 3));
  p.trace_events.reserve(expected_tasks);
  p.tasks.reserve(expected_tasks);
  GraphLaunchBatch batch;
  for (std::int64_t k = 0; k < g_launches; ++k) {
    const std::int64_t graph = k % kGraphs;
    const std::int64_t model = graph + 1;
    const std::int64_t start = 1000000 + k * kLaunchSpacingNs;
    const std::int64_t connection = 1000 + k;
    // The graph's two capture streams; graph 2, for example, uses streams 14 and 15.
    const auto lane_stream = [&](std::int64_t lane) { return static_cast<std::uint32_t>(10 + graph * 2 + lane); };
    // MODEL_EXECUTE runs on stream 2 and shares its connection id with the wait below and with
    // this launch's host execute call.
    add_task(2, start, start + 1000, model_execute, connection, model, SymbolId());
    for (std::int64_t i = 0; i < kOperatorsPerLaunch; ++i) {
      // Operator i runs from start+2000+3000·i for 2500 ns, and even and odd i alternate lanes.
      // The name index (i + graph) % 6 shifts by graph, so graph 0 begins with MatMulV2 and graph
      // 1 with Add, and the four graphs differ.
      const std::int64_t begin = start + 2000 + i * 3000;
      add_task(lane_stream(i % 2), begin, begin + 2500, kernel, -1, model,
               operators[static_cast<std::size_t>((i + graph) % static_cast<std::int64_t>(operators.size()))]);
    }
    // With 48 operators this is start + 146000, the end of the last operator slot.
    const std::int64_t work_end = start + 2000 + kOperatorsPerLaunch * 3000;
    // The record's connection is 500000 + k, a range apart from the host connections 1000 + k.
    add_task(lane_stream(0), work_end, work_end + 500, notify_record, 500000 + k, model, SymbolId());
    // The wait on stream 2 opens just after MODEL_EXECUTE and ends 600 ns after work_end, so it
    // spans every other task of the launch and ends last.
    add_task(2, start + 1500, work_end + 600, notify_wait, connection, model, SymbolId());

    const std::int64_t rowid = k + 1;
    // Host execute call with rowid k + 1, which runs from 800 to 200 ns before the device
    // MODEL_EXECUTE. Its thread 7 matches the batches' global_tid.
    run.metadata.execute_calls.push_back({rowid, start - 800, start - 200, connection, 7});
    // The first launch of a new group fixes the group's first rowid and its start, which is the
    // host call's start.
    if (batch.execute_rowids.empty()) {
      batch.first_execute_rowid = rowid;
      batch.start_ns = start - 800;
    }
    batch.execute_rowids.push_back(rowid);
    batch.last_execute_rowid = rowid;
    // Closes a group when it is full or at the last launch. With 50 launches, for example, the
    // second group holds 10. Each synchronize rowid, g_launches + rowid, comes after every execute
    // rowid 1..g_launches.
    if (batch.execute_rowids.size() == kLaunchesPerBatch || k + 1 == g_launches) {
      batch.end_ns = work_end + 1000;
      batch.synchronize_api = "aclrtSynchronizeStream";
      batch.synchronize_rowid = g_launches + rowid;
      batch.unterminated = false;
      batch.global_tid = 7;
      run.metadata.launch_batches.push_back(std::move(batch));
      // Resets the moved-from batch so that the next group starts empty.
      batch = GraphLaunchBatch();
    }
  }
  return run;
}

// The order matters: the captured-graph lookup feeds the occurrences, and bodies and activities
// read rows that the earlier steps appended to the profile. The returned collection from the body
// step is what BM_ReplayCompositions passes to find_replay_composition_candidates.
LaunchesWithoutBodyCapability run_aclgraph_steps(GraphRun& run) {
  const CapturedGraphLookup captured =
      build_captured_graph_instances(run.profile, run.capture, run.capture_source, run.host_source);
  build_aclgraph_launch_occurrences(run.profile, run.streams, captured, run.metadata, run.host_source);
  LaunchesWithoutBodyCapability without = build_aclgraph_launch_bodies(run.profile, true, true);
  build_aclgraph_launch_activities(run.profile, run.metadata.launch_batches, run.host_source);
  return without;
}

// The tasks' events ordered by (start, end, id): the sort every step needs at least once.
void BM_SortTaskEvents(benchmark::State& state) {
  // Generated once and outside the loop; only the building and sorting of the tuples is timed.
  const GraphRun run = generate_graph_run();
  for (auto _ : state) {
    // The tuples are rebuilt in task-table order on each iteration, so every sort starts from the
    // same unsorted input and never from the previous sorted result.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::uint32_t>> events;
    events.reserve(run.profile.tasks.size());
    for (const TaskRow& task : run.profile.tasks) {
      const TraceEventRow& event = run.profile.trace_events.at(task.trace_event_id);
      events.emplace_back(event.start_ns, event.end_ns, task.id.value);
    }
    std::sort(events.begin(), events.end());
    benchmark::DoNotOptimize(events.data());
  }
}

void BM_AclGraphSteps(benchmark::State& state) {
  std::size_t bodies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GraphRun run = generate_graph_run();
    state.ResumeTiming();
    benchmark::DoNotOptimize(run_aclgraph_steps(run).size());
    // Kept from the last iteration; the check after the loop wants one body per launch.
    bodies = run.profile.graph_launch_bodies.size();
  }
  if (bodies != static_cast<std::size_t>(g_launches)) state.SkipWithError("not every launch got its body");
}

// The first event appended past the event table's capacity copies the whole
// table, whichever step appends it; the replay unit steps are measured
// without that copy.
void make_room_for_replay_units(NativeIr& profile) {
  // The room is counted from the table's current size, after the events that the earlier steps
  // appended.
  profile.trace_events.reserve(profile.trace_events.size() + static_cast<std::size_t>(g_launches));
}

// The graphs launched in turn repeat one pattern of kGraphs launches.
void BM_ReplayCompositions(benchmark::State& state) {
  std::size_t units = 0;
  // Held in an optional so that the previous iteration's run can be destroyed while timing is
  // paused.
  std::optional<GraphRun> run;
  for (auto _ : state) {
    state.PauseTiming();
    run.reset();  // freeing a million tasks is not the steps' work
    run.emplace(generate_graph_run());
    // Candidate finding needs the steps' results, so the steps run untimed first.
    const LaunchesWithoutBodyCapability without = run_aclgraph_steps(*run);
    make_room_for_replay_units(run->profile);
    state.ResumeTiming();
    find_replay_composition_candidates(run->profile, without);
    recognize_exact_replay_compositions(run->profile, "ascend_sqlite_hot_path", "bench.db");
    units = run->profile.replay_units.size();
  }
  // Checked only with at least 12 launches (three repeats). Integer division means 14 launches
  // expect 3 units.
  if (g_launches >= 3 * kGraphs && units != static_cast<std::size_t>(g_launches / kGraphs)) {
    state.SkipWithError("not every repeat became a replay unit");
  }
}

// One replay launches every graph once: kGraphs host executions per group.
void BM_CaptureStreamUnits(benchmark::State& state, bool with_host_executions) {
  std::size_t units = 0;
  std::optional<GraphRun> run;
  for (auto _ : state) {
    state.PauseTiming();
    run.reset();
    run.emplace(generate_graph_run());
    CaptureStreamsByDevice capture_streams;
    // Every member stream of every captured graph is placed under device 0.
    for (const CaptureModelGroup& group : run->capture.model_captures) {
      for (const CaptureStreamMember& member : group.members) capture_streams[0].insert(member.stream_id);
    }
    // With no host execute calls, the units can be cut only at idle gaps; this is the second
    // registered variant.
    if (!with_host_executions) run->metadata.execute_calls.clear();
    const SourceRefId source =
        run->profile.source_refs.append({
            .source_kind = "ascend_sqlite_hot_path",
            .source_path = "stream_info.db",
            .source_table = "ACLGRAPH_REPLAY_UNIT",
        });
    make_room_for_replay_units(run->profile);
    state.ResumeTiming();
    build_graph_replay_units(run->profile, capture_streams, run->metadata.execute_calls, source, kGraphs, "");
    units = run->profile.replay_units.size();
  }
  if (g_launches >= 2 * kGraphs && units != static_cast<std::size_t>(g_launches / kGraphs)) {
    state.SkipWithError("not every replay became a unit");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] and every unrecognized argument pass on to Google Benchmark. A --launches with no
  // value after it is passed on unchanged.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--launches" && i + 1 < argc) {
      g_launches = std::stoll(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  // Fewer than one launch is rejected. The check comes after Initialize, so the benchmark flags
  // are already consumed.
  if (g_launches < 1) {
    std::cerr << "error: --launches must be at least 1\n";
    return 1;
  }
  // Each measure runs three fixed iterations in wall time, because every iteration regenerates
  // about a million tasks.
  benchmark::RegisterBenchmark("sort_task_events", BM_SortTaskEvents)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("aclgraph_steps", BM_AclGraphSteps)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("replay_compositions", BM_ReplayCompositions)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("capture_stream_units_by_launch_groups", BM_CaptureStreamUnits, true)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("capture_stream_units_by_idle_gaps", BM_CaptureStreamUnits, false)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  quillmoth::bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The sort time is the denominator of every printed ratio.
  const double sort = reporter.milliseconds("sort_task_events");
  const double steps = reporter.milliseconds("aclgraph_steps");
  std::printf("launches=%lld tasks=%lld\n", static_cast<long long>(g_launches),
              static_cast<long long>(g_launches * (kOperatorsPerLaunch + 3)));
  std::printf("sort_task_events_ms=%.1f\n", sort);
  std::printf("aclgraph_steps_ms=%.1f ratio_to_sort=%.2f (target <= 6)\n", steps, steps / sort);
  const double compositions = reporter.milliseconds("replay_compositions");
  std::printf("replay_compositions_ms=%.1f ratio_to_sort=%.2f (target <= 0.1)\n", compositions, compositions / sort);
  for (const char* name : {"capture_stream_units_by_launch_groups", "capture_stream_units_by_idle_gaps"}) {
    const double units = reporter.milliseconds(name);
    std::printf("%s_ms=%.1f ratio_to_sort=%.2f (target <= 2)\n", name, units, units / sort);
  }
  return 0;
}
