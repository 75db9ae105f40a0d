/*
 * Checks attribute_cost, which returns one flag per trace event saying whether that event's cost
 * is attributed. A CascadeProfile holds one event for each rule. Each event is paired with the
 * flag expected under the run rule set and under two switch settings. The tests run attribute_cost
 * over this profile, over classifications supplied by the caller, over empty profiles and over
 * broken references. Expected errors are read through message_of, so the exact wording of each
 * exception is checked.
 */
#include "anchors/cost_attribution.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;
using testing::run_rule_set;

// Adding this to a connection id leaves its low 32 bits unchanged. So 7 + kHigh shows that folding
// compares the full 64-bit id.
constexpr std::int64_t kHigh = std::int64_t{1} << 32;

// A CUDA profile with one event per rule of the cascade. The copy kernels
// ("CudaAux:Copy") are what the default ruleset keeps out of the structure
// with their cost retained; synchronisations keep theirs only as evidence.
// Each event is expected under the program's switches, with classification,
// folding and replay exclusion off, and with only the replay exclusion of
// tasks on.
struct CascadeProfile {
  ProfileBuilder b{"cuda_nsys_sqlite"};
  // One row per probed event. It holds the flag under rules(), the flag with classification,
  // folding and replay-event exclusion all off, and the flag once exclude_replay_covered_tasks
  // alone is turned back on.
  struct Expectation {
    const char* what;
    TraceEventId event;
    bool attributed;
    bool without_switches;
    bool replay_tasks_switch_only;
  };
  std::vector<Expectation> expected;

  // Copies without_switches into replay_tasks_switch_only, because turning on replay-task
  // exclusion changes nothing for these events.
  void expect(const char* what, TraceEventId event, bool attributed, bool without_switches) {
    expected.push_back({what, event, attributed, without_switches, without_switches});
  }
  // For events inside a launch window on the launch's device. They are unattributed under the
  // rules and attributed with every switch off. They become unattributed again once
  // exclude_replay_covered_tasks alone is on, even when no task names them.
  void expect_covered(const char* what, TraceEventId event) { expected.push_back({what, event, false, true, false}); }
  // The builder hands back task ids, so task events are reached through the task row.
  TraceEventId event_of(TaskId task) const { return b.profile.tasks.at(task).trace_event_id; }

