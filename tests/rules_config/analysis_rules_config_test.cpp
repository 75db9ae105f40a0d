/*
 * Tests load_analysis_rules. It reads one YAML file into an AnalysisRulesConfig holding three
 * policies (classification, symbol normalization and event reconciliation), macro-matching rules
 * and marked-structure rules. describe flattens a config into one line, and the fixture writes
 * each text to r.yaml in a temporary directory. Table cases can therefore compare either a whole
 * model or the thrown message as a single string. Further tests cover the one-mebibyte limit, the
 * whole text and path kept in the config, extend and override merging with the default policies, a
 * shared SHA-256 digest of the file, and the order in which missing sections look up their
 * defaults.
 */
#include "rules_config/analysis_rules_config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "rules/event_reconciliation_policy.hpp"
#include "rules/signal_ruleset_manifest.hpp"
#include "rules/structural_symbol_manifest.hpp"
#include "rules_config/rule_test_support.hpp"
#include "support/fixtures.hpp"

namespace quillmoth {
namespace {

using testing::message_of;
using testing::TempDir;

// The record in one line: the three policy ids, the macro-matching rules
// ("none" without the section) and the model structure.
std::string describe(const AnalysisRulesConfig& config) {
  // Every policy pointer is dereferenced, so the format assumes a loaded config always has all
  // three policies set.
  std::string text = "cls=" + config.classification->policy_id + " sym=" + config.symbol_normalization->policy_id +
                     " rec=" + config.event_reconciliation->policy_id + " mm=";
  const MatchRules& mm = config.macro_matching;
  // An empty source_path marks an absent macro_matching section. An empty section {} still records
  // the file and renders as "/0/0".
  if (mm.source_path.empty()) {
    text += "none";
  } else {
    // Renders the partition name, the ordered-marker count and the suffix-marker count, e.g.
    // "scheduler_step/1/2" for one ordered marker and two suffix markers.
    text += mm.partition_by + "/" + std::to_string(mm.ordered_markers.size()) + "/" +
            std::to_string(mm.suffix_markers.size());
  }
  const MarkedStructureRules& s = config.structure;
  text += " unit=" + s.unit_id;
  // An empty unit id stands for no structure section, so the text ends at " unit=" and labels and
  // compositions are not listed.
  if (s.unit_id.empty()) return text;
  text += ":" + s.begin + ">" + s.end;
  const auto list = [](const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
    return "[" + joined + "]";
  };
  // Each label prints with its symbols, e.g. " attn[FlashAttention,Softmax]". Each composition
  // prints as label=[units].
  for (const UnitClassifier& label : s.labels) text += " " + label.label + list(label.contains_any);
  for (const CompositionRule& composition : s.compositions) {
    text += " " + composition.label + "=" + list(composition.sequence);
  }
  return text;
}

class AnalysisRulesFile : public ::testing::Test {
 protected:
  // describe never returns an empty string because it always starts with "cls=". An empty result
  // therefore means the load threw, and the caught message is returned instead.
  std::string outcome(const std::string& yaml) const {
    const std::string path = testing::write_file(dir_.path() / "r.yaml", yaml);
    std::string result;
    const std::string failure = message_of([&] { result = describe(load_analysis_rules(path, "")); });
    return result.empty() ? failure : result;
  }
  AnalysisRulesConfig load(const std::string& yaml) const {
    return load_analysis_rules(testing::write_file(dir_.path() / "r.yaml", yaml), "");
  }

