/*
 * Tests the two ways RuleOptions become rule policies. load_rules_config_option reads the one
 * analysis rules file named by rules_config_path into analysis_rules and refuses to mix with the
 * per-policy legacy options. assemble_rule_policy_set builds the signal, symbol and reconciliation
 * policies of a RulePolicySet, either from that loaded model or, on the legacy road, from separate
 * policy files, environment variables and default files. describe_set renders a set as its three
 * policy ids and five switches. LegacyRuleFiles writes one standalone policy file per role with
 * distinct policy ids, so that precedence, overrides, missing files and re-reading can be compared
 * as text. Environment variables are set or cleared through scoped objects, so each case sees only
 * the variables it names.
 */
#include "rules_config/rule_policy_set.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules_config/rule_options.hpp"
#include "rules_config/rule_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using namespace testing::rule_yaml;
using testing::message_of;
using testing::ScopedEnvironmentVariable;
using testing::TempDir;

// The schema line that heads every analysis rules file written in these tests.
const std::string kRulesSchema = "schema: quillmoth-analysis-rules-v1\n";

TEST(LoadRulesConfigOption, RefusesEveryLegacyRuleOptionBeforeTheFileIsRead) {
  struct Case {
    const char* what;
    std::function<void(RuleOptions&)> give;
  };
  const Case cases[] = {
      {"--match-rules", [](RuleOptions& o) { o.match_rules.source_path = "m.yaml"; }},
      {"--classification-rules", [](RuleOptions& o) { o.classification_rules_path = "c.yaml"; }},
      {"--extend-classification-rules", [](RuleOptions& o) { o.extend_classification_rules_path = "c.yaml"; }},
      {"one --classification-rule-override", [](RuleOptions& o) { o.classification_rule_overrides = {"r.role=x"}; }},
      {"--symbol-rules", [](RuleOptions& o) { o.symbol_rules_path = "s.yaml"; }},
      {"--extend-symbol-rules", [](RuleOptions& o) { o.extend_symbol_rules_path = "s.yaml"; }},
      {"--event-reconciliation-rules", [](RuleOptions& o) { o.event_reconciliation_rules_path = "e.yaml"; }},
      {"--extend-event-reconciliation-rules",
       [](RuleOptions& o) { o.extend_event_reconciliation_rules_path = "e.yaml"; }},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    RuleOptions options;
    // The path names a file that does not exist, so any attempt to read it would fail with an open
    // error. Getting the mixing message instead shows that the refusal comes before the file is
    // touched.
    options.rules_config_path = dir.file("does-not-exist.yaml");
    // Each case sets exactly one legacy option, so each legacy option is refused on its own.
    c.give(options);
    EXPECT_EQ(message_of([&] { load_rules_config_option(options, "quillmoth"); }),
              "--rules-config cannot be mixed with legacy rule flags")
        << c.what;
    // After a refusal, analysis_rules stays empty.
    EXPECT_FALSE(options.analysis_rules) << c.what;
  }
}

TEST(LoadRulesConfigOption, WithoutAPathNothingChanges) {
  RuleOptions options;
  options.match_rules.source_path = "m.yaml";
  options.match_rules.partition_by = "scheduler_step";
  options.classification_rule_overrides = {"r.role=auxiliary"};
  // With no rules_config_path the call changes nothing. The legacy match rules keep their path and
  // partition, and analysis_rules stays empty.
  load_rules_config_option(options, "quillmoth");
  EXPECT_FALSE(options.analysis_rules);
  EXPECT_EQ(options.match_rules.source_path, "m.yaml");
  EXPECT_EQ(options.match_rules.partition_by, "scheduler_step");
}

