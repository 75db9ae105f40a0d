/*
 * Exercises reconcile_events, which takes a NativeIr profile and a policy. It returns one decision
 * for each group of events a rule brings together and one member row for each event, with its role
 * and whether it contributes timing, symbol or cost. ReconProfile assembles tiny profiles row by
 * row. The task pass groups tasks by rule and identity and pairs a generic-context timing envelope
 * with a concrete-context semantic detail. The communication pass matches each operation whose
 * name carries the rule's prefix against overlapping tasks of the rule's op type on the same
 * device, and a randomised test checks this against a brute-force reference.
 */
#include "rules/event_reconciliation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

using Role = ReconciliationMemberRole;
using Status = ReconciliationStatus;

constexpr std::int64_t kGeneric = 4294967295;  // Ascend's context id of a timing envelope
// The concrete context marks the semantic detail of a pair. task_rule writes both context ids into
// every rule it builds.
constexpr std::int64_t kConcrete = 0;

// Builds a task rule in memory. fraction is the minimum share of the detail's interval that must
// lie inside the envelope.
EventReconciliationRule task_rule(std::string id, std::int32_t priority, std::string task_type, double fraction,
                                  std::string scope = "ascend") {
  EventReconciliationRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = std::move(scope);
  rule.source_domain = "task";
  rule.task_type = std::move(task_type);
  rule.generic_context_id = kGeneric;
  rule.concrete_context_id = kConcrete;
  rule.min_contained_fraction = fraction;
  return rule;
}

// The context ids keep their defaults, and the identity policy is the one the manifest loader
// demands of communication rules.
EventReconciliationRule communication_rule(std::string id, std::int32_t priority, std::string op_type,
                                           std::string prefix, double fraction, std::string scope = "ascend") {
  EventReconciliationRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = std::move(scope);
  rule.source_domain = "task+communication_op";
  rule.task_op_type = std::move(op_type);
  rule.communication_op_name_prefix = std::move(prefix);
  rule.identity_policy = "same_input,device,unique_containment";
  rule.min_contained_fraction = fraction;
  return rule;
}

// The policy constructor rejects duplicate ids and, as the empty-profile test shows, stores rules
// by descending priority.
EventReconciliationPolicy reconciliation_policy_of(std::vector<EventReconciliationRule> rules) {
  return EventReconciliationPolicy("quillmoth.event-reconciliation-policy/v2", "test-reconcile", "1", "memory",
                                   "digest", "independent", std::move(rules));
}

// A small profile built row by row: one Ascend and one Nsight source.
struct ReconProfile {
  // p is declared first because member initialisers run in declaration order, and the source
  // appends below need it.
  NativeIr p;
  // Tasks from this source fall under scope "ascend"; the CUDA source below does not, as
  // WhoTakesPartAndGroupOrder shows.
  SourceRefId ascend = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "a.db",
      .source_table = "TASK",
  });
  SourceRefId cuda = p.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "b.sqlite",
      .source_table = "CUPTI_ACTIVITY_KIND_KERNEL",
  });

  // Every task, operation and replay launch gets its own trace event. That event holds device,
  // stream and interval; the task and operation rows only point at it.
  TraceEventId event(SourceRefId source, std::uint32_t device, std::uint32_t stream, std::int64_t start,
                     std::int64_t end) {
    return p.trace_events.append({
        .source_ref_id = source,
        .device_id = device,
        .stream_id = stream,
        .start_ns = start,
        .end_ns = end,
    });
  }

  // The defaults describe a valid envelope for the aicore rules: generic context, no operator,
  // 100..200 on device 0 and stream 1, raw task id 7, connection 11. An invalid source means the
  // Ascend source.
  struct TaskSpec {
    std::int64_t start = 100;
    std::int64_t end = 200;
    std::int64_t context = kGeneric;
    bool has_operator = false;
    std::uint32_t stream = 1;
    std::uint32_t device = 0;
    const char* task_type = "KERNEL_AICORE";
    const char* op_type = nullptr;
    std::int64_t raw_task_id = 7;
    std::int64_t connection = 11;
    SourceRefId source{};
  };

  TaskId task(const TaskSpec& s) {
    const SourceRefId source = s.source.valid() ? s.source : ascend;
    const TraceEventId ev = event(source, s.device, s.stream, s.start, s.end);
    // An operator name is interned only for details. A null op_type leaves op_type as an invalid
    // SymbolId.
    const SymbolId op_name = s.has_operator ? p.symbols.intern("aclnnMul_MulAiCore_Mul") : SymbolId{};
    const SymbolId op_type = s.op_type != nullptr ? p.symbols.intern(s.op_type) : SymbolId{};
    return p.tasks.append({
        .source_ref_id = source,
        .trace_event_id = ev,
        .task_id = s.raw_task_id,
        .connection_id = s.connection,
        .context_id = s.context,
        .task_type = p.symbols.intern(s.task_type),
        .op_name = op_name,
        .op_type = op_type,
    });
  }

  // Operations come from the Ascend source on stream 9. The default name carries the
  // "hcom_allReduce_" prefix, and device decides which tasks can overlap it.
  CommunicationOpId op(std::int64_t start, std::int64_t end, const char* name = "hcom_allReduce__576_0_1",
                       std::uint32_t device = 0) {
    const TraceEventId ev = event(ascend, device, 9, start, end);
    return p.communication_ops.append({
        .source_ref_id = ascend,
        .trace_event_id = ev,
        .connection_id = 11,
        .op_id = 1,
        .op_name = p.symbols.intern(name),
    });
  }

  // Adds a replay unit whose launch event on stream 3 spans start..end. Per the brute-force
  // reference below, an event on the same device inside that interval belongs to the launch.
  ReplayUnitId replay_launch(std::uint32_t device, std::int64_t start, std::int64_t end) {
    const TraceEventId launch = event(ascend, device, 3, start, end);
    return p.replay_units.append({
        .graph_template_id = GraphTemplateId{0},
        .source_ref_id = ascend,
        .launch_trace_event_id = launch,
    });
  }
};

