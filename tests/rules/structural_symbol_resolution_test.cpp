/*
 * Exercises structural-symbol resolution over an in-memory NativeIr: how each match mode tests one
 * observed name, how an Ascend kernel name reduces to its operator base, which names each rule
 * field offers from task and communication rows, which name is selected when no rule applies, and
 * how priority, scope, domain and equal-precedence conflicts decide the outcome. SymbolProfile
 * owns the profile, its two sources and the names rows point at; resolution may intern new
 * structural symbols into it, and the caching resolver must intern them in the same order as
 * per-row resolution. Text helpers and the policy description close the file.
 */
#include "rules/structural_symbol_resolution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmoth {
namespace {

// Sets every field that matching reads; note, origin and source_line stay default unless a test
// sets them afterwards.
StructuralSymbolRule symbol_rule(std::int32_t priority, std::string id, std::string scope, std::string domain,
                                 SymbolRuleField field, SymbolMatchMode match, std::string pattern,
                                 std::string symbol) {
  StructuralSymbolRule rule;
  rule.priority = priority;
  rule.rule_id = std::move(id);
  rule.provider_scope = std::move(scope);
  rule.source_domain = std::move(domain);
  rule.field = field;
  rule.match = match;
  rule.pattern = std::move(pattern);
  rule.structural_symbol = std::move(symbol);
  return rule;
}

// The constructor validates, so a rule set must avoid duplicate ids and equal-precedence twins;
// two priority-10 rules on different fields, as in the conflict case below, construct fine and
// only clash during resolution.
StructuralSymbolManifest manifest_of(std::vector<StructuralSymbolRule> rules) {
  return StructuralSymbolManifest("test-symbols", "1", "memory", "digest", std::move(rules));
}

// A profile with one Ascend and one Nsight source; names are interned on use.
struct SymbolProfile {
  NativeIr profile;
  // This source kind contains both "ascend" and "ascend_sqlite", so scopes "ascend" and
  // "ASCEND_SQLITE" apply to it; the CUDA source kind contains neither.
  SourceRefId ascend = profile.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "a.db",
      .source_table = "TASK",
  });
  SourceRefId cuda = profile.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "b.sqlite",
      .source_table = "CUPTI_ACTIVITY_KIND_KERNEL",
  });

  // A null text stands for an absent field and gives an invalid SymbolId; any other text is
  // interned, so equal texts share one id.
  SymbolId name(const char* text) { return text == nullptr ? SymbolId{} : profile.symbols.intern(text); }

  // Fields in their resolution roles: op_type, op_name, comm_name, task_type, compute_task_type.
  TaskRow task(SourceRefId source, const char* op_type, const char* op_name, const char* comm_name,
               const char* task_type, const char* compute_task_type = nullptr) {
    TaskRow row;
    row.source_ref_id = source;
    row.op_type = name(op_type);
    row.op_name = name(op_name);
    row.comm_name = name(comm_name);
    row.task_type = name(task_type);
    row.compute_task_type = name(compute_task_type);
    return row;
  }

  CommunicationOpRow op(SourceRefId source, const char* op_name, const char* op_type, const char* linked_name,
                        const char* linked_type) {
    CommunicationOpRow row;
    row.source_ref_id = source;
    row.op_name = name(op_name);
    row.op_type = name(op_type);
    row.linked_task_name = name(linked_name);
    row.linked_task_type = name(linked_type);
    return row;
  }

  std::string text(SymbolId id) const { return id.valid() ? profile.symbols.at(id) : std::string("<none>"); }
};

