/*
 * Checks the name helpers for Ascend tasks. They fold names to upper-case identifier form, class
 * task types, map operator names to families and display names, build normalized labels and
 * signature text, and count replay units. Each table-driven case pins one rule with its input and
 * expected output.
 */
#include "ascend/operator_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/signature_hash.hpp"

namespace quillmoth {
namespace {

using namespace ascend_sqlite_detail;

TEST(OperatorNames, IdentifierFormFoldsEverythingButLettersAndDigits) {
  struct Case {
    std::string text;
    std::string identifier;
  };
  // Letters are upper-cased, each run of other characters becomes one underscore, and underscores
  // at either end are stripped.
  const std::vector<Case> cases = {
      {"", ""},
      {"Notify Wait", "NOTIFY_WAIT"},
      {"__model--execute__", "MODEL_EXECUTE"},
      {"a__b", "A_B"},
      {"\xC3\xA9" "B", "B"},  // bytes of 128 and above become underscores, then strip
      {"___", ""},
      {"aicpu.kernel 2", "AICPU_KERNEL_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_upper_identifier(c.text), c.identifier);
  }
}

TEST(OperatorNames, TaskTypeSetsHoldBothMaintenanceSpellings) {
  for (const char* type : {"MODEL_MAINTAINCE", "MODEL_MAINTENANCE"}) {
    SCOPED_TRACE(type);
    // Both spellings belong to all three classes.
    EXPECT_TRUE(is_model_or_notify_task_type(type));
    EXPECT_TRUE(is_unlabelled_task_type(type));
    EXPECT_TRUE(is_control_task_type(type));
  }
  EXPECT_TRUE(is_control_task_type("EVENT_WAIT"));
  EXPECT_FALSE(is_unlabelled_task_type("EVENT_WAIT"));
  EXPECT_FALSE(is_control_task_type("AI_CORE"));
  EXPECT_TRUE(is_unlabelled_task_type("AI_CORE"));
  // The sets hold identifier forms, so a raw name must be folded before it is looked up.
  EXPECT_FALSE(is_model_or_notify_task_type("Notify Wait"));  // the sets hold identifier forms
}

TEST(OperatorNames, FamiliesFollowTheirTestOrder) {
  struct Case {
    std::string name;
    std::string family;
  };
  // Family tests run in a fixed order and the first match wins, so BroadcastTo is shape rather
  // than cast. AddN and TensorMove get no family, while "a tensor move" counts as data movement.
  const std::vector<Case> cases = {
      {"FusedMoeDispatchFFNCombine", "moe_fused"},
      {"MoeDispatch_ffn_combine", "moe_fused"},
      {"MatMulV3", "matmul"},
      {"sgemm_kernel", "matmul"},
      {"LayerNormV3", "norm"},
      {"PagedAttentionMask", "attention"},
      {"SwiGlu", "swiglu"},
      {"RotaryMul", "rope"},
      {"BroadcastTo", "shape"},  // before "cast"
      {"Cast", "cast"},
      {"ZerosLike", "fill"},
      {"Reshape", "shape"},
      {"GatherV2", "index"},
      {"Arange", "range"},
      {"RealDiv", "div"},
      {"Pow", "pow"},
      {"Cos", "trig"},
      {"Cat", "concat"},
      {"ConcatD", "concat"},
      {"DynamicQuant", "quant"},
      {"LogicalAnd", "compare"},
      {"Add", "elemwise"},
      {"AddN", ""},
      {"TensorMove", ""},
      {"a tensor move", "data_move"},
      {"MemcpyAsync", "data_move"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_operator_family(c.name), c.family);
  }
  // The norm family always displays as RmsNorm. Elemwise keeps the operator name, falling back to
  // the family name when that name is empty.
  EXPECT_EQ(operator_family_display_name("norm", "LayerNorm"), "RmsNorm");
  EXPECT_EQ(operator_family_display_name("elemwise", "Add"), "Add");
  EXPECT_EQ(operator_family_display_name("elemwise", ""), "elemwise");
}

TEST(OperatorNames, LabelsAndSignatureText) {
  NativeIr profile;
  const auto sym = [&](const char* text) { return profile.symbols.intern(text); };
  struct Case {
    const char* name;
    TaskRow task;
    std::string label;
  };
  const auto task = [](SymbolId type, SymbolId op_name, SymbolId op_type) {
    TaskRow row{};
    row.task_type = type;
    row.op_name = op_name;
    row.op_type = op_type;
    return row;
  };
  // A label reads "family|display". AI_CORE tasks and data movement give an empty label, and a
  // missing or empty operator type falls back to the operator name, then to the task type.
  const std::vector<Case> cases = {
      {"AI_CORE tasks carry no label", task(sym("AI_CORE"), SymbolId(), sym("MatMulV2")), ""},
      {"the operator name stands in for a missing type", task(sym("KERNEL_AICORE"), sym("MatMul"), SymbolId()),
       "matmul|MatMul"},
      {"an empty operator type text also falls back", task(sym("KERNEL_AICORE"), sym("Transpose"), sym("")),
       "shape|Shape"},
      {"an operator type of no fixed display keeps its name", task(sym("KERNEL_AIVEC"), SymbolId(), sym("RealDiv")),
       "div|RealDiv"},
      {"data movement is no label", task(sym("KERNEL_AIVEC"), SymbolId(), sym("MemcpyAsync")), ""},
      {"without operator names the task type is the source", task(sym("Cast"), SymbolId(), SymbolId()),
       "cast|Cast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized_operator_label(profile, c.task), c.label);
  }

  const TaskRow matmul = task(sym("KERNEL_AICORE"), SymbolId(), sym("MatMulV2"));
  const TaskRow add = task(sym("KERNEL_AIVEC"), SymbolId(), sym("Add"));
  const TaskRow core = task(sym("AI_CORE"), SymbolId(), sym("Add"));
  const std::vector<const TaskRow*> tasks = {&matmul, &add, &core, &matmul};
  // Labels are counted and listed sorted, one "label:count" line each. MatMulV2 appears twice, and
  // the AI_CORE task has no label, so it is left out.
  EXPECT_EQ(operator_signature_text(profile, tasks), "elemwise|Add:1\nmatmul|MatMul:2\n");
  EXPECT_EQ(operator_signature_text(profile, std::vector<const TaskRow*>{&core}), "");
  EXPECT_EQ(operator_signature_text(profile, {}), "");
  // Pins the hash of empty text to a fixed value, so a change to the hash shows up here.
  EXPECT_EQ(signature_hash(""), 0x14650fb0739d0383ULL);
}

TEST(OperatorNames, ReplayUnitCount) {
  struct Case {
    const char* name;
    TaskCountMap counts;
    std::uint32_t divisor;
    std::uint32_t expected;
  };
  // Traced: 10/4 = 2.5 rounds up to 3; 1/4 rounds to 0 and is raised to 1; 7 waits /2 = 3.5 gives
  // 4; 58 waits make 2 groups of 29; executes win over waits when both are present; 4294967295/4 =
  // 1073741823.75 gives 1073741824 without wrapping.
  const std::vector<Case> cases = {
      {"executes rounded half up", {{"MODEL_EXECUTE", 10}}, 4, 3},
      {"a quotient of 0 counts as 1", {{"MODEL_EXECUTE", 1}}, 4, 1},
      {"waits when no execute", {{"NOTIFY_WAIT", 7}}, 2, 4},
      {"waits in groups of 29", {{"MODEL_EXECUTE", 0}, {"NOTIFY_WAIT", 58}}, 1, 2},
      {"waits not a multiple of 29", {{"NOTIFY_WAIT", 30}}, 0, 30},
      {"executes without a divisor", {{"MODEL_EXECUTE", 5}, {"NOTIFY_WAIT", 58}}, 1, 5},
      {"neither count", {{"OTHER", 5}}, 3, 1},
      {"empty map", {}, 4, 1},
      {"no wrap near the limit", {{"MODEL_EXECUTE", 4294967295u}}, 4, 1073741824u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay_unit_count(c.counts, c.divisor), c.expected);
  }
}

TEST(OperatorNames, TaskTypeSymbolSetsByIdentifierForm) {
  InternTable<SymbolId> symbols;
  const SymbolId wait = symbols.intern("notify wait");
  const SymbolId execute = symbols.intern("MODEL_EXECUTE");
  const SymbolId maintenance = symbols.intern("Model Maintaince");
  const SymbolId record = symbols.intern("Notify_Record");
  const SymbolId matmul = symbols.intern("MatMul");
  // Interned texts are sorted into the sets by identifier form: "notify wait" joins notify_wait,
  // "Model Maintaince" joins only model_or_notify, and MatMul joins none.
  const TaskTypeSymbolSets sets = collect_task_type_symbol_sets(symbols);
  EXPECT_EQ(sets.model_or_notify, (std::unordered_set<SymbolId>{wait, execute, maintenance, record}));
  EXPECT_EQ(sets.notify_wait, (std::unordered_set<SymbolId>{wait}));
  EXPECT_EQ(sets.notify_record, (std::unordered_set<SymbolId>{record}));
  EXPECT_EQ(sets.model_execute, (std::unordered_set<SymbolId>{execute}));
  EXPECT_FALSE(symbol_in_class(sets.model_or_notify, matmul));
  // An invalid SymbolId belongs to no class.
  EXPECT_FALSE(symbol_in_class(sets.model_or_notify, SymbolId()));
}

}  // namespace
}  // namespace quillmoth