// Keeps the order in which the result lists members, which the expectations treat as fixed:
// envelope before detail, and operation before its tasks.
std::vector<Role> roles_of(const EventReconciliationResult& result, std::uint32_t decision) {
  std::vector<Role> roles;
  for (const EventReconciliationMember& m : result.members) {
    if (m.decision_index == decision) roles.push_back(m.member_role);
  }
  return roles;
}

// All tasks in a case share source, device, stream, raw task id and connection, so each case forms
// one group under the single aicore rule. A pair needs exactly one envelope (generic context, no
// operator) and one detail (concrete context, with operator), in either order. The fraction is the
// share of the detail inside the envelope: 150..250 in 100..200 overlaps 50 of 100, giving 0.5,
// which meets 0.5 but misses 0.6. An instant detail at 100 counts fully; one at 201 gives 0.0,
// which passes only a zero threshold.
TEST(EventReconciliationTaskPass, OneGroupOutcomes) {
  using Spec = ReconProfile::TaskSpec;
  const Spec envelope{.start = 100, .end = 200, .context = kGeneric};
  const Spec detail{.start = 120, .end = 180, .context = kConcrete, .has_operator = true};
  struct Case {
    const char* what;
    std::vector<Spec> tasks;
    double min_fraction;
    std::optional<std::pair<std::int64_t, std::int64_t>> replay_launch;
    Status status;
    std::string reason;
    double fraction;
    std::vector<Role> roles;
  };
  auto moved = [](Spec s, std::int64_t start, std::int64_t end) {
    s.start = start;
    s.end = end;
    return s;
  };
  Spec detail_in_generic_context = detail;
  detail_in_generic_context.context = kGeneric;
  Spec envelope_with_operator = envelope;
  envelope_with_operator.has_operator = true;
  // In the replay cases a launch spans 90..210. The envelope lies inside it but a 150..250 detail
  // does not, so their memberships differ and the pair conflicts even though its fraction meets
  // the threshold.
  const Case cases[] = {
      {"a detail inside its envelope",
       {envelope, detail},
       0.5,
       std::nullopt,
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       1.0,
       {Role::timing_envelope, Role::semantic_detail}},
      {"the detail listed first",
       {detail, envelope},
       0.5,
       std::nullopt,
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       1.0,
       {Role::timing_envelope, Role::semantic_detail}},
      {"a detail in the generic context is incompatible",
       {envelope, detail_in_generic_context},
       0.5,
       std::nullopt,
       Status::ambiguous,
       "non_unique_or_incompatible_candidates",
       0.0,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"an envelope with operator fields is incompatible",
       {envelope_with_operator, detail},
       0.5,
       std::nullopt,
       Status::ambiguous,
       "non_unique_or_incompatible_candidates",
       0.0,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"two envelopes and no detail",
       {envelope, envelope},
       0.5,
       std::nullopt,
       Status::ambiguous,
       "non_unique_or_incompatible_candidates",
       0.0,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"an envelope alone",
       {envelope},
       0.5,
       std::nullopt,
       Status::independent,
       "missing_semantic_detail_peer",
       0.0,
       {Role::independent_candidate}},
      {"a detail alone",
       {detail},
       0.5,
       std::nullopt,
       Status::independent,
       "missing_timing_envelope_peer",
       0.0,
       {Role::independent_candidate}},
      {"an instant detail at the envelope's start",
       {envelope, moved(detail, 100, 100)},
       1.0,
       std::nullopt,
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       1.0,
       {Role::timing_envelope, Role::semantic_detail}},
      {"an instant detail just outside",
       {envelope, moved(detail, 201, 201)},
       0.0,
       std::nullopt,
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       0.0,
       {Role::timing_envelope, Role::semantic_detail}},
      {"an instant detail just outside, positive threshold",
       {envelope, moved(detail, 201, 201)},
       0.1,
       std::nullopt,
       Status::conflict,
       "insufficient_interval_containment",
       0.0,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"half inside meets 0.5",
       {envelope, moved(detail, 150, 250)},
       0.5,
       std::nullopt,
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       0.5,
       {Role::timing_envelope, Role::semantic_detail}},
      {"half inside misses 0.6",
       {envelope, moved(detail, 150, 250)},
       0.6,
       std::nullopt,
       Status::conflict,
       "insufficient_interval_containment",
       0.5,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"the detail leaves the envelope's replay launch",
       {envelope, moved(detail, 150, 250)},
       0.5,
       std::make_pair(std::int64_t{90}, std::int64_t{210}),
       Status::conflict,
       "protected_replay_membership_mismatch",
       0.5,
       {Role::conflicting_candidate, Role::conflicting_candidate}},
      {"both inside the same replay launch",
       {envelope, detail},
       0.5,
       std::make_pair(std::int64_t{90}, std::int64_t{210}),
       Status::reconciled,
       "unique_identity_pair_with_contained_detail",
       1.0,
       {Role::timing_envelope, Role::semantic_detail}},
  };
  for (const Case& c : cases) {
    ReconProfile r;
    std::vector<TaskId> ids;
    for (const Spec& spec : c.tasks) ids.push_back(r.task(spec));
    // Only the replay cases add a launch, and they put it on device 0, where every task lies.
    if (c.replay_launch) r.replay_launch(0, c.replay_launch->first, c.replay_launch->second);
    const EventReconciliationResult result =
        reconcile_events(r.p, reconciliation_policy_of({task_rule("aicore", 10, "KERNEL_AICORE", c.min_fraction)}));
    ASSERT_EQ(result.decisions.size(), 1u) << c.what;
    const EventReconciliationDecision& d = result.decisions[0];
    // A decision refers to its rule, and rule_id_of resolves that reference to the id.
    EXPECT_EQ(result.rule_id_of(d), "aicore") << c.what;
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(reconciliation_reason_text(d.reason_code), c.reason) << c.what;
    EXPECT_DOUBLE_EQ(d.contained_fraction, c.fraction) << c.what;
    EXPECT_EQ(roles_of(result, 0), c.roles) << c.what;
    // A decision that is not reconciled has no canonical event, a start of zero, and no member
    // contributing anything.
    if (c.status != Status::reconciled) {
      EXPECT_FALSE(d.canonical_event_id.valid()) << c.what;
      EXPECT_EQ(d.canonical_start_ns, 0) << c.what;
      for (const EventReconciliationMember& m : result.members) {
        EXPECT_FALSE(m.contributes_timing || m.contributes_symbol || m.contributes_cost) << c.what;
      }
      continue;
    }
    // Identity from the detail, timing from the envelope.
    const bool detail_first = c.tasks[0].has_operator;
    const TaskRow& detail_task = r.p.tasks.at(ids[detail_first ? 0 : 1]);
    const TaskRow& envelope_task = r.p.tasks.at(ids[detail_first ? 1 : 0]);
    EXPECT_EQ(d.canonical_task_id, detail_task.id) << c.what;
    EXPECT_EQ(d.canonical_event_id, detail_task.trace_event_id) << c.what;
    EXPECT_EQ(d.envelope_event_id, envelope_task.trace_event_id) << c.what;
    // Timing comes from the envelope even when the detail lies partly outside it, as in the
    // half-inside case.
    EXPECT_EQ(d.canonical_start_ns, 100) << c.what;
    EXPECT_EQ(d.canonical_end_ns, 200) << c.what;
    // Members list the envelope first even when the detail was appended first.
    const EventReconciliationMember& timing = result.members[0];
    const EventReconciliationMember& semantic = result.members[1];
    EXPECT_EQ(timing.task_id, envelope_task.id) << c.what;
    // The envelope contributes timing and cost and the detail only its symbol, and both are kept
    // as normalised evidence.
    EXPECT_TRUE(timing.contributes_timing && timing.contributes_cost && !timing.contributes_symbol) << c.what;
    EXPECT_TRUE(semantic.contributes_symbol && !semantic.contributes_timing && !semantic.contributes_cost) << c.what;
    EXPECT_TRUE(timing.retained_as_normalized_evidence && semantic.retained_as_normalized_evidence) << c.what;
    EXPECT_FALSE(timing.communication_op_id.valid()) << c.what;
  }
}