// A match returns the rule's structural symbol, except ascend_decorated_kernel, which returns the
// base read from the name. exact is case-sensitive and treats "|" literally; exact_any splits on
// "|", trims, and needs one whole alternative; contains_ci is a case-blind substring test of the
// whole pattern; contains_any_ci accepts any trimmed alternative as such a substring.
// opaque_numeric_instance ignores the pattern and accepts only digit runs joined by underscores,
// needing at least two runs and no leading underscore.
TEST(StructuralSymbolMatch, EachModeMatchesAndNamesItsStructuralText) {
  struct Case {
    const char* what;
    SymbolMatchMode match;
    const char* pattern;
    const char* observed;
    std::optional<std::string> structural;
  };
  // 32 hex characters in both letter cases, so "Add_" + hash32 + "_1" is a decorated kernel whose
  // base is Add.
  const std::string hash32 = "0123456789abcdefABCDEF0123456789";
  const std::string decorated = "Add_" + hash32 + "_1";
  const Case cases[] = {
      {"exact equals the whole pattern", SymbolMatchMode::exact, "MatMulV2", "MatMulV2", "S"},
      {"exact is case-sensitive", SymbolMatchMode::exact, "MatMulV2", "matmulv2", std::nullopt},
      {"exact does not cut at bars", SymbolMatchMode::exact, "A|B", "A", std::nullopt},
      {"exact_any takes a trimmed alternative", SymbolMatchMode::exact_any, "Add | Mul ", "Mul", "S"},
      {"exact_any needs a whole alternative", SymbolMatchMode::exact_any, "Add|Mul", "Muls", std::nullopt},
      {"contains_ci ignores case", SymbolMatchMode::contains_ci, "HCOM_AllReduce_", "hcom_allReduce__576_0_1", "S"},
      {"contains_ci needs the whole pattern", SymbolMatchMode::contains_ci, "allreduce|x", "allreduce", std::nullopt},
      {"contains_any_ci any alternative", SymbolMatchMode::contains_any_ci, "gather| REDUCE", "AllReduce_f32", "S"},
      {"contains_any_ci none contained", SymbolMatchMode::contains_any_ci, "gather|scatter", "AllReduce", std::nullopt},
      {"opaque: digits, underscore, digits", SymbolMatchMode::opaque_numeric_instance, "ignored", "576_0_1", "S"},
      {"opaque: digits alone", SymbolMatchMode::opaque_numeric_instance, "", "576", std::nullopt},
      {"opaque: leading underscore", SymbolMatchMode::opaque_numeric_instance, "", "_576_0", std::nullopt},
      {"opaque: a letter among the digits", SymbolMatchMode::opaque_numeric_instance, "", "57a_0", std::nullopt},
      {"base_exact_any compares the base", SymbolMatchMode::ascend_kernel_base_exact_any, "Mul|Add", decorated.c_str(),
       "S"},
      {"base_exact_any compares a plain name itself", SymbolMatchMode::ascend_kernel_base_exact_any, "Mul|Add", "Add",
       "S"},
      {"base_exact_any plain name not listed", SymbolMatchMode::ascend_kernel_base_exact_any, "Mul", "Add_1",
       std::nullopt},
      {"decorated kernel yields its base", SymbolMatchMode::ascend_decorated_kernel, "*", decorated.c_str(), "Add"},
      {"decorated kernel: plain name", SymbolMatchMode::ascend_decorated_kernel, "*", "Add", std::nullopt},
  };
  for (const Case& c : cases) {
    // Only mode and pattern vary; field selected and symbol "S" stay fixed, so "S" marks a match
    // that returns the rule's own symbol.
    const StructuralSymbolRule rule =
        symbol_rule(1, "r", "ascend", "task", SymbolRuleField::selected, c.match, c.pattern, "S");
    const std::optional<std::string_view> got = match_structural_symbol_rule(rule, c.observed);
    ASSERT_EQ(got.has_value(), c.structural.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.structural) << c.what;
    }
  }
}

