/*
 * Checks build_anchor_symbol_normalizations, which makes three tables from a profile. The first
 * holds the normalization policy. The second holds that policy's rules followed by four built-in
 * fallback rules. The third has one row per anchor, with its observed symbol, the structural
 * symbol chosen, the deciding rule and the outcome with a reason code. With no stored policy, the
 * policy and rules come from the manifest file named by the QUILLMOTH_SYMBOL_RULES environment
 * variable. An anchor whose source reference or trace event points outside its table is refused,
 * and the source is checked first.
 */
#include "anchors/symbol_normalization_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "anchor_test_support.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::ProfileBuilder;

// The built-in rule ids in the order they follow the policy rules; tests compare them against the
// tail of the rule table.
const std::vector<std::string> kBuiltInRuleIds = {"analysis.replay-composition-slot", "fallback.identity-preserve",
                                                  "fallback.missing-observed-symbol", "fallback.rule-conflict"};

std::vector<std::string> rule_ids(const SymbolNormalizationRows& rows) {
  std::vector<std::string> ids;
  for (const SymbolNormalizationRuleRow& rule : rows.rules) ids.push_back(rule.rule_id);
  return ids;
}

// Builds a two-rule policy: an all-reduce alias rule, and a copy of it renamed to a built-in id on
// the next manifest line. Together they show that no rule is merged or dropped because of its id.
SymbolNormalizationPolicy small_policy() {
  SymbolNormalizationPolicy policy;
  policy.policy_id = "test.symbols";
  policy.policy_version = "3";
  policy.policy_kind = "explicit_aliases_with_identity_fallback";
  policy.source_manifest = "/rules/symbols.tsv";
  policy.manifest_sha256 = "abc123";
  SymbolNormalizationPolicyRule allreduce;
  allreduce.priority = 100;
  allreduce.rule_id = "ascend.comm.allreduce";
  allreduce.provider_scope = "ascend";
  allreduce.source_domain = "communication";
  allreduce.field = "any_identity";
  allreduce.match = "contains_ci";
  allreduce.pattern = "hcom_allreduce_";
  allreduce.structural_symbol = "hcom_allReduce";
  allreduce.required_fields = "any_identity";
  allreduce.note = "all-reduce of any size";
  allreduce.rule_origin = "/rules/symbols.tsv";
  allreduce.rule_origin_sha256 = "abc123";
  allreduce.source_line = 4;
  SymbolNormalizationPolicyRule same_id = allreduce;  // a manifest rule named like a built-in one
  same_id.rule_id = "fallback.identity-preserve";
  same_id.source_line = 5;
  policy.rules = {allreduce, same_id};
  return policy;
}

