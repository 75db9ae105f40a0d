/*
 * Tests build_runtime_device_rows, which turns a NativeIr profile and a database index into
 * runtime call rows, device work rows, the relations between them, anchor-to-runtime relations and
 * host intervals between neighbouring anchors. The CudaProfile fixture appends rows straight into
 * the profile tables. Each test fills one fresh fixture, builds once and compares the relation
 * words (policy, evidence, support, cardinality) in output order. expect_relations_cover_rows
 * checks two invariants: every call and work row appears in some relation, and relation ids are
 * dense from 0. Other tests cover the stage order of relations, graph-launch host matching, the
 * exact invalid_argument messages for broken references, exact durations over the whole int64
 * range, strict id lookups and the parsing of host-time columns.
 */
#include "relations/runtime_device_rows.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/output_tables.hpp"
#include "schema/output_columns.hpp"

namespace quillmoth {
namespace {

// Small CUDA profiles: one runtime-call source, one kernel source, one
// synchronisation source, one graph launch source.
struct CudaProfile {
  // profile is declared first, so it is built before the source members below call add_source. The
  // three sources therefore get ids 0, 1 and 2 in declaration order.
  NativeIr profile;
  SourceRefId runtime = add_source("CUPTI_ACTIVITY_KIND_RUNTIME");
  SourceRefId kernels = add_source("CUPTI_ACTIVITY_KIND_KERNEL");
  SourceRefId syncs = add_source("CUPTI_ACTIVITY_KIND_SYNCHRONIZATION");
  // Shared by calls and tasks, so every appended row gets a distinct source_row_id starting at 1.
  std::int64_t next_row = 1;

  SourceRefId add_source(const char* table) {
    return profile.source_refs.append({.source_kind = "cuda_nsys_sqlite", .source_path = "/no/such.sqlite",
                                       .source_table = table});
  }

  // A device of -1 means no device id (has_device_id false, device_id 0). The process and thread
  // default to 10 and 11, so calls share one thread unless a test says otherwise.
  RuntimeCallId call(std::int64_t correlation, std::int64_t start, std::int64_t end, int device = -1,
                     CorrelationKind kind = CorrelationKind::cuda_correlation_id, std::int64_t process = 10,
                     std::int64_t thread = 11) {
    return profile.runtime_calls.append({
        .source_ref_id = runtime,
        .source_row_id = next_row++,
        .provider = RuntimeProvider::cuda,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = kind,
        .start_ns = start,
        .end_ns = end,
        .correlation_id = correlation,
        .process_id = process,
        .thread_id = thread,
        .has_device_id = device >= 0,
        .device_id = device >= 0 ? static_cast<std::uint32_t>(device) : 0,
    });
  }

  // Appends a trace event that carries the device and the times, then a task pointing at it with
  // the correlation as connection_id. Both rows use the same source, which keeps the task/event
  // source check satisfied.
  TaskId task(SourceRefId source, std::int64_t correlation, std::uint32_t device, std::int64_t start,
              std::int64_t end) {
    const TraceEventId event = profile.trace_events.append(
        {.source_ref_id = source, .source_row_id = next_row++, .device_id = device, .start_ns = start, .end_ns = end});
    return profile.tasks.append({.source_ref_id = source, .trace_event_id = event, .connection_id = correlation});
  }
  // Defaults put a kernel on device 0 at 50..60.
  TaskId kernel(std::int64_t correlation, std::uint32_t device = 0, std::int64_t start = 50, std::int64_t end = 60) {
    return task(kernels, correlation, device, start, end);
  }
  // Synchronisations are the one source whose times are used to tell reused correlation ids apart.
  TaskId sync(std::int64_t correlation, std::int64_t start, std::int64_t end) {
    return task(syncs, correlation, 0, start, end);
  }