// Each admitted task forms its own group here, because their keys differ. Decisions are ordered by
// rule id, not priority, so a-aivec (priority 1) precedes z-aicore (50). Within a rule they follow
// stream, so the stream 1 task (index 1) comes before the stream 2 task (index 0). Task 5
// (connection -1), the SDMA task and the CUDA task produce no decision.
TEST(EventReconciliationTaskPass, WhoTakesPartAndGroupOrder) {
  using Spec = ReconProfile::TaskSpec;
  ReconProfile r;
  // Group keys: the rule id first, then source, device, stream, raw task id, connection.
  r.task(Spec{.stream = 2, .task_type = "KERNEL_AIVEC"});                 // "a-aivec", stream 2
  r.task(Spec{.stream = 1, .task_type = "KERNEL_AIVEC"});                 // "a-aivec", stream 1
  r.task(Spec{.stream = 1});                                              // "z-aicore"
  r.task(Spec{.stream = 2, .raw_task_id = -1});                           // sorts after task id 7
  r.task(Spec{.context = kConcrete, .has_operator = true, .stream = 2});  // pairs with none
  r.task(Spec{.connection = -1});                                         // negative connection
  r.task(Spec{.task_type = "SDMA"});                                      // no rule names it
  r.task(Spec{.task_type = "KERNEL_AICORE", .source = r.cuda});           // outside the scope
  const EventReconciliationResult result = reconcile_events(
      r.p, reconciliation_policy_of({task_rule("z-aicore", 50, "KERNEL_AICORE", 1.0), task_rule("a-aivec", 1, "KERNEL_AIVEC", 1.0)}));
  struct Expected {
    std::string rule;
    std::vector<std::uint32_t> tasks;
  };
  const std::vector<Expected> expected = {
      {"a-aivec", {1}}, {"a-aivec", {0}}, {"z-aicore", {2}}, {"z-aicore", {4}}, {"z-aicore", {3}},
  };
  ASSERT_EQ(result.decisions.size(), expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    // decision_index equals the decision's position in the list.
    EXPECT_EQ(result.decisions[i].decision_index, i);
    EXPECT_EQ(result.rule_id_of(result.decisions[i]), expected[i].rule) << i;
    std::vector<std::uint32_t> tasks;
    for (const EventReconciliationMember& m : result.members) {
      if (m.decision_index == i) tasks.push_back(m.task_id.value);
    }
    EXPECT_EQ(tasks, expected[i].tasks) << i;
  }
  // An "any" rule also takes the Nsight task.
  const EventReconciliationResult any =
      reconcile_events(r.p, reconciliation_policy_of({task_rule("any", 1, "KERNEL_AICORE", 1.0, "any")}));
  EXPECT_EQ(any.decisions.size(), 4u);
}

