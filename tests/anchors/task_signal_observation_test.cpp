/*
 * Checks how `task_signal_observation` turns one task's names and its source reference into
 * classifier fields. Each case builds a fresh profile with one source reference and one task, and
 * compares every field of the result. The cases show several rules. The operator falls back from
 * op type to op name to communication name to task type. The blob joins five lowercased pieces
 * with single spaces: operator, op name, op type, compute task type and task type. The scope
 * follows the source kind. A task whose source reference is missing is rejected.
 */
#include "anchors/task_signal_observation.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillmoth {
namespace {

// A null text gives the default `SymbolId`, which the cases use as an absent name; any other text
// is interned into the profile's symbols.
SymbolId name_of(NativeIr& profile, const char* text) { return text ? profile.symbols.intern(text) : SymbolId{}; }

TEST(TaskSignalObservation, NamesBecomeTheClassifierFields) {
  struct Case {
    const char* name;
    const char* source_kind;
    const char* task_type;
    const char* op_name;
    const char* op_type;
    const char* compute_task_type;
    const char* comm_name;
    const char* want_task_type;
    const char* want_operator;
    const char* want_blob;
    bool want_operator_fields;
    const char* want_scope;
  };
  // Empty pieces still take their place in the blob, so "no names at all" gives four spaces
  // between five empty pieces. The folded task type upper-cases the name and collapses runs of
  // blanks and punctuation into one underscore, dropping them at the ends: "__MIX--AIC_" becomes
  // "MIX_AIC" and "aicore kernel" becomes "AICORE_KERNEL". Operator fields are reported only when
  // an op name, op type or communication name is present.
  const Case cases[] = {
      {"no names at all", "ascend_sqlite_hot_path", nullptr, nullptr, nullptr, nullptr, nullptr, "", "", "    ", false,
       "ascend"},
      {"task type only", "ascend_sqlite_split", "AI_CORE", nullptr, nullptr, nullptr, nullptr, "AI_CORE", "AI_CORE",
       "ai_core    ai_core", false, "ascend"},
      {"op type before op name", "ascend_sqlite_hot_path", "AI_CORE", "aclnnMatmul_MatMulV2", "MatMulV2", "AI_CORE",
       nullptr, "AI_CORE", "MatMulV2", "matmulv2 aclnnmatmul_matmulv2 matmulv2 ai_core ai_core", true, "ascend"},
      {"communication name is the operator, not a blob piece of its own", "cuda_nsys_sqlite", "KERNEL", nullptr,
       nullptr, nullptr, "ncclDevKernel_AllReduce", "KERNEL", "ncclDevKernel_AllReduce",
       "nccldevkernel_allreduce    kernel", true, "cuda"},
      {"task type folded to one identifier", "hygon_sqlite", "__MIX--AIC_", nullptr, nullptr, nullptr, nullptr,
       "MIX_AIC", "__MIX--AIC_", "__mix--aic_    __mix--aic_", false, "hygon"},
      {"blank-separated task type", "x", "aicore kernel", nullptr, nullptr, nullptr, nullptr, "AICORE_KERNEL",
       "aicore kernel", "aicore kernel    aicore kernel", false, "any"},
      {"punctuation-only task type is empty", "CANN_export", "_- _", nullptr, nullptr, nullptr, nullptr, "", "_- _",
       "_- _    _- _", false, "ascend"},
      {"nsys wins over hip", "nsys_hip_export", nullptr, "k", nullptr, nullptr, nullptr, "", "k", "k k   ", true,
       "cuda"},
  };
  for (const Case& c : cases) {
    // A new profile per case keeps the task at id 1 and the source at the first slot, with no
    // names left over from earlier cases.
    NativeIr profile;
    const SourceRefId source = profile.source_refs.append({
        .source_kind = c.source_kind,
        .source_path = "/p.db",
        .source_table = "TASK",
    });
    const TaskId id = profile.tasks.append({
        .source_ref_id = source,
        .task_id = 1,
        .task_type = name_of(profile, c.task_type),
        .op_name = name_of(profile, c.op_name),
        .op_type = name_of(profile, c.op_type),
        .compute_task_type = name_of(profile, c.compute_task_type),
        .comm_name = name_of(profile, c.comm_name),
    });
    const SignalObservation observation = task_signal_observation(profile, profile.tasks.at(id));
    EXPECT_EQ(observation.source_domain, "task") << c.name;
    EXPECT_EQ(observation.task_type, c.want_task_type) << c.name;
    EXPECT_EQ(observation.operator_, c.want_operator) << c.name;
    EXPECT_EQ(observation.blob, c.want_blob) << c.name;
    EXPECT_EQ(observation.has_operator_fields, c.want_operator_fields) << c.name;
    EXPECT_EQ(observation.provider_scope, c.want_scope) << c.name;
  }
}

TEST(TaskSignalObservation, TaskWithoutItsSourceIsRejected) {
  NativeIr profile;
  profile.source_refs.append({.source_kind = "ascend_sqlite_hot_path", .source_path = "/p.db", .source_table = "TASK"});
  // The profile holds one source reference, so both the default id and id 1 lie outside it.
  for (const SourceRefId source : {SourceRefId{}, SourceRefId{1}}) {
    const TaskId id = profile.tasks.append({.source_ref_id = source, .task_id = 1});
    try {
      task_signal_observation(profile, profile.tasks.at(id));
      // Reached only if no exception was thrown.
      ADD_FAILURE() << "source " << source.value << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "TaskRow source_ref_id is out of range");
    }
  }
}

}  // namespace
}  // namespace quillmoth