// Stripped decorations include a 32-hex-character hash with or without a suffix after it, variant
// words such as high_performance, high_precision or optional ending in a number, and format tags
// such as _NZ or _ND_1. A 31-character hash followed only by "_1", a lone "_ND", a variant word
// with nothing after it, a leading underscore, a bare name and the empty string yield no base.
TEST(StructuralSymbolMatch, AscendKernelBaseName) {
  struct Case {
    std::string name;
    std::optional<std::string> base;
  };
  // hash31 drops the first character; the fifth case keeps 31 hex characters and adds "-", so the
  // length is 32 but one character is not hex.
  const std::string hash32 = "a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6";
  const std::string hash31 = hash32.substr(1);
  const Case cases[] = {
      {"Mul_" + hash32 + "_mix_aic", "Mul"},
      {"Mul_" + hash32, "Mul"},
      {"Mul_" + hash31 + "_1", std::nullopt},
      {"Mul_" + hash31 + "_high_precision_1", "Mul"},
      {"Mul_" + hash32.substr(0, 31) + "-", std::nullopt},
      {"Conv2D_1_high_performance_2", "Conv2D"},
      {"Cast_optional", std::nullopt},  // the variant word needs an underscore on both sides
      {"Cast_1_optional_0", "Cast"},
      {"BatchMatMulV3_NZ", "BatchMatMulV3"},
      {"MatMulV2_ND_1", "MatMulV2"},
      {"Add_ND", std::nullopt},
      {"Add_ND_high_performance_1", "Add"},
      {"_Mul_" + hash32, std::nullopt},
      {"Mul", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = ascend_kernel_base_name(c.name);
    ASSERT_EQ(got.has_value(), c.base.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.base) << c.name;
    }
  }
}