// Without rules nothing is grouped, yet the result still carries the policy record.
TEST(EventReconciliationTaskPass, EmptyPolicyOrProfileGivesOnlyThePolicyRecord) {
  ReconProfile r;
  r.task(ReconProfile::TaskSpec{});
  r.op(100, 200);
  const EventReconciliationResult no_rules = reconcile_events(r.p, reconciliation_policy_of({}));
  EXPECT_TRUE(no_rules.decisions.empty());
  EXPECT_TRUE(no_rules.members.empty());
  EXPECT_EQ(no_rules.policy.policy_id, "test-reconcile");
  EXPECT_EQ(no_rules.policy.unmatched_behavior, "independent");

  const NativeIr empty;
  EventReconciliationRule rule = task_rule("aicore", 3, "KERNEL_AICORE", 0.25);
  rule.note = "why";
  rule.rule_origin = "m.tsv";
  rule.source_line = 8;
  // An empty profile still records every rule with all its fields. The rules come back by
  // descending priority, so comm (9) precedes aicore (3).
  const EventReconciliationResult recorded =
      reconcile_events(empty, reconciliation_policy_of({rule, communication_rule("comm", 9, "HcomAllReduce", "hcom_", 1.0)}));
  EXPECT_TRUE(recorded.decisions.empty());
  ASSERT_EQ(recorded.policy.rules.size(), 2u);
  EXPECT_EQ(recorded.policy.rules[0].rule_id, "comm");
  const EventReconciliationRule& task_record = recorded.policy.rules[1];
  EXPECT_EQ(task_record.priority, 3);
  EXPECT_EQ(task_record.generic_context_id, kGeneric);
  EXPECT_DOUBLE_EQ(task_record.min_contained_fraction, 0.25);
  EXPECT_EQ(task_record.note, "why");
  EXPECT_EQ(task_record.rule_origin, "m.tsv");
  EXPECT_EQ(task_record.source_line, 8u);
}

