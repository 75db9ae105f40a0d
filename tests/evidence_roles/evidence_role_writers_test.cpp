/*
 * Tests the policy and decision writers directly against a sidecar that holds only the family's
 * seven bare tables, with no transaction, indexes or views around them. Policies are built by
 * hand; decisions come from build_evidence_role_rows over small ProfileBuilder profiles.
 * query_rows reads the results back as pipe-joined rows, with "NULL" for absent values. The tests
 * cover rule order and defaults, unique ids, issue numbering, duration clamping and the wording of
 * failure messages.
 */
#include "evidence_roles/evidence_role_writers.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "evidence_roles/evidence_role_test_support.hpp"
#include "schema/sidecar_connection.hpp"
#include "schema/schema_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::query_rows;

// A sidecar with the family's seven tables, created from their column lists.
struct EvidenceRoleDb {
  testing::TempDir dir;
  // dir is declared first, so it is built before the connection and destroyed after it; the file
  // is closed before its folder goes.
  OutputConnection connection = open_compatibility_sidecar(dir.file("roles.db"));

  // Creates each table from its column list alone, so the writers are tested without the stage's
  // indexes or views.
  EvidenceRoleDb() {
    for (const TableSchema& schema :
         {table_schema_of(evidence_role_policy_columns()), table_schema_of(evidence_role_rule_columns()),
          table_schema_of(evidence_role_decision_columns()), table_schema_of(evidence_role_placement_columns()),
          table_schema_of(replay_unit_anchor_columns()), table_schema_of(protected_interval_columns()),
          table_schema_of(evidence_role_issue_columns())}) {
      exec_sqlite(connection.handle(), render_create_table(schema), kSidecarExecError);
    }
  }
  sqlite3* db() const { return connection.handle(); }
};

// A policy with no rules, so only the fallback and system rules get written.
SignalPolicy small_policy() {
  SignalPolicy policy;
  policy.manifest_schema = "quillmoth.evidence-role-policy/v1";
  policy.policy_id = "test.policy";
  policy.policy_version = "1";
  policy.provider_scopes = "ascend";
  policy.fallback_identity_role = SignalRole::anchor;
  policy.manifest_sha256 = "abc";
  return policy;
}

TEST(EvidenceRolePolicyRows, PolicyWithoutRulesWritesFallbackAndSystemRules) {
  EvidenceRoleDb out;
  write_evidence_role_policy(out.db(), small_policy());
  EXPECT_EQ(query_rows(out.db(), "SELECT policy_id, fallback_identity_role, length(config_override_contract) "
                              "FROM quillmoth_evidence_role_policy"),
            std::vector<std::string>{"test.policy|anchor|329"});
  // The fallback rule comes first, followed by the seven system rules in a fixed order; with no
  // policy rules every declaration_order here is 0.
  const std::vector<std::string> expected = {
      "fallback.unknown_observation|fallback|0|task|none|fallback|unknown_anchor|identity|apply",
      "system.protected_composite|protected_membership|0|system|membership|typed|protected_boundary|atomic_boundary|apply",
      "system.communication_anchor|provider_relation|0|system|membership|typed|anchor|identity|apply",
      "system.event_reconciliation|provider_relation|0|system|membership|typed|anchor|identity|apply",
      "system.analysis_config_exclusion|analysis_config|0|system|membership|typed|auxiliary|excluded|apply",
      "system.unfiltered_task_anchor|analysis_config|0|system|membership|typed|anchor|identity|apply",
      "system.existing_event_anchor|structural_membership|0|system|membership|typed|anchor|identity|apply",
      "system.unsupported_event_kind|unsupported|0|system|membership|typed|unsupported|not_applicable|apply",
  };
  EXPECT_EQ(query_rows(out.db(), "SELECT rule_id, rule_class, declaration_order, source_domain, match_field, match_kind, "
                              "role, structural_participation, concrete_identity_behavior "
                              "FROM quillmoth_evidence_role_rule ORDER BY rowid"),
            expected);
}

// Policy rules are written in list order, not by declaration_order or id, which puts b.rule before
// a.rule. a.rule shows the defaults of an empty rule (task_type, exact, anchor, apply). The
// fallback's declaration_order becomes 2, the number of policy rules.
TEST(EvidenceRolePolicyRows, PolicyRulesComeFirstInListOrder) {
  EvidenceRoleDb out;
  SignalPolicy policy = small_policy();
  policy.rules.push_back({.rule_id = "b.rule", .priority = 7, .provider_scope = "ascend", .source_domain = "task",
                          .field = SignalField::blob, .match = SignalMatchKind::contains, .pattern = "x",
                          .role = SignalRole::transparent,
                          .concrete_identity_behavior = ConcreteIdentityBehavior::defer_to_identity_rules,
                          .note = "n", .source_line = 12, .declaration_order = 1});
  policy.rules.push_back({.rule_id = "a.rule", .declaration_order = 0});
  write_evidence_role_policy(out.db(), policy);
  EXPECT_EQ(query_rows(out.db(), "SELECT rule_id, priority, declaration_order, match_field, match_kind, role, "
                              "concrete_identity_behavior, source_line FROM quillmoth_evidence_role_rule "
                              "ORDER BY rowid LIMIT 3"),
            (std::vector<std::string>{"b.rule|7|1|blob|contains|transparent|defer_to_identity_rules|12",
                                      "a.rule|0|0|task_type|exact|anchor|apply|0",
                                      "fallback.unknown_observation|0|2|none|fallback|unknown_anchor|apply|0"}));
}