  CascadeProfile() {
    expect("an event no task names", b.event(0, 1, 10, 20), true, true);

    const TaskId runtime_task = b.task(0, 30, 40, "MEMSET_X", "CudaAux:Copy");
    const TraceEventRow& runtime_event = b.profile.trace_events.at(event_of(runtime_task));
    // The call carries the task event's source row id and nothing else that names the event. Its
    // 25..45 span differs from the task's 30..40. The event is then unattributed in every setting,
    // even though a CudaAux:Copy task is otherwise kept attributed.
    b.profile.runtime_calls.append({
        .source_ref_id = b.source,
        .source_row_id = runtime_event.source_row_id,
        .provider = RuntimeProvider::cuda,
        .clock_domain = ClockDomain::profiler_host,
        .correlation_kind = CorrelationKind::cuda_correlation_id,
        .start_ns = 25,
        .end_ns = 45,
    });
    expect("a runtime call's event, before any task rule", event_of(runtime_task), false, false);

    const CommunicationOpId op = b.communication(0, 3000, 4000, 7);
    expect("a communication operation's event", b.profile.communication_ops.at(op).trace_event_id, false, false);
    // Connection -1 still leaves the operation's own event unattributed; the connection id only
    // matters for folding tasks.
    const CommunicationOpId unconnected = b.communication(0, 3000, 4000, -1);
    expect("an operation without a connection id", b.profile.communication_ops.at(unconnected).trace_event_id, false,
           false);

    // The launch window is 1000..2000 on device 0. The events below probe it one nanosecond
    // outside each end and from device 1.
    const TraceEventId launch = b.event(0, 1, 1000, 2000, "cudaGraphLaunch");
    b.replay_unit(launch);
    expect_covered("a replay launch covers its own event", launch);
    expect_covered("inside a launch window", b.event(0, 1, 1000, 1999));
    // 999 starts before the window, so this event overlaps it without being contained, and partial
    // overlap does not exclude it.
    expect("one nanosecond before a launch window", b.event(0, 1, 999, 1500), true, true);
    expect("one nanosecond after a launch window", b.event(0, 1, 1500, 2001), true, true);
    expect("inside another device's launch window", b.event(1, 1, 1200, 1300), true, true);
    expect("a task inside a launch window", event_of(b.task(0, 1100, 1200, "KERNEL", "CudaAux:Copy")), false, false);

    // MEMSET_X is in rules().excluded_task_types, and that keeps the event attributed even with
    // every switch off.
    expect("an excluded task type", event_of(b.task(0, 50, 60, "MEMSET_X", "gemm")), true, true);
    // 2900..3000 ends exactly where the 3000..4000 operation on connection 7 starts. Touching
    // counts as overlap, so the task folds into the communication.
    expect("a task touching a communication of its connection",
           event_of(b.task(0, 2900, 3000, "KERNEL", "CudaAux:Copy", 7)), false, false);
    // Under the rules these copy tasks stay attributed because their cost is retained. With
    // classification off they come out unattributed, like the structural kernel below.
    expect("a task with connection -1 is never folded",
           event_of(b.task(0, 3000, 3500, "KERNEL", "CudaAux:Copy", -1)), true, false);
    expect("connection ids differing above 32 bits do not fold",
           event_of(b.task(0, 3000, 3500, "KERNEL", "CudaAux:Copy", 7 + kHigh)), true, false);
    expect("a task of another device does not fold", event_of(b.task(1, 3000, 3500, "KERNEL", "CudaAux:Copy", 7)),
           true, false);
    expect("excluded with cost retained for attribution", event_of(b.task(0, 70, 80, "KERNEL", "CudaAux:Copy")), true,
           false);
    // CUDA_SYNC_AUX keeps its cost only as evidence, so it is unattributed even under the rules.
    expect("excluded with cost retained as evidence", event_of(b.task(0, 90, 100, "CUDA_SYNC_AUX")), false, false);
    expect("a structural kernel", event_of(b.task(0, 110, 120, "KERNEL", "gemm_kernel")), false, false);

    // Two reconciliation groups. Decision 0 is reconciled, with canonical as its survivor, and
    // decision 1 is ambiguous. The member pointing at decision index 9 names no decision.
    const TraceEventId canonical = b.event(0, 1, 130, 140);
    const TraceEventId duplicate = b.event(0, 1, 131, 139);
    const TraceEventId independent = b.event(0, 1, 150, 160);
    const TraceEventId unreconciled = b.event(0, 1, 151, 159);
    EventReconciliationResult& reconciliation = b.profile.event_reconciliation;
    reconciliation.decisions.push_back({.decision_index = 0, .status = ReconciliationStatus::reconciled,
                                        .canonical_event_id = canonical});
    reconciliation.decisions.push_back({.decision_index = 1, .status = ReconciliationStatus::ambiguous,
                                        .canonical_event_id = independent});
    reconciliation.members.push_back({.decision_index = 0, .event_id = canonical});
    reconciliation.members.push_back({.decision_index = 0, .event_id = duplicate});
    reconciliation.members.push_back({.decision_index = 1, .event_id = unreconciled});
    reconciliation.members.push_back({.decision_index = 9, .event_id = independent});  // dangling: skipped
    expect("the canonical event of a reconciled decision", canonical, true, true);
    // Only non-canonical members of a reconciled decision lose attribution, and they lose it
    // whatever the switches.
    expect("a reconciliation duplicate", duplicate, false, false);
    expect("a member of a decision that is not reconciled", unreconciled, true, true);
    expect("a member of a dangling decision", independent, true, true);
  }

  RulePolicySet rules() const {
    RulePolicySet set = run_rule_set();
    // No task in the profile has type NO_SUCH_TYPE, so an excluded type that matches nothing has
    // no effect.
    set.excluded_task_types = {"MEMSET_X", "NO_SUCH_TYPE"};
    return set;
  }
};

TEST(AttributeCost, EachRuleOfTheCascade) {
  const CascadeProfile p;
  const CostAttributionMask mask = attribute_cost(p.b.profile, p.rules());
  // The mask holds exactly one flag per trace event, including events that no task or operation
  // names.
  ASSERT_EQ(mask.size(), p.b.profile.trace_events.size());
  for (const auto& e : p.expected) EXPECT_EQ(mask.is_attributed(e.event), e.attributed) << e.what;
}

TEST(AttributeCost, SwitchesTurnRulesOff) {
  const CascadeProfile p;
  RulePolicySet rules = p.rules();
  rules.classify_tasks = false;
  rules.fold_communication_tasks = false;
  rules.exclude_replay_covered_events = false;
  const CostAttributionMask off = attribute_cost(p.b.profile, rules);
  // Only this one switch changes between the two masks, so any difference between them comes from
  // replay-task exclusion.
  rules.exclude_replay_covered_tasks = true;
  const CostAttributionMask replay_tasks_only = attribute_cost(p.b.profile, rules);
  for (const auto& e : p.expected) {
    EXPECT_EQ(off.is_attributed(e.event), e.without_switches) << e.what;
    EXPECT_EQ(replay_tasks_only.is_attributed(e.event), e.replay_tasks_switch_only) << e.what;
  }
}