// A task is a candidate for an operation if it is on the same device, has the rule's op type, and
// overlaps the operation with both ends counted. other_device and other_type never take part. The
// fraction is the share of the operation inside the task, so touching (9500..9600 against
// 9000..9500) shares one instant and gives 0.0, below 0.5. Two identical tasks around two_tasks
// both become candidates, so the decision is ambiguous.
TEST(EventReconciliationCommunicationPass, ContainmentOutcomes) {
  using Spec = ReconProfile::TaskSpec;
  ReconProfile r;
  const Spec hcom{.start = 1000, .end = 2000, .context = -1, .has_operator = true, .op_type = "HcomAllReduce"};
  Spec other_device = hcom;
  other_device.device = 1;
  Spec other_type = hcom;
  other_type.op_type = "MatMulV2";
  Spec second = hcom;
  second.start = 5000;
  second.end = 6000;
  const TaskId single = r.task(hcom);
  r.task(other_device);
  r.task(other_type);
  const TaskId overlapping_a = r.task(second);
  const TaskId overlapping_b = r.task(second);
  Spec late = hcom;
  late.start = 9000;
  late.end = 9500;
  const TaskId touched = r.task(late);

  const CommunicationOpId inside = r.op(1200, 1800);                               // one task contains it
  const CommunicationOpId nowhere = r.op(3000, 3100);                              // no task
  const CommunicationOpId two_tasks = r.op(5100, 5200);                            // two equal tasks
  const CommunicationOpId touching = r.op(9500, 9600);                             // touches at one instant
  const CommunicationOpId other_name = r.op(1300, 1400, "hcom_broadcast__1_0_1");  // another rule's prefix
  const EventReconciliationResult result =
      reconcile_events(r.p, reconciliation_policy_of({communication_rule("allreduce", 5, "HcomAllReduce", "hcom_allReduce_", 0.5),
                                       communication_rule("any-hcom", 1, "HcomAllReduce", "hcom_", 0.0)}));

  // Each operation is claimed by one rule only, so five operations give five decisions. other_name
  // lacks the hcom_allReduce_ prefix but matches hcom_, and reconciles under any-hcom with
  // threshold 0. single contains both inside and other_name, yet both reconcile, because they fall
  // under different rules.
  ASSERT_EQ(result.decisions.size(), 5u);
  struct Expected {
    std::string rule;
    CommunicationOpId op;
    Status status;
    std::string reason;
    double fraction;
    std::vector<std::uint32_t> tasks;
    std::vector<Role> roles;  // the operation first
  };
  const Expected expected[] = {
      {"allreduce",
       inside,
       Status::reconciled,
       "unique_provider_observation_with_containing_task",
       1.0,
       {single.value},
       {Role::provider_detail, Role::semantic_detail}},
      {"allreduce",
       nowhere,
       Status::independent,
       "missing_containing_task_peer",
       0.0,
       {},
       {Role::independent_candidate}},
      {"allreduce",
       two_tasks,
       Status::ambiguous,
       "non_unique_containment_candidates",
       0.0,
       {overlapping_a.value, overlapping_b.value},
       {Role::provider_detail, Role::conflicting_candidate, Role::conflicting_candidate}},
      {"allreduce",
       touching,
       Status::conflict,
       "insufficient_interval_containment",
       0.0,
       {touched.value},
       {Role::provider_detail, Role::semantic_detail}},
      {"any-hcom",
       other_name,
       Status::reconciled,
       "unique_provider_observation_with_containing_task",
       1.0,
       {single.value},
       {Role::provider_detail, Role::semantic_detail}},
  };
  for (std::uint32_t i = 0; i < 5; ++i) {
    const EventReconciliationDecision& d = result.decisions[i];
    const Expected& e = expected[i];
    EXPECT_EQ(result.rule_id_of(d), e.rule) << i;
    EXPECT_EQ(d.status, e.status) << i;
    EXPECT_EQ(reconciliation_reason_text(d.reason_code), e.reason) << i;
    EXPECT_DOUBLE_EQ(d.contained_fraction, e.fraction) << i;
    EXPECT_EQ(roles_of(result, i), e.roles) << i;
    std::vector<std::uint32_t> tasks;
    for (const EventReconciliationMember& m : result.members) {
      if (m.decision_index != i) continue;
      EXPECT_TRUE(m.event_id.valid());
      // Each member stands for exactly one task or one operation, never both.
      EXPECT_NE(m.task_id.valid(), m.communication_op_id.valid());
      if (m.task_id.valid()) tasks.push_back(m.task_id.value);
      if (m.communication_op_id.valid()) {
        EXPECT_EQ(m.communication_op_id, e.op) << i;
      }
    }
    EXPECT_EQ(tasks, e.tasks) << i;
  }
  // The reconciled decision takes task and timing from the containing task.
  const EventReconciliationDecision& reconciled = result.decisions[0];
  const TaskRow& task = r.p.tasks.at(single);
  EXPECT_EQ(reconciled.canonical_task_id, single);
  EXPECT_EQ(reconciled.canonical_event_id, task.trace_event_id);
  EXPECT_EQ(reconciled.envelope_event_id, task.trace_event_id);
  EXPECT_EQ(reconciled.canonical_start_ns, 1000);
  EXPECT_EQ(reconciled.canonical_end_ns, 2000);
  const EventReconciliationMember& op_member = result.members[0];
  const EventReconciliationMember& task_member = result.members[1];
  // The operation member only records the observation; the task alone supplies timing, symbol and
  // cost.
  EXPECT_FALSE(op_member.contributes_timing || op_member.contributes_symbol || op_member.contributes_cost);
  EXPECT_TRUE(task_member.contributes_timing && task_member.contributes_symbol && task_member.contributes_cost);
}

