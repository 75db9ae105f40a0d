/*
 * Loads the shipped structural-symbol and event-reconciliation manifests from the source data dir
 * and checks what they make of names in the shapes the loaders write. Each symbol case builds a
 * fresh NativeIr holding one task or communication op, resolves it and compares the resulting
 * symbol and rule id. The reconciliation test puts Ascend envelope/detail tasks, a graph-mode HCCL
 * task with its operation, and an NCCL kernel into one IR, then checks that only the two Ascend
 * pairs produce decisions.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "rules/event_reconciliation.hpp"
#include "rules/structural_symbol_resolution.hpp"

namespace quillmoth {
namespace {

std::string shipped(const char* file) { return std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/" + file; }

StructuralSymbolManifest shipped_symbols() {
  return load_structural_symbol_manifest(shipped("default_structural_symbol_rules.yaml"));
}

// A null text leaves the SymbolId default, so a case marks an absent field with nullptr; an empty
// string would be interned.
SymbolId name(NativeIr& p, const char* text) { return text == nullptr ? SymbolId{} : p.symbols.intern(text); }

// What the shipped manifest makes of the names the loaders write.
TEST(DefaultStructuralSymbols, KeepWorkNamesAndStripPerCallCounters) {
  const StructuralSymbolManifest manifest = shipped_symbols();
  EXPECT_EQ(manifest.policy_id, "quillmoth.default-structural-symbols");
  struct TaskCase {
    const char* what;
    const char* source_kind;
    const char* op_type;
    const char* op_name;
    const char* comm_name;
    const char* task_type;
    std::string symbol;
    std::string rule_id;
  };
  // The cases show that stripping per-call counters happens only for Ascend sources: the same hcom
  // name under hygon_sqlite is kept, a name made only of instance numbers becomes
  // numeric_instance, and the rest fall back to keeping the name.
  const TaskCase task_cases[] = {
      {"an Ascend operator type names the work", "ascend_sqlite_hot_path", "TransData", "trans_TransData_12", nullptr,
       "KERNEL_AIVEC", "TransData", "fallback.identity-preserve"},
      {"an HCCL task loses its call counters", "ascend_sqlite_hot_path", nullptr, nullptr, "hcom_allReduce__576_3_1",
       "Notify Wait", "hcom_allReduce", "ascend.task.hcom-allreduce"},
      {"allGatherV is not allGather", "ascend_sqlite_split", nullptr, nullptr, "hcom_allGatherV__9_0_1", "SDMA",
       "hcom_allGatherV", "ascend.task.hcom-allgatherv"},
      {"reduceScatter is not reduce", "ascend_sqlite_hot_path", nullptr, nullptr, "hcom_reduceScatter__9_1_1", "SDMA",
       "hcom_reduceScatter", "ascend.task.hcom-reducescatter"},
      {"a hash-decorated kernel is its operator", "ascend_sqlite_hot_path", "N/A",
       "FlashAttentionScore_4f6c1e2a9b0d3c5e7f8a1b2c3d4e5f60_high_performance_1", nullptr, "MIX_AIC",
       "FlashAttentionScore", "ascend.task.decorated-kernel"},
      {"a task type alone stays", "ascend_sqlite_hot_path", nullptr, nullptr, nullptr, "EVENT_RECORD", "EVENT_RECORD",
       "fallback.identity-preserve"},
      {"an Nsight kernel keeps its category or name", "cuda_nsys_sqlite", "Fan1", "Fan1", nullptr, "CUDA_KERNEL",
       "Fan1", "fallback.identity-preserve"},
      {"an NCCL kernel keeps its name", "cuda_nsys_sqlite", "ncclDevKernel_AllReduce_Sum_f32_RING_LL",
       "ncclDevKernel_AllReduce_Sum_f32_RING_LL", "ncclDevKernel_AllReduce_Sum_f32_RING_LL", "CUDA_COLLECTIVE_KERNEL",
       "ncclDevKernel_AllReduce_Sum_f32_RING_LL", "fallback.identity-preserve"},
      {"an hcom-like name outside Ascend stays", "hygon_sqlite", nullptr, nullptr, "hcom_allReduce__1_0_1", "HIP",
       "hcom_allReduce__1_0_1", "fallback.identity-preserve"},
      {"a name of instance numbers only", "hygon_sqlite", "12_0_1", nullptr, nullptr, "HIP", "numeric_instance",
       "neutral.task.numeric-instance"},
  };
  // A fresh IR for each case keeps symbols and source refs from carrying over between cases.
  for (const TaskCase& c : task_cases) {
    NativeIr p;
    TaskRow task;
    task.source_ref_id = p.source_refs.append({
        .source_kind = c.source_kind,
        .source_path = "db",
        .source_table = "TASK",
    });
    task.op_type = name(p, c.op_type);
    task.op_name = name(p, c.op_name);
    task.comm_name = name(p, c.comm_name);
    task.task_type = name(p, c.task_type);
    const SymbolNormalizationDecision d = resolve_task_structural_symbol(p, task, manifest);
    EXPECT_EQ(p.symbols.at(d.structural_symbol), c.symbol) << c.what;
    EXPECT_EQ(d.rule_id, c.rule_id) << c.what;
  }
  struct OpCase {
    const char* op_name;
    const char* op_type;
    std::string symbol;
  };
  // alltoallv is rewritten as hcom_allToAllV, and an op_type of N/A, hcom_allReduce_ or none does
  // not change the result.
  const OpCase op_cases[] = {
      {"hcom_allReduce__576_0_1", "N/A", "hcom_allReduce"},
      {"hcom_allReduce__210_3_1", "hcom_allReduce_", "hcom_allReduce"},
      {"hcom_broadcast__3_0_1", nullptr, "hcom_broadcast"},
      {"hcom_alltoallv__3_0_1", nullptr, "hcom_allToAllV"},
      {"hcom_send__3_0_1", nullptr, "hcom_send"},
  };
  for (const OpCase& c : op_cases) {
    NativeIr p;
    CommunicationOpRow op;
    op.source_ref_id = p.source_refs.append({
        .source_kind = "ascend_sqlite_hot_path",
        .source_path = "db",
        .source_table = "COMMUNICATION_OP",
    });
    op.op_name = name(p, c.op_name);
    op.op_type = name(p, c.op_type);
    const SymbolNormalizationDecision d = resolve_communication_op_structural_symbol(p, op, manifest);
    EXPECT_EQ(p.symbols.at(d.structural_symbol), c.symbol) << c.op_name;
    // Every op case has to canonicalize, not just keep its name.
    EXPECT_EQ(d.outcome, SymbolNormalizationOutcome::canonicalized) << c.op_name;
  }
}

TEST(DefaultEventReconciliation, PairsAscendEnvelopesAndGraphModeCollectives) {
  const EventReconciliationPolicy policy =
      load_event_reconciliation_manifest(shipped("default_event_reconciliation_rules.yaml"));
  EXPECT_EQ(policy.policy_id, "quillmoth.default-event-reconciliation");
  NativeIr p;
  const SourceRefId ascend = p.source_refs.append({
      .source_kind = "ascend_sqlite_hot_path",
      .source_path = "a.db",
      .source_table = "TASK",
  });
  const SourceRefId cuda = p.source_refs.append({
      .source_kind = "cuda_nsys_sqlite",
      .source_path = "b.sqlite",
      .source_table = "CUPTI_ACTIVITY_KIND_KERNEL",
  });
  // All events go on stream 2, so the pairs below are told apart only by source, span and ids.
  auto event = [&](SourceRefId source, std::int64_t start, std::int64_t end) {
    return p.trace_events.append({.source_ref_id = source, .stream_id = 2u, .start_ns = start, .end_ns = end});
  };
  const SymbolId aicore = p.symbols.intern("KERNEL_AICORE");
  // An AI Core kernel as envelope (context 4294967295, no operator) and detail (context 0).
  p.tasks.append({
      .source_ref_id = ascend,
      .trace_event_id = event(ascend, 100, 200),
      .task_id = 11112,
      .global_task_id = 58,
      .connection_id = 1115,
      .context_id = 4294967295,
      .task_type = aicore,
  });
  // The detail's span [102, 198) lies inside the envelope's [100, 200), and the two share task_id
  // 11112 and connection_id 1115.
  p.tasks.append({
      .source_ref_id = ascend,
      .trace_event_id = event(ascend, 102, 198),
      .task_id = 11112,
      .global_task_id = 62,
      .connection_id = 1115,
      .context_id = 0,
      .task_type = aicore,
      .op_name = p.symbols.intern("Conv2D1"),
      .op_type = p.symbols.intern("Conv2D"),
  });
  // A graph-mode all-reduce: its HcomAllReduce task contains the operation.
  const TaskId hcom_task = p.tasks.append({
      .source_ref_id = ascend,
      .trace_event_id = event(ascend, 1000, 2000),
      .task_id = 5,
      .global_task_id = 70,
      .connection_id = 1200,
      .task_type = p.symbols.intern("HCCL"),
      .op_name = p.symbols.intern("allreduce_1"),
      .op_type = p.symbols.intern("HcomAllReduce"),
  });
  // The operation's span [1001, 1999) lies inside the HCCL task's [1000, 2000), and the two share
  // connection_id 1200.
  p.communication_ops.append({
      .source_ref_id = ascend,
      .trace_event_id = event(ascend, 1001, 1999),
      .connection_id = 1200,
      .op_id = 0,
      .op_name = p.symbols.intern("hcom_allReduce__210_0_1"),
  });
  // An NCCL kernel is one event for its task and its operation: nothing to pair.
  const TraceEventId nccl = event(cuda, 3000, 4000);
  const SymbolId nccl_name = p.symbols.intern("ncclDevKernel_AllReduce_Sum_f32_RING_LL");
  p.tasks.append({
      .source_ref_id = cuda,
      .trace_event_id = nccl,
      .task_id = 9,
      .global_task_id = 9,
      .connection_id = 9,
      .task_type = p.symbols.intern("CUDA_COLLECTIVE_KERNEL"),
      .op_name = nccl_name,
      .op_type = nccl_name,
  });
  p.communication_ops.append({
      .source_ref_id = cuda,
      .trace_event_id = nccl,
      .connection_id = 9,
      .op_id = 4,
      .linked_task_count = 1u,
      .linked_stream_count = 1u,
      .op_name = nccl_name,
      .op_type = nccl_name,
  });

  // Exactly two decisions are expected, one per Ascend pair in that order; the NCCL task and
  // operation produce none.
  const EventReconciliationResult result = reconcile_events(p, policy);
  ASSERT_EQ(result.decisions.size(), 2u);
  EXPECT_EQ(result.rule_id_of(result.decisions[0]), "ascend.task.aicore-envelope-detail");
  EXPECT_EQ(result.decisions[0].status, ReconciliationStatus::reconciled);
  EXPECT_EQ(result.rule_id_of(result.decisions[1]), "ascend.comm.hcom-allreduce-in-task");
  EXPECT_EQ(result.decisions[1].status, ReconciliationStatus::reconciled);
  // The HCCL task, not the operation, is chosen as the canonical task of the pair.
  EXPECT_EQ(result.decisions[1].canonical_task_id, hcom_task);
}

}  // namespace
}  // namespace quillmoth