// any_identity offers every present name, op_name first, and the other fields offer their one
// name. Fields a row kind lacks offer nothing, so a task_type rule never sees a communication op
// and a linked_task_name rule never sees a task; selected offers the selected name, here the op
// type.
TEST(StructuralSymbolSelection, ObservedNamesOfEachField) {
  SymbolProfile p;
  const TaskRow task = p.task(p.ascend, "OpType", "OpName", "Comm", "TaskType", "ComputeType");
  const CommunicationOpRow op = p.op(p.ascend, "OpName", "OpType", "LinkedName", "LinkedType");
  struct Case {
    SymbolRuleField field;
    std::vector<std::string> task_names;
    std::vector<std::string> op_names;
  };
  const Case cases[] = {
      {SymbolRuleField::selected, {"OpType"}, {"OpType"}},
      {SymbolRuleField::any_identity,
       {"OpName", "OpType", "ComputeType", "Comm", "TaskType"},
       {"OpName", "OpType", "LinkedName", "LinkedType"}},
      {SymbolRuleField::op_name, {"OpName"}, {"OpName"}},
      {SymbolRuleField::op_type, {"OpType"}, {"OpType"}},
      {SymbolRuleField::task_type, {"TaskType"}, {}},
      {SymbolRuleField::compute_task_type, {"ComputeType"}, {}},
      {SymbolRuleField::comm_name, {"Comm"}, {}},
      {SymbolRuleField::linked_task_name, {}, {"LinkedName"}},
      {SymbolRuleField::linked_task_type, {}, {"LinkedType"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> task_names;
    for (const ObservedSymbol& o : offered_task_symbols(c.field, task)) task_names.push_back(p.text(o.symbol));
    std::vector<std::string> op_names;
    for (const ObservedSymbol& o : offered_communication_symbols(c.field, op)) op_names.push_back(p.text(o.symbol));
    EXPECT_EQ(task_names, c.task_names) << symbol_rule_field_text(c.field);
    EXPECT_EQ(op_names, c.op_names) << symbol_rule_field_text(c.field);
  }
}

// Tasks fall back op_type, op_name, comm_name, task_type, and communication ops op_type,
// linked_task_type, linked_task_name, op_name, each result naming the field it came from.
// compute_task_type is never selected, so the last task case has no name and source unknown.
TEST(StructuralSymbolSelection, SelectedObservationOrder) {
  SymbolProfile p;
  struct TaskCase {
    TaskRow task;
    std::string name;
    ObservedSymbolSource source;
  };
  const TaskCase task_cases[] = {
      {p.task(p.ascend, "T", "N", "C", "K"), "T", ObservedSymbolSource::task_op_type},
      {p.task(p.ascend, nullptr, "N", "C", "K"), "N", ObservedSymbolSource::task_op_name},
      {p.task(p.ascend, nullptr, nullptr, "C", "K"), "C", ObservedSymbolSource::task_comm_name},
      {p.task(p.ascend, nullptr, nullptr, nullptr, "K", "X"), "K", ObservedSymbolSource::task_task_type},
      {p.task(p.ascend, nullptr, nullptr, nullptr, nullptr, "X"), "<none>", ObservedSymbolSource::unknown},
  };
  for (const TaskCase& c : task_cases) {
    const ObservedSymbol selected = selected_task_observation(c.task);
    EXPECT_EQ(p.text(selected.symbol), c.name);
    EXPECT_EQ(selected.source, c.source) << c.name;
  }
  struct OpCase {
    CommunicationOpRow op;
    std::string name;
    ObservedSymbolSource source;
  };
  const OpCase op_cases[] = {
      {p.op(p.ascend, "N", "T", "LN", "LT"), "T", ObservedSymbolSource::communication_op_type},
      {p.op(p.ascend, "N", nullptr, "LN", "LT"), "LT", ObservedSymbolSource::communication_linked_task_type},
      {p.op(p.ascend, "N", nullptr, "LN", nullptr), "LN", ObservedSymbolSource::communication_linked_task_name},
      {p.op(p.ascend, "N", nullptr, nullptr, nullptr), "N", ObservedSymbolSource::communication_op_name},
      {p.op(p.ascend, nullptr, nullptr, nullptr, nullptr), "<none>", ObservedSymbolSource::unknown},
  };
  for (const OpCase& c : op_cases) {
    const ObservedSymbol selected = selected_communication_observation(c.op);
    EXPECT_EQ(p.text(selected.symbol), c.name);
    EXPECT_EQ(selected.source, c.source) << c.name;
  }
}

// mul_task sets op_type Mul and op_name aclnnMul_MulAiCore_Mul on the Ascend source. Only the
// highest priority that has a match counts: one match there canonicalizes, two give a conflict
// that keeps the selected name and lists the candidate ids joined by "|", and no match falls back
// to identity. A non-matching higher rule does not block a lower match; rules of another domain,
// or whose scope is not a case-blind substring of the source kind, never apply.
TEST(StructuralSymbolSelection, PrecedenceConflictsAndFallbacks) {
  using F = SymbolRuleField;
  using M = SymbolMatchMode;
  struct Case {
    const char* what;
    std::vector<StructuralSymbolRule> rules;
    std::string structural;
    std::string observed;
    ObservedSymbolSource source;
    std::string rule_id;
    std::string candidates;
    SymbolNormalizationOutcome outcome;
  };
  const auto mul_task = [](SymbolProfile& p) {
    return p.task(p.ascend, "Mul", "aclnnMul_MulAiCore_Mul", nullptr, "AI_CORE");
  };
  const Case cases[] = {
      {"no rules keeps the selected name",
       {},
       "Mul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "fallback.identity-preserve",
       "",
       SymbolNormalizationOutcome::identity},
      {"the higher priority decides alone",
       {symbol_rule(5, "low", "ascend", "task", F::op_type, M::exact, "Mul", "LowMul"),
        symbol_rule(10, "high", "ascend", "task", F::op_type, M::exact, "Mul", "HighMul")},
       "HighMul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "high",
       "high",
       SymbolNormalizationOutcome::canonicalized},
      {"equal priority matches conflict and keep the selected name",
       {symbol_rule(10, "by-name", "ascend", "task", F::op_name, M::contains_ci, "MUL", "A"),
        symbol_rule(10, "by-type", "ascend", "task", F::op_type, M::contains_ci, "mul", "B"),
        symbol_rule(9, "lower", "ascend", "task", F::op_type, M::exact, "Mul", "C")},
       "Mul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "fallback.rule-conflict",
       "by-name|by-type",
       SymbolNormalizationOutcome::conflict},
      {"any_identity records the operator name it tried first",
       {symbol_rule(1, "any", "ascend", "task", F::any_identity, M::contains_ci, "mul", "MulFamily")},
       "MulFamily",
       "aclnnMul_MulAiCore_Mul",
       ObservedSymbolSource::task_op_name,
       "any",
       "any",
       SymbolNormalizationOutcome::canonicalized},
      {"a rule of another domain never applies",
       {symbol_rule(1, "comm", "ascend", "communication", F::op_type, M::exact, "Mul", "X")},
       "Mul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "fallback.identity-preserve",
       "",
       SymbolNormalizationOutcome::identity},
      {"a scope is a case-blind substring of the source kind",
       {symbol_rule(1, "scoped", "ASCEND_SQLITE", "task", F::op_type, M::exact, "Mul", "Scoped")},
       "Scoped",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "scoped",
       "scoped",
       SymbolNormalizationOutcome::canonicalized},
      {"a scope of another provider never applies",
       {symbol_rule(1, "cuda", "cuda", "task", F::op_type, M::exact, "Mul", "X")},
       "Mul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "fallback.identity-preserve",
       "",
       SymbolNormalizationOutcome::identity},
      {"a non-matching higher rule does not fix the precedence",
       {symbol_rule(10, "miss", "ascend", "task", F::op_type, M::exact, "Add", "X"),
        symbol_rule(5, "hit", "ascend", "task", F::op_type, M::exact, "Mul", "Hit")},
       "Hit",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "hit",
       "hit",
       SymbolNormalizationOutcome::canonicalized},
      {"an undecorated operator name has no kernel base",
       {symbol_rule(1, "base", "ascend", "task", F::op_name, M::ascend_decorated_kernel, "*", "{kernel_base}"),
        symbol_rule(1, "by-type", "ascend", "task", F::op_type, M::exact, "Add", "X")},
       "Mul",
       "Mul",
       ObservedSymbolSource::task_op_type,
       "fallback.identity-preserve",
       "",
       SymbolNormalizationOutcome::identity},
  };
  // Each case builds its own profile, so names interned by one case cannot shift another's ids.
  for (const Case& c : cases) {
    SymbolProfile p;
    const TaskRow task = mul_task(p);
    const SymbolNormalizationDecision d = resolve_task_structural_symbol(p.profile, task, manifest_of(c.rules));
    EXPECT_EQ(p.text(d.structural_symbol), c.structural) << c.what;
    EXPECT_EQ(p.text(d.observed_symbol), c.observed) << c.what;
    EXPECT_EQ(d.observed_symbol_source, c.source) << c.what;
    EXPECT_EQ(d.rule_id, c.rule_id) << c.what;
    EXPECT_EQ(d.candidate_rule_ids, c.candidates) << c.what;
    EXPECT_EQ(d.outcome, c.outcome) << c.what;
  }
}

// The rule reads op_name, so op_type "N/A" is ignored and the observed symbol is the op_name id.
// "Mul" is not yet a profile symbol, so the first resolution interns it and the table grows by
// one; the second finds it and adds nothing.
TEST(StructuralSymbolSelection, DecoratedKernelNameReducesToItsOperator) {
  SymbolProfile p;
  const StructuralSymbolManifest manifest =
      manifest_of({symbol_rule(1, "base", "ascend", "task", SymbolRuleField::op_name,
                               SymbolMatchMode::ascend_decorated_kernel, "*", "{kernel_base}")});
  const TaskRow task = p.task(p.ascend, "N/A", "Mul_0123456789abcdef0123456789abcdef_mix_aiv", nullptr, "AI_CORE");
  const std::size_t symbols_before = p.profile.symbols.size();
  const SymbolNormalizationDecision d = resolve_task_structural_symbol(p.profile, task, manifest);
  EXPECT_EQ(p.text(d.structural_symbol), "Mul");
  EXPECT_EQ(d.observed_symbol, task.op_name);
  EXPECT_EQ(d.outcome, SymbolNormalizationOutcome::canonicalized);
  EXPECT_EQ(p.profile.symbols.size(), symbols_before + 1);  // "Mul" was new
  const SymbolNormalizationDecision again = resolve_task_structural_symbol(p.profile, task, manifest);
  EXPECT_EQ(again.structural_symbol, d.structural_symbol);
  EXPECT_EQ(p.profile.symbols.size(), symbols_before + 1);
}

// A row with no names is unsupported, with both ids invalid. A row without a source is still
// matched by the provider-neutral rule but not by the ascend-scoped one, so SDMA falls back to
// identity on its task_type. Rules on fields the row kind lacks never fire although pattern "a"
// occurs in "aaa": the op resolves by identity from linked_task_name, its first present name in
// selection order.
TEST(StructuralSymbolSelection, RowsWithoutNamesOrSourcesAndFieldsTheyLack) {
  SymbolProfile p;
  const StructuralSymbolManifest manifest = manifest_of({
      symbol_rule(3, "neutral", "provider-neutral", "task", SymbolRuleField::task_type, SymbolMatchMode::exact,
                  "KERNEL_AIVEC", "Neutral"),
      symbol_rule(3, "ascend-only", "ascend", "task", SymbolRuleField::task_type, SymbolMatchMode::exact, "SDMA",
                  "Ascend"),
      symbol_rule(2, "linked", "provider-neutral", "task", SymbolRuleField::linked_task_name,
                  SymbolMatchMode::contains_ci, "a", "Never"),
      symbol_rule(2, "task-type-on-comm", "provider-neutral", "communication", SymbolRuleField::task_type,
                  SymbolMatchMode::contains_ci, "a", "Never"),
  });

  const SymbolNormalizationDecision nothing =
      resolve_task_structural_symbol(p.profile, p.task(p.ascend, nullptr, nullptr, nullptr, nullptr), manifest);
  EXPECT_EQ(nothing.rule_id, "fallback.missing-observed-symbol");
  EXPECT_EQ(nothing.outcome, SymbolNormalizationOutcome::unsupported);
  EXPECT_EQ(nothing.observed_symbol_source, ObservedSymbolSource::unknown);
  EXPECT_FALSE(nothing.structural_symbol.valid());
  EXPECT_FALSE(nothing.observed_symbol.valid());

  const TaskRow sourceless_aivec = p.task(SourceRefId{}, nullptr, nullptr, nullptr, "KERNEL_AIVEC");
  EXPECT_EQ(resolve_task_structural_symbol(p.profile, sourceless_aivec, manifest).rule_id, "neutral");
  const SymbolNormalizationDecision sourceless_sdma =
      resolve_task_structural_symbol(p.profile, p.task(SourceRefId{}, nullptr, nullptr, nullptr, "SDMA"), manifest);
  EXPECT_EQ(sourceless_sdma.rule_id, "fallback.identity-preserve");
  EXPECT_EQ(sourceless_sdma.observed_symbol_source, ObservedSymbolSource::task_task_type);

  const SymbolNormalizationDecision op =
      resolve_communication_op_structural_symbol(p.profile, p.op(p.ascend, "aaa", nullptr, "aaa", nullptr), manifest);
  EXPECT_EQ(op.rule_id, "fallback.identity-preserve");
  EXPECT_EQ(op.observed_symbol_source, ObservedSymbolSource::communication_linked_task_name);
}

TEST(StructuralSymbolSelection, BadReferencesFailWithTheTableMessages) {
  SymbolProfile p;
  const StructuralSymbolManifest manifest =
      manifest_of({symbol_rule(1, "r", "ascend", "task", SymbolRuleField::op_name, SymbolMatchMode::exact, "x", "y")});
  // Only two sources exist, so SourceRefId{7} is past the table and resolution throws, although
  // the only rule reads op_name, which this row leaves empty.
  TaskRow bad_source = p.task(SourceRefId{7}, "Mul", nullptr, nullptr, nullptr);
  try {
    resolve_task_structural_symbol(p.profile, bad_source, manifest);
    FAIL() << "expected out_of_range";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "SourceRefId is out of range");
  }
  TaskRow bad_symbol = p.task(p.ascend, nullptr, nullptr, nullptr, nullptr);
  // 9999 is past the few symbols interned here, so resolution throws the symbol table's message.
  bad_symbol.op_name = SymbolId{9999};
  try {
    resolve_task_structural_symbol(p.profile, bad_symbol, manifest);
    FAIL() << "expected out_of_range";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "SymbolId is out of range");
  }
}