TEST(AnchorSymbolNormalizations, PolicyRulesThenBuiltInRulesAndOneRowPerAnchor) {
  // The profile's source reference carries this path and table, and the anchor rows copy them into
  // source_path and source_table.
  ProfileBuilder b("ascend_sqlite_hot_path", "/data/rank0.db", "TASK");
  b.profile.symbol_normalization_policy = small_policy();
  b.event(0, 1, 0, 5);
  // The builder's first event takes id 0, so this one is event 1. Its source_row_id of -1 shows
  // how the row key is printed.
  const TraceEventId event = b.profile.trace_events.append({
      .source_ref_id = b.source,
      .source_row_id = -1,
      .device_id = 2u,
      .stream_id = 1u,
      .start_ns = 10,
      .end_ns = 20,
  });
  AnchorRow with_event;
  with_event.source_ref_id = b.source;
  with_event.trace_event_id = event;
  with_event.device_id = 2;
  with_event.observed_symbol = b.name("hcom_allReduce__1_0_1");
  with_event.observed_symbol_source = ObservedSymbolSource::communication_op_name;
  with_event.symbol = b.name("hcom_allReduce");
  with_event.symbol_rule_id = b.profile.anchors.intern_rule_text("ascend.comm.allreduce");
  // Candidate ids are stored as one interned text joined by a bar and are copied out unchanged.
  with_event.symbol_candidate_rule_ids = b.profile.anchors.intern_rule_text("ascend.comm.allreduce|other");
  with_event.symbol_outcome = SymbolNormalizationOutcome::canonicalized;
  b.profile.anchors.append(with_event);
  AnchorRow member;  // an exact replay member: no trace event, an odd decision
  member.source_ref_id = b.source;
  member.observed_symbol_source = ObservedSymbolSource::unknown;
  // Code 7 is expected below to read as unsupported, with reason missing_observed_symbol.
  member.symbol_outcome = static_cast<SymbolNormalizationOutcome>(7);
  b.profile.anchors.append(member);

  const SymbolNormalizationRows rows = build_anchor_symbol_normalizations(b.profile, 4);
  ASSERT_EQ(rows.policies.size(), 1u);
  const SymbolNormalizationPolicyRow& policy = rows.policies[0];
  EXPECT_EQ(policy.policy_id, "test.symbols");
  EXPECT_EQ(policy.policy_version, "3");
  EXPECT_EQ(policy.policy_kind, "explicit_aliases_with_identity_fallback");
  EXPECT_EQ(policy.source_manifest, "/rules/symbols.tsv");
  EXPECT_EQ(policy.manifest_sha256, "abc123");
  // The description is fixed text and is not read from the policy.
  EXPECT_EQ(policy.description,
            "Versioned structural comparison symbols; concrete provider identity and source provenance remain "
            "available.");

  // Two policy rules, then the four built-ins, six in all; the manifest rule with a built-in's
  // name stays beside that built-in.
  std::vector<std::string> expected_ids = {"ascend.comm.allreduce", "fallback.identity-preserve"};
  expected_ids.insert(expected_ids.end(), kBuiltInRuleIds.begin(), kBuiltInRuleIds.end());
  EXPECT_EQ(rule_ids(rows), expected_ids) << "built-in rules follow the policy's, even a same-named one";
  const SymbolNormalizationRuleRow& rule = rows.rules[0];
  EXPECT_EQ(rule.policy_id, "test.symbols");
  EXPECT_EQ(rule.policy_version, "3");
  // Policy fields are renamed on output: priority becomes precedence, match becomes match_mode,
  // pattern becomes match_expression and note becomes description.
  EXPECT_EQ(rule.precedence, 100);
  EXPECT_EQ(rule.provider_scope, "ascend");
  EXPECT_EQ(rule.source_domain, "communication");
  EXPECT_EQ(rule.match_mode, "contains_ci");
  EXPECT_EQ(rule.match_expression, "hcom_allreduce_");
  EXPECT_EQ(rule.structural_symbol, "hcom_allReduce");
  EXPECT_EQ(rule.required_fields, "any_identity");
  EXPECT_EQ(rule.rule_origin, "/rules/symbols.tsv");
  EXPECT_EQ(rule.rule_origin_sha256, "abc123");
  EXPECT_EQ(rule.source_line, 4);
  EXPECT_EQ(rule.description, "all-reduce of any size");

  // Index 4 is the third built-in, fallback.missing-observed-symbol. Built-ins take the policy's
  // id but none of its manifest origin, hash or line.
  const SymbolNormalizationRuleRow& missing = rows.rules[4];
  EXPECT_EQ(missing.policy_id, "test.symbols");
  EXPECT_EQ(missing.precedence, -1010);
  EXPECT_EQ(missing.provider_scope, "provider-neutral");
  EXPECT_EQ(missing.source_domain, "selected observed symbol");
  EXPECT_EQ(missing.match_mode, "typed_unsupported");
  EXPECT_EQ(missing.match_expression, "no observed symbol available");
  EXPECT_EQ(missing.structural_symbol, "");
  EXPECT_EQ(missing.required_fields, "none");
  EXPECT_EQ(missing.rule_origin, "analysis");
  EXPECT_EQ(missing.rule_origin_sha256, "");
  EXPECT_EQ(missing.source_line, 0);
  EXPECT_EQ(missing.description, "Record unsupported structural identity without silent guessing.");
  // Built-in precedences in table order, each below the policy rule's 100.
  const std::int32_t precedences[] = {-100, -1000, -1010, -1020};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows.rules[2 + i].precedence, precedences[i]);

  ASSERT_EQ(rows.anchors.size(), 2u);
  const AnchorSymbolNormalizationRow first = rows.anchors[0];
  EXPECT_EQ(first.anchor_id, "anchor-0");
  EXPECT_EQ(first.db_idx, 4u);
  EXPECT_EQ(first.device_id, 2u);
  EXPECT_EQ(first.anchor_idx, 1u);
  EXPECT_EQ(first.event_id, "event-1");
  EXPECT_EQ(first.source_path, "/data/rank0.db");
  EXPECT_EQ(first.source_table, "TASK");
  // -1 read as an unsigned 64-bit number is 2^64 - 1, which is the key printed.
  EXPECT_EQ(first.source_key, "18446744073709551615") << "the source row id as an unsigned number";
  EXPECT_EQ(first.observed_symbol, "hcom_allReduce__1_0_1");
  // The enum value is written out as a dotted source name.
  EXPECT_EQ(first.observed_symbol_source, "communication.op_name");
  EXPECT_EQ(first.structural_symbol, "hcom_allReduce");
  EXPECT_EQ(first.policy_id, "test.symbols");
  EXPECT_EQ(first.policy_version, "3");
  EXPECT_EQ(first.rule_id, "ascend.comm.allreduce");
  EXPECT_EQ(first.outcome, "canonicalized");
  EXPECT_EQ(first.candidate_rule_ids, "ascend.comm.allreduce|other");
  EXPECT_EQ(first.reason_code, "explicit_rule_match");

  const AnchorSymbolNormalizationRow second = rows.anchors[1];
  // Anchor indexes count from 1 in table order, and an anchor with no trace event gets an empty
  // event id.
  EXPECT_EQ(second.anchor_idx, 2u);
  EXPECT_EQ(second.event_id, "");
  EXPECT_EQ(second.source_key, "0") << "the source reference's row key";
  EXPECT_EQ(second.observed_symbol, "");
  EXPECT_EQ(second.observed_symbol_source, "unknown");
  EXPECT_EQ(second.structural_symbol, "");
  EXPECT_EQ(second.rule_id, "");
  EXPECT_EQ(second.outcome, "unsupported");
  EXPECT_EQ(second.reason_code, "missing_observed_symbol");

  // The rows are made from the profile: a later change of the stored policy
  // does not reach rows already built.
  b.profile.symbol_normalization_policy.policy_id = "changed";
  EXPECT_EQ(rows.anchors[0].policy_id, "test.symbols");
}