TEST(LoadRulesConfigOption, TheModelsMacroMatchingBecomesTheRunsMatchRules) {
  // Clears the three rule-file environment variables for this test, so that no variable points the
  // load at another file.
  const testing::DefaultRuleFilesOnly defaults;
  const TempDir dir;
  RuleOptions with_section;
  const std::string text = kRulesSchema + "macro_matching:\n  ordered_markers: [{id: fwd, before: A, after: B}]\n";
  with_section.rules_config_path = testing::write_file(dir.path() / "with.yaml", text);
  load_rules_config_option(with_section, "quillmoth");
  ASSERT_TRUE(with_section.analysis_rules);
  // A macro_matching section makes the run's match rules come from the config file, with its path
  // and its whole text.
  EXPECT_EQ(with_section.match_rules.source_path, with_section.rules_config_path);
  EXPECT_EQ(with_section.match_rules.yaml_text, text);
  ASSERT_EQ(with_section.match_rules.ordered_markers.size(), 1u);
  EXPECT_EQ(with_section.match_rules.ordered_markers[0].after, "B");

  RuleOptions without_section;
  without_section.rules_config_path = testing::write_file(dir.path() / "without.yaml", kRulesSchema);
  load_rules_config_option(without_section, "quillmoth");
  ASSERT_TRUE(without_section.analysis_rules);
  // Without the section, match_rules keeps its default state: empty path, empty text and no
  // markers.
  EXPECT_EQ(without_section.match_rules.source_path, "");
  EXPECT_EQ(without_section.match_rules.yaml_text, "");
  EXPECT_TRUE(without_section.match_rules.ordered_markers.empty());

  RuleOptions faulty;
  faulty.rules_config_path = testing::write_file(dir.path() / "faulty.yaml", "schema: other\n");
  // A wrong schema throws, and analysis_rules is left empty.
  EXPECT_EQ(message_of([&] { load_rules_config_option(faulty, "quillmoth"); }), "unsupported analysis rules schema");
  EXPECT_FALSE(faulty.analysis_rules);
}

// The rule set's identity in one line: the three policy ids, then the
// switches as 0/1 digits.
std::string describe_set(const RulePolicySet& set) {
  // std::to_string on each bool gives "0" or "1". The five digits follow this order: fold, exclude
  // tasks, exclude events, classify, pair. For example, "00001" means only pair_host_launches is
  // set.
  return set.signal_policy.policy_id + " | " + set.symbol_manifest.policy_id + " | " +
         set.reconciliation_policy.policy_id + " | " + std::to_string(set.fold_communication_tasks) +
         std::to_string(set.exclude_replay_covered_tasks) + std::to_string(set.exclude_replay_covered_events) +
         std::to_string(set.classify_tasks) + std::to_string(set.pair_host_launches);
}

TEST(AssembleRulePolicySet, TheModelsPoliciesWithoutAnyLookup) {
  const TempDir dir;
  RuleOptions options;
  {
    // This guard's scope ends before the variables below are set. The config is loaded with the
    // variables cleared, and assembly then runs with them naming missing files.
    const testing::DefaultRuleFilesOnly defaults;
    options.rules_config_path = testing::write_file(
        dir.path() / "r.yaml", kRulesSchema + classification_section("replace", classification_rule("test.aux", "TEST_ONLY")));
    load_rules_config_option(options, "quillmoth");
  }
  // Rule files named by the environment are not read on this road.
  const ScopedEnvironmentVariable cls("QUILLMOTH_CLASSIFICATION_RULES", dir.file("missing.yaml").c_str());
  const ScopedEnvironmentVariable sym("QUILLMOTH_SYMBOL_RULES", dir.file("missing.yaml").c_str());
  const ScopedEnvironmentVariable rec("QUILLMOTH_EVENT_RECONCILIATION_RULES", dir.file("missing.yaml").c_str());
  RulePolicySet set;
  // These fields are set before assembly. The "00001" tail and the unchanged list below show that
  // assembly leaves them as they were.
  set.pair_host_launches = true;
  set.excluded_task_types = {"EVENT_RECORD"};
  assemble_rule_policy_set(options, "quillmoth", set);
  // "test-cls" comes from the replace-mode classification section. The symbol and reconciliation
  // ids are those of the defaults, because the file has no sections for them.
  EXPECT_EQ(describe_set(set), "test-cls | quillmoth.default-structural-symbols | quillmoth.default-event-reconciliation | 00001");
  EXPECT_EQ(set.excluded_task_types, std::vector<std::string>{"EVENT_RECORD"});
  // The digest and the symbol rules are taken from the loaded model, not recomputed from another
  // file.
  EXPECT_EQ(set.signal_policy.manifest_sha256, options.analysis_rules->classification->manifest_sha256);
  EXPECT_EQ(set.symbol_manifest.rules.size(), options.analysis_rules->symbol_normalization->rules.size());
}

// Rule files of the legacy road, each a policy file of its own.
class LegacyRuleFiles : public ::testing::Test {
 protected:
  // Writes the section as a standalone policy file under dir_ and returns its path.
  std::string file(const std::string& name, const std::string& section) const {
    return testing::write_file(dir_.path() / name, policy_file(section));
  }
  // Uses the same rule as load_outcome. describe_set always contains " | ", so an empty result
  // means the assembly threw.
  std::string outcome(const RuleOptions& options) const {
    RulePolicySet set;
    std::string result;
    const std::string failure = message_of([&] {
      assemble_rule_policy_set(options, "quillmoth", set);
      result = describe_set(set);
    });
    return result.empty() ? failure : result;
  }