  // The anchor refers to the task's trace event and always names the kernels source. Its device
  // decides which anchors are neighbours.
  AnchorId anchor_of(TaskId task, std::uint32_t device = 0) {
    AnchorRow row;
    row.source_ref_id = kernels;
    row.trace_event_id = profile.tasks.at(task).trace_event_id;
    row.device_id = device;
    return profile.anchors.append(row);
  }
};

// policy, evidence, support, cardinality of one relation row.
struct Words {
  // The fields in the order words_of fills them.
  std::string policy, evidence, support, cardinality;
  bool operator==(const Words&) const = default;
};

// Keeps relation order, so expectations check the order of rows as well as their words.
std::vector<Words> words_of(const RuntimeDeviceRows& rows) {
  std::vector<Words> words;
  for (const RuntimeDeviceRelationRow& r : rows.relations) {
    words.push_back({r.match_policy, r.evidence_level, r.support_state, r.cardinality});
  }
  return words;
}

// Every runtime call and device work row must be named by some relation, and
// relation ids run from 0 without gaps.
void expect_relations_cover_rows(const RuntimeDeviceRows& rows) {
  // Call ids and work ids share one set; their prefixes differ ("runtime-call-" against
  // "device-work-…"), so they cannot collide.
  std::set<std::string> named;
  for (std::size_t i = 0; i < rows.relations.size(); ++i) {
    EXPECT_EQ(rows.relations[i].relation_id, "runtime-device-relation-" + std::to_string(i));
    named.insert(rows.relations[i].runtime_call_id);
    named.insert(rows.relations[i].device_work_id);
  }
  for (const SidecarRuntimeCallRow& call : rows.runtime_calls) EXPECT_TRUE(named.contains(call.runtime_call_id));
  for (const DeviceWorkRow& work : rows.device_work) EXPECT_TRUE(named.contains(work.device_work_id));
}

TEST(RuntimeDeviceRelations, CorrelationMatchingCases) {
  using Setup = void (*)(CudaProfile&);
  struct Case {
    const char* shows;
    Setup setup;
    std::vector<Words> expected;
  };
  const Words ambiguous{"cuda_correlation_id", "candidate_provider_identifier", "ambiguous_runtime_candidates",
                        "many_to_one"};
  // Each expected vector lists one entry per relation row, in output order.
  const Case cases[] = {
      {"one call and one kernel on its device pair exactly",
       [](CudaProfile& p) {
         // The call and the kernel are both on device 0, so the pair is exact and one to one.
         p.call(5, 0, 100, 0);
         p.kernel(5, 0);
       },
       {{"cuda_correlation_id", "direct_provider_identifier", "supported_exact", "one_to_one"}}},
      {"a call without device and kernels on two devices is ambiguous in scope",
       [](CudaProfile& p) {
         // The call has no device, and kernels on devices 0 and 1 leave its scope open, giving two
         // one_to_many relations.
         p.call(5, 0, 100);
         p.kernel(5, 0);
         p.kernel(5, 1);
       },
       {{"cuda_correlation_id", "candidate_provider_identifier", "ambiguous_device_scope", "one_to_many"},
        {"cuda_correlation_id", "candidate_provider_identifier", "ambiguous_device_scope", "one_to_many"}}},
      {"a call without device and two kernels on one device are exact",
       [](CudaProfile& p) {
         // Both kernels are on one device, so the pair stays exact; only the cardinality becomes
         // one_to_many.
         p.call(5, 0, 100);
         p.kernel(5, 0);
         p.kernel(5, 0);
       },
       {{"cuda_correlation_id", "direct_provider_identifier", "supported_exact", "one_to_many"},
        {"cuda_correlation_id", "direct_provider_identifier", "supported_exact", "one_to_many"}}},
      {"a call on another device than its kernel is rejected",
       [](CudaProfile& p) {
         // Call device 1 against kernel device 0 gives a rejected relation, not an unmatched one.
         p.call(5, 0, 100, 1);
         p.kernel(5, 0);
       },
       {{"cuda_correlation_id", "rejected_provider_identifier", "device_scope_mismatch", "one_to_one"}}},
      {"a synchronisation inside only the second call picks it",
       [](CudaProfile& p) {
         // Correlation 5 is reused. The sync at 25..30 lies only inside 20..40, so the second call
         // is picked and the first is rejected.
         p.call(5, 0, 10);
         p.call(5, 20, 40);
         p.sync(5, 25, 30);
       },
       {{"cuda_correlation_id_time_containment", "rejected_by_time_containment", "rejected_reused_correlation_id",
         "many_to_one"},
        {"cuda_correlation_id_time_containment", "direct_identifier_time_disambiguated", "supported_deterministic",
         "many_to_one"}}},
      {"containment includes both bounds",
       [](CudaProfile& p) {
         // The sync span equals the second call's span, which shows that both ends count as
         // inside.
         p.call(5, 0, 10);
         p.call(5, 25, 30);
         p.sync(5, 25, 30);
       },
       {{"cuda_correlation_id_time_containment", "rejected_by_time_containment", "rejected_reused_correlation_id",
         "many_to_one"},
        {"cuda_correlation_id_time_containment", "direct_identifier_time_disambiguated", "supported_deterministic",
         "many_to_one"}}},
      {"of two calls starting together only the longer holds the synchronisation",
       [](CudaProfile& p) {
         // Both calls start at 20, but the sync ends at 35, past 30. Only 20..40 contains it, and
         // the rows follow call order.
         p.call(5, 20, 40);
         p.call(5, 20, 30);
         p.sync(5, 25, 35);
       },
       {{"cuda_correlation_id_time_containment", "direct_identifier_time_disambiguated", "supported_deterministic",
         "many_to_one"},
        {"cuda_correlation_id_time_containment", "rejected_by_time_containment", "rejected_reused_correlation_id",
         "many_to_one"}}},
      {"two calls of one span both hold the synchronisation",
       [](CudaProfile& p) {
         // Identical spans both contain the sync, so time cannot decide.
         p.call(5, 20, 40);
         p.call(5, 20, 40);
         p.sync(5, 25, 30);
       },
       {ambiguous, ambiguous}},
      {"a synchronisation inside both calls stays ambiguous",
       [](CudaProfile& p) {
         // 0..100 and 20..40 both contain 25..30, so the relation stays ambiguous.
         p.call(5, 0, 100);
         p.call(5, 20, 40);
         p.sync(5, 25, 30);
       },
       {ambiguous, ambiguous}},
      {"a synchronisation inside neither call stays ambiguous",
       [](CudaProfile& p) {
         // A sync at 50..60 lies inside neither call. That gives ambiguity, not rejection.
         p.call(5, 0, 10);
         p.call(5, 20, 40);
         p.sync(5, 50, 60);
       },
       {ambiguous, ambiguous}},
      {"a kernel is never disambiguated by time",
       [](CudaProfile& p) {
         // Even though 25..30 fits only the second call, kernels skip the time test.
         p.call(5, 0, 10);
         p.call(5, 20, 40);
         p.kernel(5, 0, 25, 30);
       },
       {ambiguous, ambiguous}},
      {"correlation kind 0 is an unsupported schema",
       [](CudaProfile& p) { p.call(7, 0, 10, -1, CorrelationKind::unsupported); },
       {{"unsupported", "open", "unsupported_provider_schema", "open"}}},
      {"a negative correlation id is a missing identifier",
       [](CudaProfile& p) { p.call(-1, 0, 10); },
       {{"cuda_correlation_id", "open", "missing_runtime_identifier", "open"}}},
      {"equal ids of different providers never pair",
       [](CudaProfile& p) {
         // The provider and kind are changed after appending, so this call and the CUDA kernel
         // never share a key. Unmatched work is listed before the unmatched call.
         const RuntimeCallId ascend = p.call(5, 0, 10);
         p.profile.runtime_calls.at(ascend).provider = RuntimeProvider::ascend;
         p.profile.runtime_calls.at(ascend).correlation_kind = CorrelationKind::ascend_connection_id;
         p.kernel(5);
       },
       {{"cuda_correlation_id", "open", "unmatched_device_work", "open"},
        {"ascend_connection_id", "open", "unmatched_runtime_call", "open"}}},
      {"equal ids of two processes pair within each process",
       [](CudaProfile& p) {
         // Each process key holds one call and one kernel, so id 5 yields two exact pairs. Append
         // order does not decide the pairing: the process 2 kernel is added first.
         p.profile.runtime_calls.at(p.call(5, 0, 10)).process_key = 1;
         p.profile.runtime_calls.at(p.call(5, 20, 40)).process_key = 2;
         p.profile.tasks.at(p.kernel(5, 1, 30, 35)).process_key = 2;
         p.profile.tasks.at(p.kernel(5, 0, 5, 8)).process_key = 1;
       },
       {{"cuda_correlation_id", "direct_provider_identifier", "supported_exact", "one_to_one"},
        {"cuda_correlation_id", "direct_provider_identifier", "supported_exact", "one_to_one"}}},
      {"a call and work of different processes never pair",
       [](CudaProfile& p) {
         // Keys 1 and 2 split the id, leaving both sides unmatched.
         p.profile.runtime_calls.at(p.call(5, 100, 110)).process_key = 1;
         p.profile.tasks.at(p.kernel(5, 0, 30, 35)).process_key = 2;
       },
       {{"cuda_correlation_id", "open", "unmatched_runtime_call", "open"},
        {"cuda_correlation_id", "open", "unmatched_device_work", "open"}}},
      {"an id whose rows do not all name their process keeps one key",
       [](CudaProfile& p) {
         // The second call carries no process key, so the id is not split. Both calls compete for
         // one kernel, and kernels are not separated by time.
         p.profile.runtime_calls.at(p.call(5, 0, 10)).process_key = 1;
         p.call(5, 20, 40);
         p.profile.tasks.at(p.kernel(5, 0, 30, 35)).process_key = 1;
       },
       {ambiguous, ambiguous}},
      {"Ascend connection ids are not split by process",
       [](CudaProfile& p) {
         // An Ascend-provider call with process key 1 pairs with a task of process key 2, because
         // connection ids ignore the process. The "TASK" source also counts as device work here.
         RuntimeCallRow& call = p.profile.runtime_calls.at(p.call(5, 0, 10));
         call.provider = RuntimeProvider::ascend;
         call.correlation_kind = CorrelationKind::ascend_connection_id;
         call.process_key = 1;
         const SourceRefId ascend = p.add_source("TASK");
         p.profile.tasks.at(p.task(ascend, 5, 0, 3, 4)).process_key = 2;
       },
       {{"ascend_connection_id", "direct_provider_identifier", "supported_exact", "one_to_one"}}},
      {"a kernel without correlation id has no provider identifier",
       [](CudaProfile& p) { p.kernel(-1); },
       {{"missing_provider_identifier", "open", "missing_device_identifier", "open"}}},
  };
  // A fresh profile per case keeps row and source ids predictable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    CudaProfile p;
    c.setup(p);
    // Database index 0; RuntimeDeviceRelations.StageOrderCountsAndCorrelationTexts shows that the
    // index is copied into every relation.
    const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
    EXPECT_EQ(words_of(rows), c.expected);
    expect_relations_cover_rows(rows);
    // Correlation relations carry no raw JSON.
    for (const RuntimeDeviceRelationRow& r : rows.relations) EXPECT_EQ(r.raw_json, "");
  }
}

// Relations come in stages: missing device identifiers, unmatched work, unmatched calls, unusable
// calls, then graph launches. The comments below name the stage each row lands in.
TEST(RuntimeDeviceRelations, StageOrderCountsAndCorrelationTexts) {
  CudaProfile p;
  p.call(9, 0, 10);                                          // key (cuda, 9): unmatched call
  p.call(7, 0, 10, -1, CorrelationKind::unsupported);        // unusable, stage 5
  p.kernel(3);                                               // key (cuda, 3): unmatched work
  p.kernel(-1);                                              // stage 3 at once
  // A launch with no host API source still yields a graph_launch relation. It comes last and
  // carries its correlation 12 as text.
  GraphLaunchOccurrenceRow launch;
  launch.source_ref_id = p.kernels;
  launch.correlation_id = 12;
  p.profile.graph_launch_occurrences.append(launch);
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 2);
  ASSERT_EQ(rows.relations.size(), 5u);
  EXPECT_EQ(rows.relations[0].support_state, "missing_device_identifier");
  // The id comes from the trace event: kernel(3) made event 0 and kernel(-1) made event 1.
  EXPECT_EQ(rows.relations[0].device_work_id, "device-work-event-1");
  EXPECT_EQ(rows.relations[1].support_state, "unmatched_device_work");
  EXPECT_EQ(rows.relations[1].correlation_id, "3");
  EXPECT_EQ(rows.relations[2].support_state, "unmatched_runtime_call");
  // Call 9 was appended first, so it is runtime-call-0.
  EXPECT_EQ(rows.relations[2].runtime_call_id, "runtime-call-0");
  EXPECT_EQ(rows.relations[3].support_state, "unsupported_provider_schema");
  EXPECT_EQ(rows.relations[3].correlation_id, "7");
  EXPECT_EQ(rows.relations[4].relation_kind, "graph_launch");
  // The launch's work id uses its occurrence index, 0.
  EXPECT_EQ(rows.relations[4].device_work_id, "device-work-graph-launch-0");
  EXPECT_EQ(rows.relations[4].correlation_id, "12");
  for (const RuntimeDeviceRelationRow& r : rows.relations) EXPECT_EQ(r.db_idx, 2);
  expect_relations_cover_rows(rows);
}