TEST(AnchorSymbolNormalizations, WithoutAStoredPolicyTheDefaultManifestIsDescribed) {
  // Points the variable at the shipped default rules, so the manifest loaded here and the one the
  // builder loads are the same file.
  const std::string shipped = testing::shipped_rule_file("default_structural_symbol_rules.yaml");
  const testing::ScopedEnvironmentVariable symbols("QUILLMOTH_SYMBOL_RULES", shipped.c_str());
  const StructuralSymbolManifest manifest = load_structural_symbol_manifest(shipped);
  // An empty NativeIr holds no stored policy, so the builder turns to the manifest.
  const NativeIr empty;
  const SymbolNormalizationRows rows = build_anchor_symbol_normalizations(empty, 0);
  ASSERT_EQ(rows.policies.size(), 1u);
  EXPECT_EQ(rows.policies[0].policy_id, manifest.policy_id);
  EXPECT_EQ(rows.policies[0].manifest_sha256, manifest.manifest_sha256);
  ASSERT_EQ(rows.rules.size(), manifest.rules.size() + 4);
  EXPECT_EQ(rows.rules.front().rule_id, manifest.rules.front().rule_id);
  const std::vector<std::string> ids = rule_ids(rows);
  // The built-ins still come last, after every manifest rule.
  EXPECT_EQ(std::vector<std::string>(ids.end() - 4, ids.end()), kBuiltInRuleIds);
  EXPECT_TRUE(rows.anchors.empty());

  // A second variable set later in the same scope names a missing file. Because the builder reads
  // the manifest on each call, this call throws.
  const testing::ScopedEnvironmentVariable missing("QUILLMOTH_SYMBOL_RULES", "/no/such/rules.yaml");
  EXPECT_EQ(message_of([&] { build_anchor_symbol_normalizations(empty, 0); }),
            "cannot open configuration: /no/such/rules.yaml");
}

TEST(AnchorSymbolNormalizations, BrokenLineageIsRefusedSourceFirst) {
  struct Case {
    const char* what;
    SourceRefId source;
    TraceEventId event;
    const char* message;
  };
  // b.event adds the only event, id 0, so event 9 dangles. The second case breaks both references
  // and still gets the source message, which shows the source is checked first.
  const Case cases[] = {
      {"no source reference, valid event", SourceRefId{}, TraceEventId{0},
       "AnchorRow source_ref_id is out of range for symbol lineage"},
      {"a source reference past the table, dangling event", SourceRefId{3}, TraceEventId{9},
       "AnchorRow source_ref_id is out of range for symbol lineage"},
      {"a dangling event", SourceRefId{0}, TraceEventId{9}, "AnchorRow trace_event_id is out of range for symbol lineage"},
  };
  for (const Case& c : cases) {
    ProfileBuilder b;
    b.profile.symbol_normalization_policy = small_policy();
    b.event(0, 1, 0, 10);
    AnchorRow row;
    row.source_ref_id = c.source;
    row.trace_event_id = c.event;
    b.profile.anchors.append(row);
    EXPECT_EQ(message_of([&] { build_anchor_symbol_normalizations(b.profile, 0); }), c.message) << c.what;
  }
}

}  // namespace
}  // namespace quillmoth