// Two operations of one rule share the same task as their only candidate, so both decisions are
// ambiguous. The task still keeps the semantic_detail role and does not become a conflicting
// candidate.
TEST(EventReconciliationCommunicationPass, TwoOperationsInOneTaskAreBothAmbiguous) {
  ReconProfile r;
  r.task(
      ReconProfile::TaskSpec{.start = 0, .end = 100, .context = -1, .has_operator = true, .op_type = "HcomAllGather"});
  r.op(10, 20, "hcom_allGather__1_0_1");
  r.op(30, 40, "hcom_allGather__1_1_1");
  const EventReconciliationResult result =
      reconcile_events(r.p, reconciliation_policy_of({communication_rule("allgather", 1, "HcomAllGather", "hcom_allGather_", 1.0)}));
  ASSERT_EQ(result.decisions.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result.decisions[i].status, Status::ambiguous);
    EXPECT_EQ(reconciliation_reason_text(result.decisions[i].reason_code), "non_unique_containment_candidates");
    EXPECT_EQ(roles_of(result, i), (std::vector<Role>{Role::provider_detail, Role::semantic_detail}));
  }
}

// The sweep must give what comparing every candidate task with every
// claimed operation gives, also for equal, touching, reversed and nested
// intervals and replay launches on two devices.
TEST(EventReconciliationCommunicationPass, SweepAgreesWithComparingEveryPair) {
  // A fixed seed keeps the 40 generated profiles the same on every run, so a failure reproduces.
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    ReconProfile r;
    std::uniform_int_distribution<std::int64_t> time(0, 60);
    // Negative lengths give reversed intervals, and the narrow 0..60 range makes equal, touching
    // and nested intervals common. Every fifth task gets another op type and so is never a
    // candidate.
    std::uniform_int_distribution<std::int64_t> length(-3, 25);
    std::uniform_int_distribution<std::uint32_t> device(0, 1);
    for (int i = 0; i < 30; ++i) {
      const std::int64_t start = time(random);
      r.task(ReconProfile::TaskSpec{.start = start,
                                    .end = start + length(random),
                                    .context = -1,
                                    .has_operator = true,
                                    .device = device(random),
                                    .op_type = i % 5 == 0 ? "Other" : "HcomAllReduce"});
    }
    for (int i = 0; i < 20; ++i) {
      const std::int64_t start = time(random);
      // Operation lengths are a third of these, -1..8 units. Every fourth operation is a send,
      // which the allreduce prefix does not claim.
      r.op(start, start + length(random) / 3, i % 4 == 0 ? "hcom_send__1" : "hcom_allReduce__1", device(random));
    }
    // Launches span 30 units on a random device, so an event can fall in none, one or several.
    for (int i = 0; i < 3; ++i) {
      const std::int64_t start = time(random);
      r.replay_launch(device(random), start, start + 30);
    }
    const EventReconciliationResult result =
        reconcile_events(r.p, reconciliation_policy_of({communication_rule("allreduce", 1, "HcomAllReduce", "hcom_allReduce_", 0.5)}));

    // Reference: every claimed operation against every candidate task.
    const SymbolId op_type = r.p.symbols.find("HcomAllReduce");
    std::vector<std::vector<std::uint32_t>> candidates_of_op;
    // Counts how many claimed operations each task is a candidate for; a task shared by two
    // operations makes both of them ambiguous.
    std::vector<std::uint32_t> count_of_task(r.p.tasks.size(), 0);
    std::vector<CommunicationOpId> claimed;
    for (const CommunicationOpRow& op : r.p.communication_ops) {
      if (!r.p.symbols.at(op.op_name).starts_with("hcom_allReduce_")) continue;
      claimed.push_back(op.id);
      const TraceEventRow& oe = r.p.trace_events.at(op.trace_event_id);
      std::vector<std::uint32_t>& found = candidates_of_op.emplace_back();
      for (const TaskRow& task : r.p.tasks) {
        const TraceEventRow& te = r.p.trace_events.at(task.trace_event_id);
        // Same candidate test as the pass: matching op type, same device, and overlap with both
        // ends inclusive.
        if (task.op_type == op_type && te.device_id == oe.device_id && te.start_ns <= oe.end_ns &&
            oe.start_ns <= te.end_ns) {
          found.push_back(task.id.value);
          ++count_of_task[task.id.value];
        }
      }
    }
    // Lists the replay units whose launch holds the event on the same device, ends inclusive. Two
    // events agree on membership when their lists are equal.
    auto units_containing = [&](TraceEventId id) {
      const TraceEventRow& e = r.p.trace_events.at(id);
      std::vector<std::uint32_t> units;
      for (const ReplayUnitRow& unit : r.p.replay_units) {
        const TraceEventRow& l = r.p.trace_events.at(unit.launch_trace_event_id);
        if (l.device_id == e.device_id && l.start_ns <= e.start_ns && e.end_ns <= l.end_ns)
          units.push_back(unit.id.value);
      }
      return units;
    };
    // There is one decision per claimed operation, in operation row order.
    ASSERT_EQ(result.decisions.size(), claimed.size()) << round;
    for (std::size_t i = 0; i < claimed.size(); ++i) {
      const EventReconciliationDecision& d = result.decisions[i];
      std::vector<std::uint32_t> members;
      for (const EventReconciliationMember& m : result.members) {
        if (m.decision_index == i && m.task_id.valid()) members.push_back(m.task_id.value);
      }
      // Candidates must be reported in task row order, because the reference collects them that
      // way.
      EXPECT_EQ(members, candidates_of_op[i]) << round << " op " << i;
      const std::vector<std::uint32_t>& c = candidates_of_op[i];
      Status expected = Status::independent;
      // Several candidates, or one candidate shared with another operation, means ambiguous. One
      // exclusive candidate reconciles only when at least half of the operation lies inside it and
      // both sit in the same replay launches; otherwise it conflicts. No candidate means
      // independent.
      if (c.size() > 1 || (c.size() == 1 && count_of_task[c[0]] > 1)) {
        expected = Status::ambiguous;
      } else if (c.size() == 1) {
        const TraceEventRow& oe = r.p.trace_events.at(r.p.communication_ops.at(claimed[i]).trace_event_id);
        const TaskRow& task = r.p.tasks.at(TaskId{c[0]});
        const TraceEventRow& te = r.p.trace_events.at(task.trace_event_id);
        const double fraction = contained_fraction(oe.start_ns, oe.end_ns, te.start_ns, te.end_ns);
        if (fraction < 0.5) {
          expected = Status::conflict;
        } else if (units_containing(oe.id) != units_containing(te.id)) {
          expected = Status::conflict;
        } else {
          expected = Status::reconciled;
        }
      }
      EXPECT_EQ(d.status, expected) << round << " op " << i;
    }
  }
}