// Resolves the same rows through StructuralSymbolResolver and through the per-row functions on two
// identical profiles, then checks each decision matches and both symbol tables end with the same
// texts in the same order. Rows repeat three times, giving three distinct task shapes and four
// distinct operation names, hence seven cached decisions.
TEST(StructuralSymbolResolver, CachedDecisionsEqualPerRowDecisionsAndInterningOrder) {
  const StructuralSymbolManifest manifest = manifest_of({
      symbol_rule(10, "allreduce", "ascend", "communication", SymbolRuleField::any_identity,
                  SymbolMatchMode::contains_ci, "hcom_allreduce_", "hcom_allReduce"),
      symbol_rule(10, "task-allreduce", "ascend", "task", SymbolRuleField::comm_name, SymbolMatchMode::contains_ci,
                  "hcom_allreduce_", "hcom_allReduce"),
      symbol_rule(5, "base", "ascend", "task", SymbolRuleField::op_name, SymbolMatchMode::ascend_decorated_kernel, "*",
                  "{kernel_base}"),
  });
  // Two identical profiles: one resolved row by row, one through the cache.
  SymbolProfile direct;
  SymbolProfile cached;
  std::vector<TaskRow> direct_tasks;
  std::vector<TaskRow> cached_tasks;
  std::vector<CommunicationOpRow> direct_ops;
  std::vector<CommunicationOpRow> cached_ops;
  // Both profiles receive the same rows in the same order, so their interned ids line up.
  for (SymbolProfile* p : {&direct, &cached}) {
    auto& tasks = p == &direct ? direct_tasks : cached_tasks;
    auto& ops = p == &direct ? direct_ops : cached_ops;
    for (int step = 0; step < 3; ++step) {
      tasks.push_back(p->task(p->ascend, "N/A", "Mul_0123456789abcdef0123456789abcdef_1", nullptr, "KERNEL_AIVEC"));
      tasks.push_back(p->task(p->ascend, nullptr, nullptr, "hcom_allReduce__576_0_1", "Notify Wait"));
      // The CUDA row lies outside every rule's ascend scope and resolves by identity.
      tasks.push_back(p->task(p->cuda, "CudaMatMul", "sgemm_128x64", nullptr, "CUDA_KERNEL"));
      ops.push_back(p->op(p->ascend, "hcom_allReduce__576_0_1", "N/A", nullptr, nullptr));
      // step + 1 yields _1_, _2_ and _3_, three names distinct from each other and from the _0_
      // name every step repeats.
      ops.push_back(p->op(p->ascend, ("hcom_allReduce__576_" + std::to_string(step + 1) + "_1").c_str(), "N/A", nullptr,
                          nullptr));
    }
  }
  StructuralSymbolResolver resolver(cached.profile, manifest);
  for (std::size_t i = 0; i < direct_tasks.size(); ++i) {
    const SymbolNormalizationDecision expected =
        resolve_task_structural_symbol(direct.profile, direct_tasks[i], manifest);
    const SymbolNormalizationDecision& got = resolver.resolve_task(cached_tasks[i]);
    EXPECT_EQ(got.structural_symbol, expected.structural_symbol) << i;
    EXPECT_EQ(got.observed_symbol, expected.observed_symbol) << i;
    EXPECT_EQ(got.rule_id, expected.rule_id) << i;
    EXPECT_EQ(got.outcome, expected.outcome) << i;
  }
  for (std::size_t i = 0; i < direct_ops.size(); ++i) {
    const SymbolNormalizationDecision expected =
        resolve_communication_op_structural_symbol(direct.profile, direct_ops[i], manifest);
    const SymbolNormalizationDecision& got = resolver.resolve_communication_op(cached_ops[i]);
    EXPECT_EQ(got.structural_symbol, expected.structural_symbol) << i;
    EXPECT_EQ(got.rule_id, expected.rule_id) << i;
    // Every op name contains hcom_allreduce_ ignoring case, so the any_identity rule maps all of
    // them to one symbol.
    EXPECT_EQ(cached.text(got.structural_symbol), "hcom_allReduce") << i;
  }
  EXPECT_EQ(cached.profile.symbols.texts(), direct.profile.symbols.texts());
  EXPECT_EQ(resolver.cached_decisions(), 3u + 4u);  // three task kinds; four distinct operation names
}