  // The members are constructed in declaration order and live for the whole test, so defaults_ is
  // in effect before any file is loaded.
  const testing::DefaultRuleFilesOnly defaults_;
  const TempDir dir_;
};

const std::string kSchema = "schema: quillmoth-analysis-rules-v1\n";
// The describe prefix expected when no policy section replaces a default.
const std::string kDefaults =
    "cls=quillmoth.default-signal-classification sym=quillmoth.default-structural-symbols "
    "rec=quillmoth.default-event-reconciliation";

TEST_F(AnalysisRulesFile, TextsGiveAModelOrTheirFault) {
  using namespace testing::rule_yaml;
  struct Case {
    const char* what;
    std::string yaml;
    std::string outcome;
  };
  // A shared structure prefix with a unit and its markers. Cases append labels or compositions
  // beneath it at the indentation the YAML needs.
  const std::string unit = "structure:\n  unit:\n    id: layer\n    begin: LayerBegin\n    end: LayerEnd\n";
  const std::string labels = "    labels:\n      - {label: attn, contains_any: [FlashAttention, Softmax]}\n"
                             "      - {label: mlp, contains_any: [MatMul]}\n";
  // The first group of cases loads successfully. From "empty file" on, each row expects the exact
  // message of the first fault found. Per "unknown key before the schema is read", key checks run
  // before the schema value is compared.
  const Case cases[] = {
      {"schema alone: the default policies", kSchema, kDefaults + " mm=none unit="},
      {"every policy replaced",
       kSchema + classification_section("replace", classification_rule("test.aux", "TEST_ONLY")) +
           symbol_section("replace", symbol_rule("test.sym", "FooOp")) +
           reconciliation_section("replace", reconciliation_rule("test.rec", "KERNEL_AIVEC")),
       "cls=test-cls sym=test-sym rec=test-rec mm=none unit="},
      {"an empty macro_matching still names the file", kSchema + "macro_matching: {}\n", kDefaults + " mm=/0/0 unit="},
      {"macro_matching rules",
       kSchema +
           "macro_matching:\n  partition_by: scheduler_step\n"
           "  ordered_markers: [{id: fwd, before: Embedding, after: LmHead}]\n"
           "  suffix_markers: [{id: step, marker: Adam}, {id: tail, marker: Sync}]\n",
       kDefaults + " mm=scheduler_step/1/2 unit="},
      {"a structure without compositions", kSchema + unit + labels,
       kDefaults + " mm=none unit=layer:LayerBegin>LayerEnd attn[FlashAttention,Softmax] mlp[MatMul]"},
      {"compositions in both orders",
       kSchema + unit + labels + "  compositions:\n    - {label: block, sequence: [attn, mlp]}\n"
                                 "    - {label: swapped, sequence: [mlp, attn]}\n",
       kDefaults + " mm=none unit=layer:LayerBegin>LayerEnd attn[FlashAttention,Softmax] mlp[MatMul] "
                   "block=[attn,mlp] swapped=[mlp,attn]"},
      {"integer and boolean tags give their text",
       "schema: !!str quillmoth-analysis-rules-v1\nstructure:\n  unit: {id: !!int 7, begin: !!bool true, end: e, "
       "labels: [{label: l, contains_any: [x]}]}\n",
       kDefaults + " mm=none unit=7:true>e l[x]"},

      {"empty file", "", "configuration: expected a mapping"},
      {"two documents", kSchema + "---\n" + kSchema, "configuration must contain one valid YAML document"},
      {"unknown key before the schema is read", "schema: other\nextra: 1\n",
       "configuration: unknown or duplicate key: extra"},
      {"missing schema", "macro_matching: {}\n", "configuration: missing schema"},
      {"wrong schema", "schema: quillmoth-analysis-rules-v2\n", "unsupported analysis rules schema"},
      {"scalar with another tag", "schema: !custom quillmoth-analysis-rules-v1\n",
       "configuration: unsupported scalar tag"},
      {"NUL in a text", "schema: \"quillmoth\\0\"\n", "configuration: NUL is not allowed"},
      {"mode with a capital letter",
       kSchema + classification_section("Replace", classification_rule("test.aux", "TEST_ONLY")),
       "policy mode must be extend, override, or replace"},
      {"section without mode, rules or metadata", kSchema + "symbol_normalization: {}\n", "configuration: missing mode"},
      {"rules are looked up before metadata", kSchema + "symbol_normalization: {mode: replace}\n",
       "configuration: missing rules"},
      {"missing metadata", kSchema + "symbol_normalization: {mode: replace, rules: []}\n",
       "configuration: missing metadata"},
      {"extend with a default rule id",
       kSchema + classification_section("extend", classification_rule("ascend.sync.notify_wait", "TEST_ONLY")),
       "extend duplicates rule ID; use override: ascend.sync.notify_wait"},
      {"override with a new rule id",
       kSchema + symbol_section("override", symbol_rule("test.sym", "FooOp")),
       "override references unknown rule ID: test.sym"},
      {"reconciliation metadata of version 1",
       kSchema + reconciliation_section("replace", reconciliation_rule("test.rec", "KERNEL_AIVEC"),
                                        "quillmoth.event-reconciliation-policy/v1"),
       "YAML reconciliation requires policy/v2"},
      {"empty partition", kSchema + "macro_matching: {partition_by: ''}\n",
       "macro_matching.partition_by must be scheduler_step"},
      {"other partition", kSchema + "macro_matching: {partition_by: layer}\n",
       "macro_matching.partition_by must be scheduler_step"},
      {"ordered marker without after", kSchema + "macro_matching: {ordered_markers: [{id: a, before: x}]}\n",
       "configuration: missing after"},
      {"ordered marker with an empty id", kSchema + "macro_matching: {ordered_markers: [{id: '', before: x, after: y}]}\n",
       "invalid or duplicate ordered marker rule"},
      {"identical ordered markers", kSchema + "macro_matching: {ordered_markers: [{id: a, before: x, after: x}]}\n",
       "invalid or duplicate ordered marker rule"},
      {"suffix id used by an ordered marker",
       kSchema + "macro_matching:\n  ordered_markers: [{id: a, before: x, after: y}]\n"
                 "  suffix_markers: [{id: a, marker: m}]\n",
       "invalid or duplicate suffix marker rule"},
      {"suffix marker with an empty marker", kSchema + "macro_matching: {suffix_markers: [{id: s, marker: ''}]}\n",
       "invalid or duplicate suffix marker rule"},
      {"structure without unit", kSchema + "structure: {compositions: []}\n", "configuration: missing unit"},
      {"empty begin", kSchema + "structure:\n  unit: {id: u, begin: '', end: e, labels: []}\n",
       "empty structure field: begin"},
      {"identical unit markers", kSchema + "structure:\n  unit: {id: u, begin: m, end: m, labels: []}\n",
       "identical unit markers"},
      {"no labels", kSchema + unit + "    labels: []\n", "unit labels must not be empty"},
      {"reserved unit label", kSchema + unit + "    labels: [{label: unclassified, contains_any: [x]}]\n",
       "reserved or duplicate unit label"},
      {"repeated unit label",
       kSchema + unit + "    labels: [{label: a, contains_any: [x]}, {label: a, contains_any: [y]}]\n",
       "reserved or duplicate unit label"},
      {"empty label", kSchema + unit + "    labels: [{label: '', contains_any: [x]}]\n",
       "empty structure field: label"},
      {"no symbols for a label", kSchema + unit + "    labels: [{label: a, contains_any: []}]\n",
       "empty unit classifier"},
      {"empty symbol", kSchema + unit + "    labels: [{label: a, contains_any: [x, '']}]\n",
       "empty unit classifier symbol"},
      {"composition named like a unit",
       kSchema + unit + labels + "  compositions: [{label: attn, sequence: [attn, mlp]}]\n",
       "conflicting composition label"},
      {"composition with a reserved label",
       kSchema + unit + labels + "  compositions: [{label: ambiguous, sequence: [attn, mlp]}]\n",
       "conflicting composition label"},
      {"composition of one unit", kSchema + unit + labels + "  compositions: [{label: one, sequence: [attn]}]\n",
       "short or duplicate composition sequence"},
      {"repeated composition sequence",
       kSchema + unit + labels +
           "  compositions: [{label: b1, sequence: [attn, mlp]}, {label: b2, sequence: [attn, mlp]}]\n",
       "short or duplicate composition sequence"},
      {"composition of an unknown unit",
       kSchema + unit + labels + "  compositions: [{label: b, sequence: [attn, moe]}]\n",
       "composition references unknown unit label"},
  };
  // Each outcome is either the describe line of the loaded model or the failure message, and the
  // case description labels any mismatch.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.yaml), c.outcome) << c.what;
}

TEST_F(AnalysisRulesFile, TheOneMebibyteLimitAndTheWholeText) {
  // The "#" makes the padding a YAML comment, so the file holds only the schema key however long
  // it is.
  std::string text = kSchema + "#";
  // Subtracting one more reserves room for the final newline, giving a text of exactly 1048576
  // bytes, which is accepted.
  text += std::string(1048576 - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), 1048576u);
  const AnalysisRulesConfig config = load(text);
  EXPECT_EQ(config.yaml_text, text);
  EXPECT_EQ(config.source_path, dir_.file("r.yaml"));
  // One extra newline makes 1048577 bytes, which fails with the path appended to the message.
  EXPECT_EQ(outcome(text + "\n"), "configuration exceeds 1 MiB: " + dir_.file("r.yaml"));
}

TEST_F(AnalysisRulesFile, MacroMatchingCarriesTheWholeFile) {
  // The leading comment line shows that yaml_text is the entire file and not just the
  // macro_matching section.
  const std::string text = "# whole file\n" + kSchema + "macro_matching:\n  suffix_markers: [{id: step, marker: Adam}]\n";
  const MatchRules rules = load(text).macro_matching;
  EXPECT_EQ(rules.source_path, dir_.file("r.yaml"));
  EXPECT_EQ(rules.yaml_text, text);
  ASSERT_EQ(rules.suffix_markers.size(), 1u);
  EXPECT_EQ(rules.suffix_markers[0].marker, "Adam");
}

TEST_F(AnalysisRulesFile, ExtendAddsAndOverrideSwapsDefaultRules) {
  using namespace testing::rule_yaml;
  const SignalPolicy default_classification = load_default_signal_ruleset("");
  const StructuralSymbolManifest default_symbols = load_default_structural_symbol_manifest("");
  const EventReconciliationPolicy default_reconciliation = load_default_event_reconciliation_manifest("");
  ASSERT_FALSE(default_symbols.rules.empty());
  ASSERT_FALSE(default_reconciliation.rules.empty());
  // Override must name an existing id, so the first default rule of each kind is used whatever the
  // default files contain.
  const std::string symbol_id = default_symbols.rules.front().rule_id;
  const std::string reconciliation_id = default_reconciliation.rules.front().rule_id;

  const AnalysisRulesConfig extended =
      load(kSchema + classification_section("extend", classification_rule("test.aux", "TEST_ONLY")) +
           symbol_section("extend", symbol_rule("test.sym", "FooOp")) +
           reconciliation_section("extend", reconciliation_rule("test.rec", "KERNEL_AIVEC")));
  // Per these expectations, extend appends one rule to each policy. The classification id gains
  // "+test-cls", and the reconciliation id gains "+overlay:test-rec".
  EXPECT_EQ(extended.classification->policy_id, default_classification.policy_id + "+test-cls");
  EXPECT_EQ(extended.classification->rules.size(), default_classification.rules.size() + 1);
  EXPECT_EQ(extended.symbol_normalization->rules.size(), default_symbols.rules.size() + 1);
  EXPECT_EQ(extended.event_reconciliation->rules.size(), default_reconciliation.rules.size() + 1);
  EXPECT_EQ(extended.event_reconciliation->policy_id, default_reconciliation.policy_id + "+overlay:test-rec");

  // Override keeps every default rule but the named one, which the section's
  // rule of the same id takes the place of.
  const AnalysisRulesConfig overridden =
      load(kSchema +
           classification_section("override", classification_rule("ascend.sync.notify_wait", "Notify Wait", "950",
                                                                   "ascend", "anchor")) +
           symbol_section("override", symbol_rule(symbol_id, "FooOp")) +
           reconciliation_section("override", reconciliation_rule(reconciliation_id, "KERNEL_AIVEC")));
  // Gives the role text of the rule with that id, or "absent" when no rule matches, so a dropped
  // rule shows up as a mismatch.
  const auto role_of = [](const SignalPolicy& policy, const std::string& id) {
    for (const SignalRule& rule : policy.rules) {
      if (rule.rule_id == id) return std::string(signal_role_text(rule.role));
    }
    return std::string("absent");
  };
  ASSERT_EQ(overridden.classification->rules.size(), default_classification.rules.size());
  // Only ascend.sync.notify_wait should change role, to "anchor". Every other default rule must
  // keep its role in the merged policy.
  for (const SignalRule& rule : default_classification.rules) {
    const std::string expected =
        rule.rule_id == "ascend.sync.notify_wait" ? "anchor" : std::string(signal_role_text(rule.role));
    EXPECT_EQ(role_of(*overridden.classification, rule.rule_id), expected) << rule.rule_id;
  }
  // The default role differs ("transparent"), so the loop above proves the override took effect.
  EXPECT_EQ(role_of(default_classification, "ascend.sync.notify_wait"), "transparent");
  ASSERT_EQ(overridden.symbol_normalization->rules.size(), default_symbols.rules.size());
  const auto pattern_of = [](const StructuralSymbolManifest& manifest, const std::string& id) {
    for (const StructuralSymbolRule& rule : manifest.rules) {
      if (rule.rule_id == id) return rule.pattern;
    }
    return std::string("absent");
  };
  EXPECT_EQ(pattern_of(*overridden.symbol_normalization, symbol_id), "FooOp");
  for (const StructuralSymbolRule& rule : default_symbols.rules) {
    if (rule.rule_id == symbol_id) continue;
    EXPECT_EQ(pattern_of(*overridden.symbol_normalization, rule.rule_id), rule.pattern) << rule.rule_id;
  }
  // Reconciliation override is checked only by rule count, which shows that no rule was added or
  // lost.
  EXPECT_EQ(overridden.event_reconciliation->rules.size(), default_reconciliation.rules.size());
}

TEST_F(AnalysisRulesFile, EverySectionCarriesTheDigestOfTheWholeFile) {
  using namespace testing::rule_yaml;
  const std::string text = kSchema + classification_section("replace", classification_rule("test.aux", "TEST_ONLY")) +
                           symbol_section("replace", symbol_rule("test.sym", "FooOp")) +
                           reconciliation_section("replace", reconciliation_rule("test.rec", "KERNEL_AIVEC"));
  const AnalysisRulesConfig config = load(text);
  // The digest is taken over the whole file text, and each of the three policies carries the same
  // value.
  const std::string digest = sha256_hex(text);
  EXPECT_EQ(config.classification->manifest_sha256, digest);
  EXPECT_EQ(config.symbol_normalization->manifest_sha256, digest);
  EXPECT_EQ(config.event_reconciliation->manifest_sha256, digest);
}

TEST(AnalysisRulesDefaults, OnlySectionsThatNeedADefaultLookItUp) {
  using namespace testing::rule_yaml;
  const TempDir dir;
  const std::string missing_cls = dir.file("missing-cls.yaml");
  const std::string missing_sym = dir.file("missing-sym.yaml");
  const std::string missing_rec = dir.file("missing-rec.yaml");
  // Each default-rule variable points at a path that is never written. Any default that gets
  // loaded therefore fails with "cannot open configuration" and names which kind was looked up.
  const testing::ScopedEnvironmentVariable cls("QUILLMOTH_CLASSIFICATION_RULES", missing_cls.c_str());
  const testing::ScopedEnvironmentVariable sym("QUILLMOTH_SYMBOL_RULES", missing_sym.c_str());
  const testing::ScopedEnvironmentVariable rec("QUILLMOTH_EVENT_RECONCILIATION_RULES", missing_rec.c_str());
  const auto outcome = [&](const std::string& yaml) {
    const std::string path = testing::write_file(dir.path() / "r.yaml", yaml);
    return message_of([&] { load_analysis_rules(path, "quillmoth"); });
  };
  const std::string replace_all = classification_section("replace", classification_rule("test.aux", "TEST_ONLY")) +
                                  symbol_section("replace", symbol_rule("test.sym", "FooOp")) +
                                  reconciliation_section("replace", reconciliation_rule("test.rec", "KERNEL_AIVEC"));
  // With every section in replace mode, no default file is read, so the load succeeds despite the
  // missing paths.
  EXPECT_EQ(outcome(kSchema + replace_all), "<no exception>") << "replace needs no default policy";
  // Absent sections take their defaults in kind order.
  EXPECT_EQ(outcome(kSchema), "cannot open configuration: " + missing_cls);
  // With classification replaced, the next lookup to fail is the symbol default.
  EXPECT_EQ(outcome(kSchema + classification_section("replace", classification_rule("test.aux", "TEST_ONLY"))),
            "cannot open configuration: " + missing_sym);
  // A symbol section in extend mode still merges with the symbol default, so the lookup fails at
  // the same path.
  EXPECT_EQ(outcome(kSchema + classification_section("replace", classification_rule("test.aux", "TEST_ONLY")) +
                    symbol_section("extend", symbol_rule("test.sym", "FooOp"))),
            "cannot open configuration: " + missing_sym)
      << "extend needs the default of its kind";
}

}  // namespace
}  // namespace quillmoth