// Bad row references make reconcile_events throw out_of_range instead of skipping the row.
TEST(EventReconciliation, FailuresOfBadReferences) {
  const EventReconciliationPolicy policy = reconciliation_policy_of({task_rule("aicore", 1, "KERNEL_AICORE", 0.5)});
  // A replay launch outside the trace events fails once a decision needs membership.
  ReconProfile launch_outside;
  launch_outside.task(ReconProfile::TaskSpec{});
  // These two tasks form a valid pair, so checking their replay membership reads launch event 999,
  // which does not exist.
  launch_outside.task(ReconProfile::TaskSpec{.start = 120, .end = 180, .context = kConcrete, .has_operator = true});
  launch_outside.p.replay_units.append({
      .graph_template_id = GraphTemplateId{0},
      .source_ref_id = launch_outside.ascend,
      .launch_trace_event_id = TraceEventId{999},
  });
  try {
    reconcile_events(launch_outside.p, policy);
    FAIL() << "expected out_of_range";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "TraceEventId is out of range");
  }
  // A task type that is no symbol of the profile.
  ReconProfile bad_type;
  // The task's own trace event is valid; only its task type symbol, 4000, was never interned.
  const TraceEventId event = bad_type.event(bad_type.ascend, 0, 1, 0, 10);
  bad_type.p.tasks.append({
      .source_ref_id = bad_type.ascend,
      .trace_event_id = event,
      .task_id = 7,
      .connection_id = 11,
      .context_id = kGeneric,
      .task_type = SymbolId{4000},
  });
  try {
    reconcile_events(bad_type.p, policy);
    FAIL() << "expected out_of_range";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "SymbolId is out of range");
  }
}