  // Members are initialised in declaration order. The variables are cleared and dir_ exists before
  // the file members below call file().
  const testing::DefaultRuleFilesOnly defaults_;
  const TempDir dir_;
  // Each file carries its own policy id, so the outcome text shows which file won.
  const std::string option_cls_ = file("option-cls.yaml", classification_section("", classification_rule("opt.aux", "OPT"), "option-cls"));
  const std::string env_cls_ = file("env-cls.yaml", classification_section("", classification_rule("env.aux", "ENV"), "env-cls"));
  const std::string ext_cls_ = file("ext-cls.yaml", classification_section("", classification_rule("ext.aux", "EXT"), "ext-cls"));
  const std::string sym_ = file("sym.yaml", symbol_section("", symbol_rule("opt.sym", "FooOp"), "option-sym"));
  const std::string ext_sym_ = file("ext-sym.yaml", symbol_section("", symbol_rule("ext.sym", "BarOp"), "ext-sym"));
  // The schema argument is spelled out only so that the policy id can be given as the fourth
  // argument.
  const std::string rec_ = file("rec.yaml", reconciliation_section("", reconciliation_rule("opt.rec", "KERNEL_AIVEC"),
                                                                   "quillmoth.event-reconciliation-policy/v2", "option-rec"));
  const std::string ext_rec_ = file("ext-rec.yaml", reconciliation_section("", reconciliation_rule("ext.rec", "KERNEL_AIVEC"),
                                                                           "quillmoth.event-reconciliation-policy/v2", "ext-rec"));
};

TEST_F(LegacyRuleFiles, OptionsEnvironmentAndDefaultsInTheirPrecedence) {
  struct Case {
    const char* what;
    std::function<void(RuleOptions&)> give;
    bool environment;  // QUILLMOTH_CLASSIFICATION_RULES names env-cls.yaml
    std::string outcome;
  };
  // The shared tail: the default symbol and reconciliation ids with all five switches off.
  const std::string defaults = "quillmoth.default-structural-symbols | quillmoth.default-event-reconciliation | 00000";
  // An extension appends "+id" to the base's id, and a reconciliation extension appends
  // "+overlay:id". For example, env-cls extended by ext-cls gives "env-cls+ext-cls".
  const Case cases[] = {
      {"nothing given: the default files", [](RuleOptions&) {}, false,
       "quillmoth.default-signal-classification | " + defaults},
      {"the environment variable names the base", [](RuleOptions&) {}, true, "env-cls | " + defaults},
      {"the option beats the environment variable",
       [&](RuleOptions& o) { o.classification_rules_path = option_cls_; }, true, "option-cls | " + defaults},
      {"an extension over the default", [&](RuleOptions& o) { o.extend_classification_rules_path = ext_cls_; }, false,
       "quillmoth.default-signal-classification+ext-cls | " + defaults},
      {"an extension over the environment's base",
       [&](RuleOptions& o) { o.extend_classification_rules_path = ext_cls_; }, true, "env-cls+ext-cls | " + defaults},
      {"an override may name a rule of the extension",
       [&](RuleOptions& o) {
         o.classification_rules_path = option_cls_;
         o.extend_classification_rules_path = ext_cls_;
         o.classification_rule_overrides = {"ext.aux.note=changed"};
       },
       false, "option-cls+ext-cls+config-override:"},
      {"two overrides of one rule field",
       [&](RuleOptions& o) {
         o.classification_rules_path = option_cls_;
         o.classification_rule_overrides = {"opt.aux.note=a", "opt.aux.note=b"};
       },
       false, "duplicate classification override: opt.aux.note"},
      {"an override of an unknown rule",
       [&](RuleOptions& o) {
         o.classification_rules_path = option_cls_;
         o.classification_rule_overrides = {"nobody.note=a"};
       },
       false, "classification override references unknown rule_id: nobody"},
      {"a malformed override", [&](RuleOptions& o) { o.classification_rule_overrides = {"no-equals"}; }, false,
       "classification override must be RULE_ID.FIELD=VALUE: no-equals"},
      {"symbol and reconciliation files with their extensions",
       [&](RuleOptions& o) {
         o.classification_rules_path = option_cls_;
         o.symbol_rules_path = sym_;
         o.extend_symbol_rules_path = ext_sym_;
         o.event_reconciliation_rules_path = rec_;
         o.extend_event_reconciliation_rules_path = ext_rec_;
       },
       false, "option-cls | option-sym+ext-sym | option-rec+overlay:ext-rec | 00000"},
      {"extensions over the default symbols and reconciliation",
       [&](RuleOptions& o) {
         o.extend_symbol_rules_path = ext_sym_;
         o.extend_event_reconciliation_rules_path = ext_rec_;
       },
       false,
       "quillmoth.default-signal-classification | quillmoth.default-structural-symbols+ext-sym | "
       "quillmoth.default-event-reconciliation+overlay:ext-rec | 00000"},
      {"a rule file that cannot be opened", [&](RuleOptions& o) { o.symbol_rules_path = dir_.file("absent.tsv"); },
       false, "cannot open configuration: " + dir_.file("absent.tsv")},
  };
  for (const Case& c : cases) {
    // A null value clears the variable for cases that do not use it.
    const ScopedEnvironmentVariable variable("QUILLMOTH_CLASSIFICATION_RULES", c.environment ? env_cls_.c_str() : nullptr);
    RuleOptions options;
    c.give(options);
    const std::string outcome = this->outcome(options);
    // The outcome is cut to the expected text's length. An expected string can therefore stop
    // before parts it does not fix, such as the override suffix or the switches.
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.what << ": " << outcome;
  }
}

