/*
 * Checks that the shipped classification ruleset gives each kind of task the loaders write a
 * deliberate rule and role. Each case builds a fresh profile with one source and one task. The
 * task is turned into an observation with task_signal_observation and classified with
 * classify_signal. A second test requires every rule to carry a note.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "anchors/task_signal_observation.hpp"
#include "rules/signal_classifier.hpp"
#include "rules/signal_ruleset_manifest.hpp"

namespace quillmoth {
namespace {

// The shipped ruleset from the source tree, never an installed copy.
SignalPolicy shipped_ruleset() {
  // QUILLMOTH_SOURCE_DATA_DIR points into the source tree. Setting the variable makes
  // load_default_signal_ruleset read that file, so an installed copy cannot be picked up.
  const std::string path = std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + kDefaultClassificationRulesFile;
  setenv(kClassificationRulesVariable, path.c_str(), 1);
  SignalPolicy policy = load_default_signal_ruleset("");
  // The variable is process-wide, so it is cleared right after loading and cannot steer any later
  // load.
  unsetenv(kClassificationRulesVariable);
  return policy;
}

// Tasks shaped as the loaders write them for the kinds of work the real
// profiles hold.
TEST(DefaultSignalClassification, RecordedTaskKindsGetDeliberateRoles) {
  // source_kind is stored on the task's source row and the other strings become interned symbols.
  // A null leaves its field as an invalid SymbolId, which is how missing columns are modelled.
  struct Case {
    const char* source_kind;
    const char* task_type;
    const char* op_name;
    const char* op_type;
    const char* compute_task_type;
    const char* comm_name;
    const char* rule_id;
    SignalRole role;
  };
  const char* ascend = "ascend_sqlite_hot_path";
  const char* cuda = "cuda_nsys_sqlite";
  const char* hcom = "hcom_allReduce__210_0_1";
  const SignalRole anchor = SignalRole::anchor;
  const SignalRole auxiliary = SignalRole::auxiliary;
  const SignalRole transparent = SignalRole::transparent;
  // The two plain SDMA rows differ only in comm_name. With an hcom name the task is a collective
  // anchor; without one it is auxiliary data movement. Notify Wait stays transparent either way.
  // An unknown type falls back to fallback.unknown_observation with role unknown_anchor.
  const Case cases[] = {
      {ascend, "KERNEL_AIVEC", "aclnnTransData_TransData", "TransData", "AI_VECTOR_CORE", nullptr,
       "ascend.compute.kernel_aivec", anchor},
      {ascend, "KERNEL_AIVEC", nullptr, nullptr, nullptr, nullptr, "ascend.compute.kernel_aivec", anchor},
      {ascend, "KERNEL_AICORE", "aclnnMm_MatMulV2", "MatMulV2", "AI_CORE", nullptr, "ascend.compute.kernel_aicore",
       anchor},
      {ascend, "AI_CORE", nullptr, nullptr, nullptr, nullptr, "ascend.compute.ai_core", anchor},
      {ascend, "MIX_AIV", "ReduceSum", "ReduceSum", "MIX_AIV", nullptr, "ascend.compute.mix_aiv", anchor},
      {ascend, "STARS_COMMON", "DSAGenBitMask", "DSAGenBitMask", "DSA_SQE", nullptr, "ascend.compute.stars_common",
       anchor},
      {ascend, "SDMA", nullptr, nullptr, nullptr, hcom, "ascend.collective.hccl_task", anchor},
      {ascend, "Notify Wait", nullptr, nullptr, nullptr, hcom, "ascend.sync.notify_wait", transparent},
      {ascend, "Write Value", nullptr, nullptr, nullptr, hcom, "ascend.sync.write_value", transparent},
      {ascend, "Notify Wait", nullptr, nullptr, nullptr, nullptr, "ascend.sync.notify_wait", transparent},
      {ascend, "SDMA", nullptr, nullptr, nullptr, nullptr, "ascend.data_move.sdma", auxiliary},
      {ascend, "MEMCPY_ASYNC", nullptr, nullptr, nullptr, nullptr, "ascend.data_move.memcpy_async", auxiliary},
      {ascend, "EVENT_RECORD", nullptr, nullptr, nullptr, nullptr, "ascend.sync.event_record", transparent},
      {ascend, "EVENT_WAIT", nullptr, nullptr, nullptr, nullptr, "ascend.sync.event_wait", transparent},
      {ascend, "PROFILING_ENABLE", nullptr, nullptr, nullptr, nullptr, "ascend.control.profiling_enable", transparent},
      {cuda, "CUDA_KERNEL", "Fan1", "Fan1", "CUDA_KERNEL", nullptr, "cuda.compute.kernel", anchor},
      {cuda, "CUDA_KERNEL_AUX", "vectorized_elementwise_kernel", "CudaAux:Pointwise", "CUDA_KERNEL_AUX", nullptr,
       "cuda.compute.helper_kernel", anchor},
      {cuda, "CUDA_KERNEL_AUX", "tensorcopy", "CudaAux:Copy", "CUDA_KERNEL_AUX", nullptr, "cuda.data_move.copy_kernel",
       auxiliary},
      {cuda, "CUDA_COLLECTIVE_KERNEL", "ncclDevKernel_AllReduce_Sum_f32_RING_LL",
       "ncclDevKernel_AllReduce_Sum_f32_RING_LL", nullptr, "ncclDevKernel_AllReduce_Sum_f32_RING_LL",
       "cuda.collective.nccl_kernel", anchor},
      {cuda, "CUDA_RUNTIME_AUX", "cudaLaunchKernel_v7000", "CUDA_RUNTIME_AUX", "CUDA_RUNTIME_AUX", nullptr,
       "cuda.host.runtime_call", transparent},
      {cuda, "CUDA_MEMCPY_AUX", "1", "CUDA_MEMCPY_AUX", "CUDA_MEMCPY_AUX", nullptr, "cuda.data_move.memcpy", auxiliary},
      {cuda, "CUDA_SYNC_AUX", "CONTEXT", "CUDA_SYNC_AUX", "CUDA_SYNC_AUX", nullptr, "cuda.sync.synchronization",
       transparent},
      {cuda, "CUDA_EVENT_AUX", "CudaEvent_1", "CUDA_EVENT_AUX", "CUDA_EVENT_AUX", nullptr, "cuda.sync.event",
       transparent},
      {"hygon_sqlite", "HIP_KERNEL", "gemm_kernel", "gemm_kernel", "HIP_KERNEL", nullptr, "hygon.compute.kernel",
       anchor},
      {"hygon_sqlite", "MEMCPY", "CopyHostToDevice", "DataMove", "MEMCPY", "CopyHostToDevice", "data_move.memcpy",
       auxiliary},
      {ascend, "SOMETHING_NEW", nullptr, nullptr, nullptr, nullptr, "fallback.unknown_observation",
       SignalRole::unknown_anchor},
  };
  const SignalPolicy policy = shipped_ruleset();
  for (const Case& c : cases) {
    NativeIr profile;
    // Interns through this case's own profile, so symbol ids never carry over between cases.
    const auto name = [&](const char* text) { return text ? profile.symbols.intern(text) : SymbolId{}; };
    const SourceRefId source = profile.source_refs.append({
        .source_kind = c.source_kind,
        .source_path = "/p.db",
        .source_table = "TASK",
    });
    const TaskId id = profile.tasks.append({
        .source_ref_id = source,
        .task_id = 1,
        .task_type = name(c.task_type),
        .op_name = name(c.op_name),
        .op_type = name(c.op_type),
        .compute_task_type = name(c.compute_task_type),
        .comm_name = name(c.comm_name),
    });
    // Classifies the observation built from the stored task rather than the raw strings, so symbol
    // interning and source lookup are exercised too.
    const SignalClassification result = classify_signal(policy, task_signal_observation(profile, profile.tasks.at(id)));
    // Both the rule id and the role are checked, because different rules can give the same role.
    EXPECT_EQ(result.rule_id, c.rule_id) << c.source_kind << " " << c.task_type;
    EXPECT_EQ(result.role, c.role) << c.source_kind << " " << c.task_type;
  }
}

TEST(DefaultSignalClassification, EveryRuleSaysWhy) {
  // Loads the ruleset again and fails for any rule whose note is empty, naming the rule by its id.
  for (const SignalRule& rule : shipped_ruleset().rules) EXPECT_FALSE(rule.note.empty()) << rule.rule_id;
}

}  // namespace
}  // namespace quillmoth
