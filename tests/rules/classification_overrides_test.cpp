/*
 * Tests that turn RULE_ID.FIELD=VALUE texts into classification overrides, apply them to a signal
 * policy and join two policies. rule() and policy_of() build small policies whose rule line
 * numbers and digests are predictable, so the expected error texts and hashes can be written out.
 * override_error parses every text before it applies anything and returns the message of any
 * std::exception, with an empty string meaning the overrides were accepted.
 */
#include "rules/classification_overrides.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"

namespace quillmoth {
namespace {

SignalRule rule(const std::string& id, std::int32_t priority, std::uint64_t order) {
  SignalRule r;
  r.rule_id = id;
  r.priority = priority;
  r.provider_scope = "any";
  r.source_domain = "task";
  r.pattern = "pattern-" + id;
  r.required_fields = "task_type";
  r.source_line = 10 + order;
  r.declaration_order = order;
  return r;
}

// The manifest digest is the hash of the id, and the effective digest equals it, as for a policy
// with no overrides.
SignalPolicy policy_of(const std::string& id, const std::string& version, std::vector<SignalRule> rules,
                       const std::string& format = "flat_tsv") {
  SignalPolicyMetadata metadata;
  metadata.manifest_schema = kSignalPolicyManifestSchema;
  metadata.policy_id = id;
  metadata.policy_version = version;
  metadata.provider_scopes = "any";
  metadata.manifest_sha256 = sha256_hex(id);
  metadata.effective_config_sha256 = metadata.manifest_sha256;
  metadata.input_format = format;
  metadata.input_sources = "/rules/" + id;
  return build_signal_policy(std::move(metadata), std::move(rules));
}

// r1 (priority 20) and the dotted "attn.flash" (10), both anchors.
SignalPolicy base_policy() { return policy_of("a", "1", {rule("r1", 20, 0), rule("attn.flash", 10, 1)}); }

// All texts are parsed before apply runs, so a parse error is reported ahead of any error from
// applying.
std::string override_error(const std::vector<std::string>& texts) {
  try {
    std::vector<ClassificationOverride> overrides;
    for (const std::string& text : texts) overrides.push_back(parse_classification_override(text));
    apply_classification_overrides(base_policy(), overrides);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The value starts after the first '=', and the rule id ends at the last dot before that '=';
// "a.b=c=d" has its first '=' at index 3 and its last dot before it at index 1, giving a, b and
// c=d. Blanks are kept as given.
TEST(ClassificationOverrides, TextsSplitAtTheLastDotBeforeTheFirstEquals) {
  struct Case {
    const char* text;
    const char* rule_id;
    const char* field;
    const char* value;
  };
  const Case accepted[] = {{"a.b.c=d", "a.b", "c", "d"},
                           {"a.b=c=d", "a", "b", "c=d"},
                           {"r.note=a=b.c", "r", "note", "a=b.c"},
                           {" r1.role= anchor", " r1", "role", " anchor"}};
  for (const Case& c : accepted) {
    const ClassificationOverride parsed = parse_classification_override(c.text);
    EXPECT_EQ(parsed.rule_id, c.rule_id) << c.text;
    EXPECT_EQ(parsed.field, c.field) << c.text;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
  // These are rejected because they have no dot before '=', an empty rule id, an empty field, an
  // empty value, no '=' at all, or no text.
  for (const char* text : {"a=b.c", ".role=x", "a.=x", "a.role=", "role", "=a.b", ""}) {
    try {
      parse_classification_override(text);
      ADD_FAILURE() << text << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), std::string("classification override must be RULE_ID.FIELD=VALUE: ") + text);
    }
  }
}

TEST(ClassificationOverrides, FaultsOfOverrides) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string message;
  };
  const Case cases[] = {
      {"unknown rule", {" r1.role=anchor"}, "classification override references unknown rule_id:  r1"},
      {"unknown rule before unknown field", {"x.colour=red"}, "classification override references unknown rule_id: x"},
      {"rule_id is not overridable", {"r1.rule_id=r2"}, "unsupported signal classification override field: rule_id"},
      {"duplicate", {"r1.note=a", "r1.note=a"}, "duplicate classification override: r1.note"},
      {"value word with a blank", {"r1.role= anchor"}, "unknown signal rule role at line 0:  anchor"},
      {"priority with a trailing blank", {"r1.priority=5 "}, "invalid signal rule priority at line 0"},
      {"priority with a leading blank", {"r1.priority= 5"}, ""},
      {"role alone breaks the participation",
       {"r1.role=transparent"},
       "signal role and structural_participation disagree at line 10"},
      {"role with participation", {"r1.role=transparent", "r1.structural_participation=excluded"}, ""},
      {"pattern now equals another rule's key",
       {"attn.flash.pattern=PATTERN R1", "attn.flash.priority=20"},
       "conflicting signal rules with equal precedence at line 11"},
      {"dotted rule id", {"attn.flash.role=auxiliary", "attn.flash.structural_participation=excluded"}, ""},
  };
  // The case name goes after each failure so a message mismatch shows which case it came from.
  for (const Case& c : cases) EXPECT_EQ(override_error(c.texts), c.message) << c.name;
}

TEST(ClassificationOverrides, OverridesAreRecordedInOneOrder) {
  const SignalPolicy base = base_policy();
  EXPECT_EQ(apply_classification_overrides(base, {}).policy_id, "a");
  // With no overrides the id and the record are unchanged.
  EXPECT_EQ(apply_classification_overrides(base, {}).config_overrides, "");

  const std::vector<ClassificationOverride> forward = {parse_classification_override("r1.note=x;y"),
                                                       parse_classification_override("attn.flash.priority=30")};
  // backward holds the same overrides in reverse order, to show that the recorded result does not
  // depend on the order given.
  const std::vector<ClassificationOverride> backward = {forward[1], forward[0]};
  const SignalPolicy a = apply_classification_overrides(base, forward);
  const SignalPolicy b = apply_classification_overrides(base, backward);

  // The record lists attn.flash before r1 in both runs, joined by ';', and the digest hashes the
  // manifest digest, a newline and the record; the first 16 hex digits go into the id and the
  // version.
  const std::string record = "attn.flash.priority=30;r1.note=x;y";
  const std::string digest = sha256_hex(base.manifest_sha256 + "\n" + record);
  for (const SignalPolicy* p : {&a, &b}) {
    EXPECT_EQ(p->config_overrides, record);
    EXPECT_EQ(p->effective_config_sha256, digest);
    EXPECT_EQ(p->policy_id, "a+config-override:" + digest.substr(0, 16));
    EXPECT_EQ(p->policy_version, "1+config:" + digest.substr(0, 16));
    EXPECT_EQ(p->manifest_sha256, base.manifest_sha256);
    // The raised priority moves the rule first; it keeps its order number.
    ASSERT_EQ(p->rules.size(), 2u);
    EXPECT_EQ(p->rules[0].rule_id, "attn.flash");
    EXPECT_EQ(p->rules[0].declaration_order, 1u);
    EXPECT_EQ(p->rules[1].note, "x;y");
  }
}

// Identities are joined with '+', scopes with ',' and sources with ';', and the digest hashes both
// manifest digests. Extension rules have their declaration order shifted by the base's 2 rules, so
// b1 goes from 0 to 2 and b2 from 1 to 3; rules sort by priority and then by that order, giving
// r1, b1, attn.flash, b2.
TEST(ClassificationOverrides, ExtensionJoinsRulesAndIdentities) {
  const SignalPolicy base = base_policy();
  SignalRule tie = rule("b1", 20, 0);
  const SignalPolicy extension = policy_of("b", "2", {tie, rule("b2", 5, 1)}, "yaml");
  const SignalPolicy joined = extend_signal_policy(base, extension);

  EXPECT_EQ(joined.policy_id, "a+b");
  EXPECT_EQ(joined.policy_version, "1+2");
  EXPECT_EQ(joined.provider_scopes, "any,any");
  EXPECT_EQ(joined.input_format, "composite");
  EXPECT_EQ(joined.input_sources, "/rules/a;/rules/b");
  EXPECT_EQ(joined.manifest_sha256, sha256_hex(base.manifest_sha256 + "\n" + extension.manifest_sha256));
  EXPECT_EQ(joined.effective_config_sha256, joined.manifest_sha256);
  std::vector<std::string> order;
  for (const SignalRule& r : joined.rules) order.push_back(r.rule_id + "@" + std::to_string(r.declaration_order));
  EXPECT_EQ(order, (std::vector<std::string>{"r1@0", "b1@2", "attn.flash@1", "b2@3"}));
  // The input format becomes composite only when the two formats differ; two flat_tsv policies
  // stay flat_tsv.
  EXPECT_EQ(extend_signal_policy(base, policy_of("c", "3", {rule("c1", 1, 0)})).input_format, "flat_tsv");

  try {
    extend_signal_policy(base, base);
    ADD_FAILURE() << "a ruleset extended by itself";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "duplicate signal rule id at line 10: r1");
  }
}

}  // namespace
}  // namespace quillmoth