// contained_fraction gives the share of the inner interval that lies inside the outer one, and the
// extreme int64 bounds must still give exact values. lo..hi inside 0..hi gives 0.5. A zero-length
// inner interval outside the outer gives 0.0, 10..20 against the instant 15..15 also gives 0.0,
// and 10..20 inside 0..15 overlaps 5 of 10, giving 0.5.
TEST(EventReconciliation, ContainedFractionAtTheEndsOfTheTimeRange) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t inner_start, inner_end, outer_start, outer_end;
    double fraction;
  };
  const Case cases[] = {
      {lo, hi, lo, hi, 1.0}, {lo, hi, 0, hi, 0.5},  {-5, 5, lo, hi, 1.0}, {lo, lo + 10, hi - 10, hi, 0.0},
      {hi, lo, lo, hi, 1.0},  // reversed inner interval lies inside
      {0, 0, 1, 2, 0.0},     {10, 20, 15, 15, 0.0}, {10, 20, 0, 15, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(contained_fraction(c.inner_start, c.inner_end, c.outer_start, c.outer_end), c.fraction)
        << c.inner_start << " " << c.inner_end << " in " << c.outer_start << " " << c.outer_end;
  }
}

// Values outside the enumerations fall back to "conflict" and "conflicting_candidate". Scope
// ascend is decided from the source kind: CANN_split counts, while hip_trace and custom do not. An
// invalid or unknown source id is never covered by ascend, but any covers every source, even an id
// the profile lacks.
TEST(EventReconciliation, TextsAndProviderScope) {
  EXPECT_EQ(reconciliation_status_text(Status::reconciled), "reconciled");
  EXPECT_EQ(reconciliation_status_text(Status::ambiguous), "ambiguous");
  EXPECT_EQ(reconciliation_status_text(static_cast<Status>(9)), "conflict");
  EXPECT_EQ(reconciliation_member_role_text(Role::provider_detail), "provider_detail");
  EXPECT_EQ(reconciliation_member_role_text(static_cast<Role>(7)), "conflicting_candidate");

  NativeIr p;
  const SourceRefId cann = p.source_refs.append({
      .source_kind = "CANN_split",
      .source_path = "d",
      .source_table = "TASK",
  });
  const SourceRefId hip = p.source_refs.append({
      .source_kind = "hip_trace",
      .source_path = "d",
      .source_table = "HIPOPS",
  });
  const SourceRefId other = p.source_refs.append({.source_kind = "custom", .source_path = "d", .source_table = "T"});
  const EventReconciliationRule ascend = task_rule("a", 1, "X", 1.0, "ascend");
  const EventReconciliationRule any = task_rule("b", 1, "X", 1.0, "any");
  EXPECT_TRUE(reconciliation_rule_covers_source(p, cann, ascend));
  EXPECT_FALSE(reconciliation_rule_covers_source(p, hip, ascend));
  EXPECT_FALSE(reconciliation_rule_covers_source(p, other, ascend));
  EXPECT_FALSE(reconciliation_rule_covers_source(p, SourceRefId{}, ascend));
  EXPECT_FALSE(reconciliation_rule_covers_source(p, SourceRefId{77}, ascend));
  EXPECT_TRUE(reconciliation_rule_covers_source(p, SourceRefId{77}, any));
  EXPECT_TRUE(reconciliation_rule_covers_source(p, hip, any));
}

}  // namespace
}  // namespace quillmoth