TEST(AttributeCost, ReusesClassificationsMadeUnderTheSamePolicy) {
  ProfileBuilder b("cuda_nsys_sqlite");
  const TaskId kernel = b.task(0, 10, 20, "KERNEL", "gemm_kernel");
  const TraceEventId event = b.profile.tasks.at(kernel).trace_event_id;
  const RulePolicySet rules = run_rule_set();

  // Results that call the kernel a copy: believed only under the same policy.
  TaskClassifications classified;
  // Supplied classifications are used only when the policy id, the version and the manifest hash
  // all match the rule set's signal policy.
  classified.policy_id = rules.signal_policy.policy_id;
  classified.policy_version = rules.signal_policy.policy_version;
  classified.manifest_sha256 = rules.signal_policy.manifest_sha256;
  SignalClassification copy;
  copy.structural_participation = StructuralParticipation::excluded;
  copy.cost_treatment = CostTreatment::retained_for_attribution;
  classified.distinct.push_back(copy);
  // of_task maps task 0 to entry 0 of distinct. The gemm kernel therefore reads as an excluded
  // task whose cost is retained for attribution, and so it comes out attributed.
  classified.of_task = {0};
  EXPECT_TRUE(attribute_cost(b.profile, rules, &classified).is_attributed(event));

  // One differing field is enough for the whole set to be ignored. The kernel then comes out
  // unattributed, as a structural kernel does.
  classified.policy_version += "-other";
  EXPECT_FALSE(attribute_cost(b.profile, rules, &classified).is_attributed(event));
  classified = TaskClassifications{};  // made under the policy, but without this task
  classified.policy_id = rules.signal_policy.policy_id;
  classified.policy_version = rules.signal_policy.policy_version;
  classified.manifest_sha256 = rules.signal_policy.manifest_sha256;
  // A matching set that has no entry for this task gives the same unattributed result.
  EXPECT_FALSE(attribute_cost(b.profile, rules, &classified).is_attributed(event));
}

TEST(AttributeCost, ProfilesWithoutEventsOrDetail) {
  const NativeIr empty;
  const CostAttributionMask none = attribute_cost(empty, run_rule_set());
  EXPECT_EQ(none.size(), 0u);
  // With no events every id is out of range, and the lookup throws with this text.
  EXPECT_EQ(message_of([&] { none.is_attributed(TraceEventId{0}); }), "cost-attribution event id is out of range");

  ProfileBuilder b;
  // A zero-length event, a negative start and a device used nowhere else are plain events, and
  // each stays attributed.
  b.event(0, 1, 0, 10);
  b.event(0, 1, 10, 10);
  b.event(3, 1, -5, 5);
  const CostAttributionMask all = attribute_cost(b.profile, run_rule_set());
  EXPECT_EQ(all.flags(), (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(message_of([&] { all.is_attributed(TraceEventId{3}); }), "cost-attribution event id is out of range");
  // A default TraceEventId is invalid and is refused with std::out_of_range, like an id past the
  // end.
  EXPECT_THROW(all.is_attributed(TraceEventId{}), std::out_of_range);
}

TEST(AttributeCost, BrokenReferencesAreRefusedTasksFirst) {
  struct Case {
    const char* what;
    void (*damage)(ProfileBuilder&);
    const char* message;
  };
  const Case cases[] = {
      {"a task without an event",
       [](ProfileBuilder& b) { b.task_on(TraceEventId{}, "KERNEL"); },
       "cost attribution: task event is out of range"},
      {"a task past the events",
       [](ProfileBuilder& b) { b.task_on(TraceEventId{50}, "KERNEL"); },
       "cost attribution: task event is out of range"},
      {"two tasks of one event, neither attributed",
       [](ProfileBuilder& b) {
         // The duplicate is refused although both tasks are structural gemm kernels, so the
         // refusal does not depend on attribution.
         const TraceEventId e = b.event(0, 1, 0, 10);
         b.task_on(e, "KERNEL", "gemm");
         b.task_on(e, "KERNEL", "gemm");
       },
       "cost attribution: multiple tasks reference one event"},
      {"a communication past the events",
       [](ProfileBuilder& b) { b.communication_on(TraceEventId{50}, 7); },
       "cost attribution: communication event is out of range"},
      {"a broken task is reported before a broken communication",
       [](ProfileBuilder& b) {
         // The communication is added first yet the task error is reported, so the order of the
         // checks decides which error wins, not the order of insertion.
         b.communication_on(TraceEventId{50}, 7);
         b.task_on(TraceEventId{51}, "KERNEL");
       },
       "cost attribution: task event is out of range"},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    // Every case starts from one valid event at id 0, so id 50 and above are past the end.
    b.event(0, 1, 0, 5);
    c.damage(b);
    EXPECT_EQ(message_of([&] { attribute_cost(b.profile, run_rule_set()); }), c.message) << c.what;
  }
}

TEST(AttributeCost, DanglingReplayLaunchIsSkipped) {
  ProfileBuilder b;
  // Neither launch names an existing event. One is invalid, and 40 is past the single event added
  // below. Both are skipped without an error.
  b.replay_unit(TraceEventId{});
  b.replay_unit(TraceEventId{40});
  const TraceEventId event = b.event(0, 1, 0, 10);
  EXPECT_TRUE(attribute_cost(b.profile, run_rule_set()).is_attributed(event));
}

}  // namespace
}  // namespace quillmoth