TEST(EvidenceRolePolicyRows, RuleIdsOfTheCatalogueAreUnique) {
  // A policy rule reusing the id of a catalogue rule breaks the unique (policy_id, rule_id) pair.
  for (const char* taken : {"system.protected_composite", "fallback.unknown_observation"}) {
    SCOPED_TRACE(taken);
    EvidenceRoleDb out;
    SignalPolicy policy = small_policy();
    policy.rules.push_back({.rule_id = taken});
    EXPECT_EQ(testing::message_of([&] { write_evidence_role_policy(out.db(), policy); }),
              "evidence-role insert failed: UNIQUE constraint failed: quillmoth_evidence_role_rule.policy_id, "
              "quillmoth_evidence_role_rule.rule_id");
  }
}

// Two issue-bearing decisions around one without: issues are numbered over
// the bundle; absent values are NULL.
TEST(EvidenceRoleDecisionRows, NullsAndIssueNumbersAcrossDecisions) {
  testing::ProfileBuilder b;
  b.event(0, 1, 0, 5);                   // unsupported: one issue
  const TraceEventId anchored = b.profile.tasks.at(b.task(0, 10, 20, "KERNEL_AIVEC")).trace_event_id;
  b.anchor(0, 10, 20, anchored);          // no issue
  b.task(0, 30, 40, "KERNEL_AIVEC");     // orphan: one issue
  // Three decisions in event order: a plain event (0), an anchored task (1) and an unanchored task
  // (2).
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
  EvidenceRoleDb out;
  write_evidence_role_decisions(out.db(), rows);
  // The event decision has no task_id or policy_role; the two tasks get task ids 0 and 1.
  EXPECT_EQ(query_rows(out.db(), "SELECT decision_id, task_id, policy_role, source_domain FROM "
                              "quillmoth_evidence_role_decision ORDER BY rowid"),
            (std::vector<std::string>{"role-decision-0|NULL|NULL|event", "role-decision-1|0|anchor|task",
                                      "role-decision-2|1|anchor|task"}));
  // The anchored task has two placements, ordered 0 and 1; each of the others has one.
  EXPECT_EQ(query_rows(out.db(), "SELECT decision_id, placement_order, placement_kind, owner_id FROM "
                              "quillmoth_evidence_role_placement ORDER BY rowid"),
            (std::vector<std::string>{"role-decision-0|0|normalized_event|NULL", "role-decision-1|0|normalized_event|NULL",
                                      "role-decision-1|1|anchor|NULL", "role-decision-2|0|normalized_event|NULL"}));
  // Issue numbers run over the whole bundle, so the second issue is role-issue-1 even though it
  // belongs to role-decision-2.
  EXPECT_EQ(query_rows(out.db(), "SELECT * FROM quillmoth_evidence_role_issue ORDER BY rowid"),
            (std::vector<std::string>{
                "role-issue-0|role-decision-0|event_not_projection_candidate|unsupported|event-0",
                "role-issue-1|role-decision-2|identity_event_without_anchor|orphan|event-2"}));
}

// A decision's duration is its span's exact length: 0 for a reversed span,
// INT64_MAX for one longer than that.
TEST(EvidenceRoleDecisionRows, DurationsAreExactAndNeverNegative) {
  // The spans are 0 to 5, a reversed 20 to 10, and a span of 1.8e19 ns. The expected durations are
  // 5, 0 for the reversed span, and INT64_MAX for the span too long for int64.
  testing::ProfileBuilder b;
  b.event(0, 1, 0, 5);
  b.event(0, 1, 20, 10);
  b.event(0, 1, -9'000'000'000'000'000'000, 9'000'000'000'000'000'000);
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
  EvidenceRoleDb out;
  write_evidence_role_decisions(out.db(), rows);
  EXPECT_EQ(query_rows(out.db(), "SELECT duration_ns FROM quillmoth_evidence_role_decision ORDER BY rowid"),
            (std::vector<std::string>{"5", "0", "9223372036854775807"}));
}

TEST(EvidenceRoleDecisionRows, NoDecisionsWriteNothing) {
  EvidenceRoleDb out;
  // Empty rows must neither fail nor write anything.
  write_evidence_role_decisions(out.db(), EvidenceRoleRows{});
  EXPECT_EQ(query_rows(out.db(), "SELECT (SELECT count(*) FROM quillmoth_evidence_role_decision) + "
                              "(SELECT count(*) FROM quillmoth_evidence_role_placement) + "
                              "(SELECT count(*) FROM quillmoth_evidence_role_issue)"),
            std::vector<std::string>{"0"});
}

TEST(EvidenceRoleDecisionRows, FailuresReadWithTheFamilysWords) {
  EvidenceRoleDb out;
  testing::ProfileBuilder b;
  b.event(0, 1, 0, 5);
  const EvidenceRoleRows rows = build_evidence_role_rows(b.profile, testing::run_evidence_config(), 0, false, nullptr);
  write_evidence_role_decisions(out.db(), rows);
  // Writing the same rows twice fails on the decision-id constraint, with the message prefixed by
  // the family's insert wording.
  EXPECT_EQ(testing::message_of([&] { write_evidence_role_decisions(out.db(), rows); }),
            "evidence-role insert failed: UNIQUE constraint failed: quillmoth_evidence_role_decision.decision_id");
  // Once the issue table is gone, the failure comes while preparing the statement and names the
  // missing table.
  exec_sqlite(out.db(), "DROP TABLE quillmoth_evidence_role_issue", kSidecarExecError);
  EXPECT_EQ(testing::message_of([&] { write_evidence_role_decisions(out.db(), rows); }),
            "failed to prepare evidence-role SQL: no such table: quillmoth_evidence_role_issue");
}

}  // namespace
}  // namespace quillmoth