// Out-of-range enum values fall back to fixed words: source 12 reads unknown, outcome 5
// unsupported, reason 9 missing_observed_symbol, field 9 selected and match 7 exact.
TEST(StructuralSymbolTexts, FallbackWordsAndDescription) {
  EXPECT_EQ(observed_symbol_source_text(ObservedSymbolSource::unknown), "unknown");
  EXPECT_EQ(observed_symbol_source_text(ObservedSymbolSource::analysis_replay_composition_slot),
            "analysis.replay_composition_slot");
  EXPECT_EQ(observed_symbol_source_text(static_cast<ObservedSymbolSource>(12)), "unknown");
  EXPECT_EQ(symbol_outcome_text(SymbolNormalizationOutcome::unsupported), "unsupported");
  EXPECT_EQ(symbol_outcome_text(SymbolNormalizationOutcome::synthetic), "synthetic");
  EXPECT_EQ(symbol_outcome_text(static_cast<SymbolNormalizationOutcome>(5)), "unsupported");
  EXPECT_EQ(symbol_outcome_reason_text(SymbolNormalizationOutcome::conflict), "equal_precedence_rule_conflict");
  EXPECT_EQ(symbol_outcome_reason_text(static_cast<SymbolNormalizationOutcome>(9)), "missing_observed_symbol");
  EXPECT_EQ(symbol_rule_field_text(SymbolRuleField::selected), "selected");
  EXPECT_EQ(symbol_rule_field_text(static_cast<SymbolRuleField>(9)), "selected");
  EXPECT_EQ(symbol_match_mode_text(SymbolMatchMode::exact), "exact");
  EXPECT_EQ(symbol_match_mode_text(static_cast<SymbolMatchMode>(7)), "exact");

  // A replay composition slot decision uses the given id as both structural and observed symbol,
  // with a fixed rule id and outcome synthetic.
  const SymbolNormalizationDecision slot =
      make_replay_composition_slot_symbol_decision(SymbolId{3}, ObservedSymbolSource::analysis_replay_composition_slot);
  EXPECT_EQ(slot.rule_id, "analysis.replay-composition-slot");
  EXPECT_EQ(slot.outcome, SymbolNormalizationOutcome::synthetic);
  EXPECT_EQ(slot.structural_symbol, SymbolId{3});
  EXPECT_EQ(slot.observed_symbol, SymbolId{3});

  StructuralSymbolRule rule =
      symbol_rule(7, "r", "ascend", "task", SymbolRuleField::comm_name, SymbolMatchMode::contains_any_ci, "a|b", "S");
  rule.note = "why";
  rule.rule_origin = "m.tsv";
  rule.rule_origin_sha256 = "abc";
  rule.source_line = 4;
  // The description copies the manifest identity and turns each rule's enums into words; for a
  // comm_name rule the required fields are that one field name, and source line and origin digest
  // pass through.
  const SymbolNormalizationPolicy policy = describe_symbol_normalization_policy(manifest_of({rule}));
  EXPECT_EQ(policy.policy_id, "test-symbols");
  EXPECT_EQ(policy.policy_kind, "explicit_aliases_with_identity_fallback");
  ASSERT_EQ(policy.rules.size(), 1u);
  EXPECT_EQ(policy.rules[0].field, "comm_name");
  EXPECT_EQ(policy.rules[0].required_fields, "comm_name");
  EXPECT_EQ(policy.rules[0].match, "contains_any_ci");
  EXPECT_EQ(policy.rules[0].source_line, 4u);
  EXPECT_EQ(policy.rules[0].rule_origin_sha256, "abc");
}

}  // namespace
}  // namespace quillmoth