// A launch finds its host candidates by matching its host_api_source_ref_id and
// host_api_source_row_id against runtime calls. The count of candidates then sets the outcome:
// none is unmatched, one is exact or deterministic depending on the policy, and two are ambiguous
// with one relation per candidate.
TEST(RuntimeDeviceRelations, GraphLaunchCandidates) {
  struct Case {
    const char* shows;
    HostMatchPolicy match;
    int calls_on_row;  // runtime calls sharing the launch's host API row
    std::vector<Words> expected;
  };
  const Case cases[] = {
      {"match code 0 stays unmatched despite a host call", HostMatchPolicy::unmatched, 1,
       {{"unmatched_graph_launch", "open", "unmatched_graph_launch", "open"}}},
      {"no host call is unmatched", HostMatchPolicy::cuda_runtime_correlation, 0,
       {{"cuda_graph_launch_correlation", "open", "unmatched_graph_launch", "open"}}},
      {"one call under CUDA correlation is exact", HostMatchPolicy::cuda_runtime_correlation, 1,
       {{"cuda_graph_launch_correlation", "exact_provider_identifier", "supported_exact", "one_to_one"}}},
      {"one call under an Ascend adapter is deterministic", HostMatchPolicy::notify_ordered_fallback, 1,
       {{"ascend_notify_ordered_fallback", "validated_adapter_relation", "supported_deterministic", "one_to_one"}}},
      {"two calls are ambiguous", HostMatchPolicy::notify_completion_adjacent, 2,
       {{"ascend_notify_completion_adjacent", "candidate_adapter_relation", "ambiguous_runtime_candidates",
         "many_to_one"},
        {"ascend_notify_completion_adjacent", "candidate_adapter_relation", "ambiguous_runtime_candidates",
         "many_to_one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    CudaProfile p;
    // Every call is forced onto source row 500, the row the launch names. Unsupported correlation
    // keeps the calls out of correlation pairing; their own relations are filtered out below.
    for (int i = 0; i < c.calls_on_row; ++i) {
      const RuntimeCallId id = p.call(-1, 0, 10, -1, CorrelationKind::unsupported);
      p.profile.runtime_calls.at(id).source_row_id = 500;
    }
    GraphLaunchOccurrenceRow launch;
    launch.source_ref_id = p.kernels;
    launch.host_api_source_ref_id = p.runtime;
    launch.host_api_source_row_id = 500;
    // Each HostMatchPolicy maps to its own match_policy word. The unmatched policy ignores any
    // candidate.
    launch.host_match_policy = c.match;
    p.profile.graph_launch_occurrences.append(launch);
    const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
    std::vector<Words> graph;
    for (const RuntimeDeviceRelationRow& r : rows.relations) {
      if (r.relation_kind == "graph_launch") graph.push_back({r.match_policy, r.evidence_level, r.support_state, r.cardinality});
    }
    EXPECT_EQ(graph, c.expected);
    // Runtime calls are not device work, so the launch is the only work row. Its source_key is the
    // host API row 500 set on the launch.
    ASSERT_EQ(rows.device_work.size(), 1u);
    EXPECT_EQ(rows.device_work[0].symbol, "graph_launch");
    EXPECT_EQ(rows.device_work[0].source_key, "500");
    expect_relations_cover_rows(rows);
  }
}

// Each case breaks one reference in an otherwise valid profile. The builder must throw
// invalid_argument with exactly that message; any other exception type escapes and fails the test.
TEST(RuntimeDeviceRows, InconsistentRowsThrow) {
  struct Case {
    const char* message;
    void (*break_profile)(CudaProfile&);
  };
  const Case cases[] = {
      {"RuntimeCallRow source_ref_id is out of range",
       [](CudaProfile& p) {
         // Only sources 0 to 2 exist, so id 99 is out of range.
         p.profile.runtime_calls.at(p.call(1, 0, 10)).source_ref_id = SourceRefId{99};
       }},
      {"TaskRow trace_event_id is out of range",
       [](CudaProfile& p) { p.profile.tasks.at(p.kernel(1)).trace_event_id = TraceEventId{}; }},
      {"TaskRow and referenced TraceEventRow have different source_ref_id",
       [](CudaProfile& p) { p.profile.tasks.at(p.kernel(1)).source_ref_id = p.syncs; }},
      {"GraphLaunchOccurrenceRow host_api_source_ref_id is out of range",
       [](CudaProfile& p) {
         GraphLaunchOccurrenceRow launch;
         launch.source_ref_id = p.kernels;
         launch.host_api_source_ref_id = SourceRefId{99};
         p.profile.graph_launch_occurrences.append(launch);
       }},
  };
  for (const Case& c : cases) {
    CudaProfile p;
    c.break_profile(p);
    try {
      build_runtime_device_rows(p.profile, 0);
      // Reached only when the build did not throw.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(RuntimeDeviceRows, RowFields) {
  CudaProfile p;
  // Correlation -1 with process and thread -1 leaves those fields unset. 1000..2500 ns gives 1.5
  // µs.
  const RuntimeCallId bare = p.call(-1, 1000, 2500, -1, CorrelationKind::unsupported, -1, -1);
  // Becomes source 3, which the next line uses.
  p.profile.source_refs.append({.source_kind = "cuda_nsys_sqlite", .source_path = "/x", .source_table = "CANN_API"});
  p.task(SourceRefId{3}, 4, 0, 0, 1);  // not a device-work table
  p.task(p.runtime, 4, 0, 0, 1);       // host calls are no device work
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
  ASSERT_EQ(rows.runtime_calls.size(), 1u);
  // bare.value is 0, the call's index in the output.
  const SidecarRuntimeCallRow& call = rows.runtime_calls[bare.value];
  EXPECT_EQ(call.runtime_call_id, "runtime-call-0");
  EXPECT_DOUBLE_EQ(call.dur_us, 1.5);
  // The concatenation is empty only if every one of these text fields is empty.
  EXPECT_EQ(call.process_id + call.thread_id + call.global_tid + call.device_id + call.correlation_id + call.api_name,
            "");
  EXPECT_EQ(call.match_policy, "unsupported");
  // The call's raw JSON names runtime source 0, its path and relation object "runtime_call".
  EXPECT_EQ(call.raw_json, "{\"source_ref_id\":0,\"source_path\":\"/no/such.sqlite\",\"relation_object\":\"runtime_call\"}");
  EXPECT_TRUE(rows.device_work.empty());
}

// Runtime calls, kernels and graph launches take their duration from the
// exact difference of their times, whatever the times: the extreme pair is
// 2^64 - 1 ns apart, which a 64-bit difference turns negative.
TEST(RuntimeDeviceRows, DurationsAreExactOverTheWholeTimeRange) {
  struct Case {
    const char* shows;
    std::int64_t start, end;
    double dur_us;
  };
  const Case cases[] = {
      {"an ordinary span", 1000, 2500, 1.5},
      {"the widest span", INT64_MIN, INT64_MAX, 18446744073709551.615},
      {"a span past INT64_MAX", -9'000'000'000'000'000'000, 9'000'000'000'000'000'000, 18e15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    CudaProfile p;
    p.call(7, c.start, c.end);
    p.kernel(7, 0, c.start, c.end);
    // The launch gets the same span, so both the kernel and the launch work rows are checked.
    GraphLaunchOccurrenceRow launch;
    launch.source_ref_id = p.kernels;
    launch.start_ns = c.start;
    launch.end_ns = c.end;
    p.profile.graph_launch_occurrences.append(launch);
    const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
    ASSERT_EQ(rows.runtime_calls.size(), 1u);
    EXPECT_DOUBLE_EQ(rows.runtime_calls[0].dur_us, c.dur_us);
    ASSERT_EQ(rows.device_work.size(), 2u);
    for (const DeviceWorkRow& work : rows.device_work) EXPECT_DOUBLE_EQ(work.dur_us, c.dur_us) << work.work_kind;
  }
}

TEST(RuntimeDeviceRows, CheckedLookupsThrowOnUnknownIds) {
  CudaProfile p;
  p.call(5, 0, 10);
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
  EXPECT_EQ(runtime_call_by_id(rows, "runtime-call-0").source_key, rows.runtime_calls[0].source_key);
  EXPECT_EQ(relation_by_id(rows, "runtime-device-relation-0").runtime_call_id, "runtime-call-0");
  // Rejects, in order: an index past the end, an empty number, a non-digit, a wrong prefix and a
  // leading zero. Each throws out_of_range.
  for (const char* id : {"runtime-call-1", "runtime-call-", "runtime-call-x", "call-0", "runtime-call-00"}) {
    EXPECT_THROW(runtime_call_by_id(rows, id), std::out_of_range) << id;
  }
  EXPECT_THROW(relation_by_id(rows, "runtime-device-relation-1"), std::out_of_range);
}

// Two neighbouring kernels on device 0, each launched by its own call.
struct IntervalCase {
  // Each case describes the right call. The left call is fixed at 50..100 on process 10, thread
  // 11.
  const char* shows;
  std::int64_t right_start;
  // A negative value removes process ids from both calls.
  std::int64_t right_process;
  std::int64_t right_thread;
  const char* scope;
  const char* support;
};

// The interval runs from the end of the left anchor's call to the start of the right anchor's
// call. A right start of 90 falls before the left end of 100 and is nonmonotonic; an equal start
// of 100 is ordered. Scope narrows to same_thread when process and thread match, same_process when
// only the process does, and provider_clock_domain when there are no process ids.
TEST(AnchorHostIntervals, ScopeAndSupportOfNeighbours) {
  const IntervalCase cases[] = {
      {"a later start is ordered", 150, 10, 11, "same_thread", "supported_ordered"},
      {"an earlier start is nonmonotonic", 90, 10, 11, "same_thread", "nonmonotonic_host_order"},
      {"an equal start is ordered", 100, 10, 11, "same_thread", "supported_ordered"},
      {"another thread of the process", 150, 10, 12, "same_process", "supported_ordered"},
      {"no process ids and no right thread", 150, -1, -1, "provider_clock_domain", "supported_ordered"},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.shows);
    CudaProfile p;
    const bool no_process = c.right_process < 0;
    p.call(1, 50, 100, -1, CorrelationKind::cuda_correlation_id, no_process ? -1 : 10, 11);
    p.call(2, c.right_start, c.right_start + 20, -1, CorrelationKind::cuda_correlation_id, c.right_process,
           c.right_thread);
    // Kernels with correlations 1 and 2, both on device 0, so each anchor reaches its own call and
    // the two anchors are neighbours.
    p.anchor_of(p.kernel(1));
    p.anchor_of(p.kernel(2));
    const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
    ASSERT_EQ(rows.anchor_host_intervals.size(), 1u);
    const AnchorHostIntervalRow& row = rows.anchor_host_intervals[0];
    // The id joins the left and right anchor ids.
    EXPECT_EQ(row.interval_id, "anchor-host-interval-anchor-0-anchor-1");
    EXPECT_EQ(row.host_start_ns, "100");
    EXPECT_EQ(row.host_end_ns, std::to_string(c.right_start));
    EXPECT_EQ(row.left_runtime_call_id, "runtime-call-0");
    EXPECT_EQ(row.right_runtime_call_id, "runtime-call-1");
    EXPECT_EQ(row.scope_policy, c.scope);
    EXPECT_EQ(row.support_state, c.support);
    EXPECT_EQ(row.provider, "cuda");
  }
}

// With no process ids but a shared thread 11, the scope is still same_thread. The process column
// stays empty.
TEST(AnchorHostIntervals, SameThreadWithoutProcessKeepsProcessEmpty) {
  CudaProfile p;
  p.call(1, 50, 100, -1, CorrelationKind::cuda_correlation_id, -1, 11);
  p.call(2, 150, 160, -1, CorrelationKind::cuda_correlation_id, -1, 11);
  p.anchor_of(p.kernel(1));
  p.anchor_of(p.kernel(2));
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
  ASSERT_EQ(rows.anchor_host_intervals.size(), 1u);
  EXPECT_EQ(rows.anchor_host_intervals[0].scope_policy, "same_thread");
  EXPECT_EQ(rows.anchor_host_intervals[0].process_id, "");
  EXPECT_EQ(rows.anchor_host_intervals[0].thread_id, "11");
}

// Anchors 0 to 2 lie on device 0 and give two neighbour intervals, (0,1) and (1,2). Anchor 3 is
// alone on device 1 and gives none.
TEST(AnchorHostIntervals, EndpointCountsAndDevices) {
  CudaProfile p;
  p.call(1, 0, 10);                                   // supported for anchor 0
  p.call(2, 20, 30);                                  // two calls of key 2: ambiguous
  p.call(2, 40, 50);
  const TaskId supported = p.kernel(1);
  const TaskId ambiguous = p.kernel(2);
  p.anchor_of(supported);
  p.anchor_of(ambiguous);
  p.anchor_of(supported);                             // same call reached again: counts once
  p.anchor_of(ambiguous, 1);                          // alone on device 1: no interval
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
  ASSERT_EQ(rows.anchor_host_intervals.size(), 2u);
  // Left anchor 0 has one supported call. Right anchor 1 has only ambiguous candidates, which are
  // not counted, so the end time is empty.
  const AnchorHostIntervalRow& first = rows.anchor_host_intervals[0];
  EXPECT_EQ(first.left_endpoint_count, 1u);
  EXPECT_EQ(first.right_endpoint_count, 0u);
  EXPECT_EQ(first.support_state, "missing_endpoint");
  EXPECT_EQ(first.host_end_ns, "");
  EXPECT_EQ(first.scope_policy, "provider_clock_domain");
  EXPECT_EQ(rows.anchor_host_intervals[1].support_state, "missing_endpoint");

  // An anchor whose event has no device work (a runtime-call anchor) reaches no relation.
  std::size_t reached_by_anchor_1 = 0;
  // Every relation here is reached through an anchor's own event. Anchor 1 reaches the two
  // ambiguous relations of correlation 2.
  for (const AnchorRuntimeRelationRow& r : rows.anchor_runtime_relations) {
    EXPECT_EQ(r.endpoint_kind, "event");
    // The bool comparison adds 1 per match.
    reached_by_anchor_1 += r.anchor_id == "anchor-1";
  }
  EXPECT_EQ(reached_by_anchor_1, 2u);
}

// Calls 0 and 1 both span 0..10 with correlations 1 and 3. Anchor 0's kernel reaches call 0 by
// correlation, and a graph launch reaches call 1.
TEST(AnchorHostIntervals, TwoSupportedCallsAreAmbiguous) {
  CudaProfile p;
  p.call(1, 0, 10);
  p.call(3, 0, 10);
  p.call(2, 20, 30);
  const TaskId left = p.kernel(1);
  p.anchor_of(left);
  p.anchor_of(p.kernel(2));
  // A graph launch member of the left anchor reaches a second supported call.
  GraphLaunchOccurrenceRow launch;
  launch.source_ref_id = p.kernels;
  launch.host_api_source_ref_id = p.runtime;
  // The launch names call 1's source row, so under CUDA runtime correlation it matches that call
  // exactly.
  launch.host_api_source_row_id = p.profile.runtime_calls.at(RuntimeCallId{1}).source_row_id;
  launch.host_match_policy = HostMatchPolicy::cuda_runtime_correlation;
  const GraphLaunchOccurrenceId occurrence = p.profile.graph_launch_occurrences.append(launch);
  const ReplayUnitId unit = p.profile.replay_units.append({.source_ref_id = p.kernels});
  const ReplayUnitLaunchMemberId member = p.profile.replay_unit_launch_members.append(
      {.replay_unit_id = unit, .graph_launch_occurrence_id = occurrence});
  AnchorRow& anchor = const_cast<AnchorRow&>(p.profile.anchors.at(AnchorId{0}));
  // Linking the replay member to anchor 0 adds the launch as a second endpoint of that anchor.
  anchor.replay_member_id = member;
  const RuntimeDeviceRows rows = build_runtime_device_rows(p.profile, 0);
  ASSERT_EQ(rows.anchor_host_intervals.size(), 1u);
  // Two supported left calls make the endpoint ambiguous, so the left call id and the start time
  // stay empty.
  EXPECT_EQ(rows.anchor_host_intervals[0].left_endpoint_count, 2u);
  EXPECT_EQ(rows.anchor_host_intervals[0].left_runtime_call_id, "");
  EXPECT_EQ(rows.anchor_host_intervals[0].host_start_ns, "");
  EXPECT_EQ(rows.anchor_host_intervals[0].support_state, "ambiguous_endpoint");
  // The three relations are anchor 0's event, anchor 0's graph launch and anchor 1's event.
  ASSERT_EQ(rows.anchor_runtime_relations.size(), 3u);
  EXPECT_EQ(rows.anchor_runtime_relations[1].endpoint_kind, "graph_launch");
  EXPECT_EQ(rows.anchor_runtime_relations[1].device_work_id, "device-work-graph-launch-0");
}

TEST(AnchorHostIntervals, HostTimeColumnsParseWholeDecimalText) {
  const ColumnList<AnchorHostIntervalRow>& list = anchor_host_interval_columns();
  // Index 11 is asserted to be host_start_ns, so a change in column order fails here first.
  const OutputColumn<AnchorHostIntervalRow>& start = list.columns[11];
  ASSERT_EQ(start.schema.name, "host_start_ns");
  AnchorHostIntervalRow row;
  // Empty text gives a null cell.
  EXPECT_EQ(start.value_of(row).kind, CellValue::Kind::null);
  row.host_start_ns = "-9223372036854775808";
  EXPECT_EQ(start.value_of(row).integer, INT64_MIN);
  // The whole text must be a decimal in int64 range. A leading space, trailing text, INT64_MAX + 1
  // and a lone sign all throw invalid_argument.
  for (const char* bad : {" 1", "1x", "9223372036854775808", "+"}) {
    row.host_start_ns = bad;
    EXPECT_THROW(start.value_of(row), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace quillmoth