TEST_F(LegacyRuleFiles, OverridesGoToThePolicyInOneCallAndThenTheListEmpties) {
  RuleOptions options;
  options.classification_rules_path = option_cls_;
  RulePolicySet plain;
  assemble_rule_policy_set(options, "quillmoth", plain);
  // With no overrides, the digest is the same one a direct load of the file gives.
  EXPECT_EQ(plain.signal_policy.manifest_sha256, load_signal_ruleset(option_cls_).manifest_sha256)
      << "no override leaves the digest as loaded";

  // Two overrides of different fields of the same rule are both applied in a single assembly.
  options.classification_rule_overrides = {"opt.aux.note=first", "opt.aux.pattern=OTHER"};
  RulePolicySet overridden;
  assemble_rule_policy_set(options, "quillmoth", overridden);
  // The set's own override list is empty once the overrides are in the policy.
  EXPECT_TRUE(overridden.classification_overrides.empty());
  ASSERT_EQ(overridden.signal_policy.rules.size(), 1u);
  EXPECT_EQ(overridden.signal_policy.rules[0].note, "first");
  EXPECT_EQ(overridden.signal_policy.rules[0].pattern, "OTHER");
  // The applied overrides are recorded joined by ';' in the order given.
  EXPECT_EQ(overridden.signal_policy.config_overrides, "opt.aux.note=first;opt.aux.pattern=OTHER");
}

TEST_F(LegacyRuleFiles, AMissingDefaultIsReportedInPolicyOrder) {
  const std::string missing_cls = dir_.file("missing-cls.yaml");
  const std::string missing_sym = dir_.file("missing-sym.yaml");
  const std::string missing_rec = dir_.file("missing-rec.yaml");
  struct Case {
    bool cls, sym, rec;  // which environment variables name a missing file
    std::string message;
  };
  // Each case stops naming one more file from the front. The first missing file in the order
  // classification, symbol, reconciliation is the one reported. With all three missing, only the
  // classification file appears.
  const Case cases[] = {
      {true, true, true, "cannot open configuration: " + missing_cls},
      {false, true, true, "cannot open configuration: " + missing_sym},
      {false, false, true, "cannot open configuration: " + missing_rec},
  };
  for (const Case& c : cases) {
    const ScopedEnvironmentVariable cls("QUILLMOTH_CLASSIFICATION_RULES", c.cls ? missing_cls.c_str() : nullptr);
    const ScopedEnvironmentVariable sym("QUILLMOTH_SYMBOL_RULES", c.sym ? missing_sym.c_str() : nullptr);
    const ScopedEnvironmentVariable rec("QUILLMOTH_EVENT_RECONCILIATION_RULES", c.rec ? missing_rec.c_str() : nullptr);
    // Empty options, so only the environment chooses the files.
    EXPECT_EQ(outcome(RuleOptions{}), c.message);
  }
}

TEST_F(LegacyRuleFiles, EveryAssemblyReadsTheFilesAgain) {
  RuleOptions options;
  options.classification_rules_path = option_cls_;
  RulePolicySet first;
  assemble_rule_policy_set(options, "quillmoth", first);
  // Rewrites the same path with a new policy id between the two assemblies.
  testing::write_file(option_cls_, policy_file(classification_section("", classification_rule("new.aux", "NEW"), "edited-cls")));
  RulePolicySet second;
  assemble_rule_policy_set(options, "quillmoth", second);
  EXPECT_EQ(first.signal_policy.policy_id, "option-cls");
  // The second set sees the edited file, so nothing loaded by the first call is reused.
  EXPECT_EQ(second.signal_policy.policy_id, "edited-cls");
}

}  // namespace
}  // namespace quillmoth
