#include "rules/structural_symbol_manifest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/sha256.hpp"

namespace quillmoth {
namespace {

StructuralSymbolRule rule_at(std::uint64_t line, std::string id, std::int32_t priority = 10) {
  StructuralSymbolRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = "ascend";
  rule.source_domain = "task";
  rule.field = SymbolRuleField::op_type;
  rule.match = SymbolMatchMode::exact;
  rule.pattern = "P" + std::to_string(line);
  rule.structural_symbol = "S";
  rule.rule_origin = "base.tsv";
  rule.source_line = line;
  return rule;
}

std::vector<std::string> ids_of(const StructuralSymbolManifest& manifest) {
  std::vector<std::string> ids;
  for (const StructuralSymbolRule& rule : manifest.rules) ids.push_back(rule.rule_id);
  return ids;
}

std::string construction_error(std::vector<StructuralSymbolRule> rules, std::string id = "p",
                               std::string version = "1") {
  try {
    StructuralSymbolManifest(std::move(id), std::move(version), "m", "d", std::move(rules));
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(StructuralSymbolManifestModel, ValidationFaults) {
  struct Case {
    const char* what;
    std::vector<StructuralSymbolRule> rules;
    std::string message;
  };
  auto with = [](StructuralSymbolRule rule, auto change) {
    change(rule);
    return rule;
  };
  auto decorated = [](StructuralSymbolRule& r) {
    r.match = SymbolMatchMode::ascend_decorated_kernel;
    r.pattern = "*";
    r.structural_symbol = "{kernel_base}";
  };
  const Case cases[] = {
      {"empty pattern", {with(rule_at(3, "a"), [](auto& r) { r.pattern = ""; })},
       "structural-symbol rule has an empty required field at line 3"},
      {"empty structural symbol", {with(rule_at(4, "a"), [](auto& r) { r.structural_symbol = ""; })},
       "structural-symbol rule has an empty required field at line 4"},
      {"unknown domain", {with(rule_at(5, "a"), [](auto& r) { r.source_domain = "Task"; })},
       "unsupported structural-symbol source_domain at line 5: Task"},
      {"decorated kernel outside ascend",
       {with(rule_at(6, "a"), [&](auto& r) { decorated(r), r.provider_scope = "Ascend"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 6"},
      {"decorated kernel on communication",
       {with(rule_at(7, "a"), [&](auto& r) { decorated(r), r.source_domain = "communication"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 7"},
      {"decorated kernel with its own symbol",
       {with(rule_at(8, "a"), [&](auto& r) { decorated(r), r.structural_symbol = "Base"; })},
       "ascend_decorated_kernel requires ascend/task, pattern '*', and structural symbol '{kernel_base}' at line 8"},
      {"duplicate id", {rule_at(2, "same"), rule_at(9, "same")}, "duplicate structural-symbol rule_id: same"},
      {"equal precedence despite letter case and symbol",
       {rule_at(2, "a"), with(rule_at(11, "b"), [](auto& r) {
          r.pattern = "p2", r.provider_scope = "ASCEND", r.structural_symbol = "Other", r.note = "n";
        })},
       "conflicting structural-symbol rules with equal precedence at line 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(construction_error(c.rules), c.message) << c.what;

  EXPECT_EQ(construction_error({}, "", "1"), "structural-symbol manifest requires policy_id and policy_version");
  EXPECT_EQ(construction_error({}, "p", ""), "structural-symbol manifest requires policy_id and policy_version");
  // Ids differing in case are distinct; a different priority is no conflict.
  EXPECT_EQ(construction_error({rule_at(2, "a"), rule_at(3, "A"),
                                with(rule_at(4, "c"), [](auto& r) { r.pattern = "P2", r.priority = 9; })}),
            "");
  EXPECT_EQ(construction_error({with(rule_at(2, "d"), decorated)}), "");
}

TEST(StructuralSymbolManifestModel, RulesAreOrderedByPriorityThenGivenOrder) {
  const StructuralSymbolManifest manifest(
      "p", "1", "m", "d",
      {rule_at(1, "ten-a", 10), rule_at(2, "five", 5), rule_at(3, "ten-b", 10), rule_at(4, "minus", -1),
       rule_at(5, "twenty", 20)});
  EXPECT_EQ(ids_of(manifest), (std::vector<std::string>{"twenty", "ten-a", "ten-b", "five", "minus"}));
}

TEST(StructuralSymbolManifestModel, ExtensionCombinesIdentityAndKeepsBaseFirst) {
  const StructuralSymbolManifest base("base", "1", "base.tsv", "aaa", {rule_at(1, "b1", 5), rule_at(2, "b2", 1)});
  StructuralSymbolRule overlay_rule = rule_at(30, "e1", 5);
  overlay_rule.rule_origin = "ext.tsv";
  const StructuralSymbolManifest extension("ext", "2", "ext.tsv", "bbb", {overlay_rule, rule_at(31, "e2", 9)});
  const StructuralSymbolManifest extended = extend_structural_symbol_manifest(base, extension);
  EXPECT_EQ(extended.policy_id, "base+ext");
  EXPECT_EQ(extended.policy_version, "1+2");
  EXPECT_EQ(extended.source_manifest, "base.tsv;ext.tsv");
  EXPECT_EQ(extended.manifest_sha256, sha256_hex("aaa:bbb"));
  EXPECT_EQ(ids_of(extended), (std::vector<std::string>{"e2", "b1", "e1", "b2"}));
  EXPECT_EQ(extended.rules[2].rule_origin, "ext.tsv");
  EXPECT_EQ(extended.rules[2].source_line, 30u);

  try {
    extend_structural_symbol_manifest(base, base);
    FAIL() << "extending a manifest by itself must fail";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "duplicate structural-symbol rule_id: b1");
  }
  StructuralSymbolRule same_precedence = rule_at(1, "other-id", 5);
  same_precedence.source_line = 44;
  const StructuralSymbolManifest clashing("c", "1", "c.tsv", "ccc", {same_precedence});
  try {
    extend_structural_symbol_manifest(base, clashing);
    FAIL() << "a rule of equal precedence in the extension must fail";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "conflicting structural-symbol rules with equal precedence at line 44");
  }
}

TEST(StructuralSymbolManifestModel, EnumerationWords) {
  for (std::uint32_t v = 0; v <= 8; ++v) {
    const auto field = static_cast<SymbolRuleField>(v);
    EXPECT_EQ(symbol_rule_field_from_text(symbol_rule_field_text(field)), field);
  }
  for (std::uint32_t v = 0; v <= 6; ++v) {
    const auto match = static_cast<SymbolMatchMode>(v);
    EXPECT_EQ(symbol_match_mode_from_text(symbol_match_mode_text(match)), match);
  }
  EXPECT_FALSE(symbol_rule_field_from_text("Op_Name").has_value());
  EXPECT_FALSE(symbol_match_mode_from_text("regex").has_value());
}

}  // namespace
}  // namespace quillmoth
