/*
 * Checks the shipped structural-symbol and event-reconciliation rule files against real sample
 * profiles. Each loader helper points its environment variable at the rule file in the source data
 * directory, loads the default policy, and unsets the variable again. Samples are loaded with
 * loaded_sample, which records absent ones in AbsentSamples. The loops skip those samples, and the
 * absent list is handed to QUILLMOTH_SKIP_IF_SAMPLES_ABSENT only after every present sample has
 * been checked.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "cli/input_loading.hpp"
#include "rules/event_reconciliation.hpp"
#include "rules/structural_symbol_resolution.hpp"
#include "support/fixtures.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

StructuralSymbolManifest shipped_symbols() {
  // The last argument 1 overwrites any value already set.
  setenv("QUILLMOTH_SYMBOL_RULES",
         (std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/default_structural_symbol_rules.yaml").c_str(), 1);
  StructuralSymbolManifest manifest = load_default_structural_symbol_manifest("");
  // The variable is removed, not restored to any earlier value.
  unsetenv("QUILLMOTH_SYMBOL_RULES");
  return manifest;
}

EventReconciliationPolicy shipped_reconciliation() {
  setenv("QUILLMOTH_EVENT_RECONCILIATION_RULES",
         (std::string(QUILLMOTH_SOURCE_DATA_DIR) + "/default_event_reconciliation_rules.yaml").c_str(), 1);
  EventReconciliationPolicy policy = load_default_event_reconciliation_manifest("");
  unsetenv("QUILLMOTH_EVENT_RECONCILIATION_RULES");
  return policy;
}

// The same three sample paths are used by both tests below.
const char* const kAscendSamples[] = {
    "ascend/level0_rank0_ascend_pytorch_profiler_0.db",
    "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
    "ascend/level1_rank0_ascend_pytorch_profiler_0.db",
};

// Each sample holds four calls of one HCCL all-reduce, named with per-call
// counters (hcom_allReduce__576_0_1 ... __576_3_1): the operations, and the
// tasks that run them, share one symbol. Nsight's Gaussian elimination runs
// Fan1 and Fan2 4095 times each: two symbols for 8190 kernels.
TEST(SampleStructuralSymbols, RepeatedCallsShareOneSymbol) {
  const StructuralSymbolManifest manifest = shipped_symbols();
  const testing::TempDir dir;
  testing::AbsentSamples absent;
  for (const char* sample : kAscendSamples) {
    std::optional<NativeIr> profile = testing::loaded_sample(dir, sample, absent);
    if (!profile) continue;
    StructuralSymbolResolver resolver(*profile, manifest);
    std::set<std::string> operation_names;
    std::set<std::string> operation_symbols;
    for (const CommunicationOpRow& op : profile->communication_ops) {
      // Collecting raw names and resolved symbols separately shows four distinct names collapsing
      // into one symbol.
      const SymbolNormalizationDecision& d = resolver.resolve_communication_op(op);
      operation_names.insert(profile->symbols.at(op.op_name));
      operation_symbols.insert(profile->symbols.at(d.structural_symbol));
      EXPECT_EQ(d.outcome, SymbolNormalizationOutcome::canonicalized) << sample;
    }
    EXPECT_EQ(operation_names.size(), 4u) << sample;
    // The set must hold exactly this symbol, so any other symbol from an operation fails.
    EXPECT_EQ(operation_symbols, (std::set<std::string>{"hcom_allReduce"})) << sample;
    std::size_t collective_tasks = 0;
    for (const TaskRow& task : profile->tasks) {
      const SymbolNormalizationDecision& d = resolver.resolve_task(task);
      // Every task must resolve without conflict or unsupported outcome, not only the collective
      // ones.
      EXPECT_NE(d.outcome, SymbolNormalizationOutcome::conflict) << sample << " task " << task.id.value;
      EXPECT_NE(d.outcome, SymbolNormalizationOutcome::unsupported) << sample << " task " << task.id.value;
      // Only tasks with a valid comm_name count as collective and have their symbol checked.
      if (!task.comm_name.valid()) continue;
      ++collective_tasks;
      EXPECT_EQ(profile->symbols.at(d.structural_symbol), "hcom_allReduce") << sample << " task " << task.id.value;
    }
    // Fails if no collective task was found, so the symbol check above cannot pass with zero
    // tasks.
    EXPECT_GT(collective_tasks, 0u) << sample;
  }
  std::optional<NativeIr> gaussian =
      testing::loaded_sample(dir, "nsys/gaussian-elimination.sqlite", absent, "cuda_nsys_sqlite");
  if (gaussian) {
    StructuralSymbolResolver resolver(*gaussian, manifest);
    std::map<std::string, std::size_t> kernels;
    for (const TaskRow& task : gaussian->tasks) {
      // Only tasks with a valid task type other than CUDA_KERNEL are skipped. Tasks without a task
      // type are still counted.
      if (task.task_type.valid() && gaussian->symbols.at(task.task_type) != "CUDA_KERNEL") continue;
      ++kernels[gaussian->symbols.at(resolver.resolve_task(task).structural_symbol)];
    }
    // The map must match exactly, so a third symbol or a different count fails.
    EXPECT_EQ(kernels, (std::map<std::string, std::size_t>{{"Fan1", 4095}, {"Fan2", 4095}}));
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

// Per Ascend sample: 8 AI Core kernels recorded as envelope and detail are
// reconciled; 23 recorded once, with their operator info in the envelope's
// context, are ambiguous; the 4 all-reduces run eagerly (no HcomAllReduce
// task contains them) and stay independent. Nsight needs no decision.
TEST(SampleEventReconciliation, DecisionsPerStatus) {
  const EventReconciliationPolicy policy = shipped_reconciliation();
  struct Case {
    const char* sample;
    const char* kind;
    std::map<ReconciliationStatus, std::size_t> statuses;
  };
  // Per-status counts for each sample in kAscendSamples: 8 + 23 + 4 = 35 decisions.
  const std::map<ReconciliationStatus, std::size_t> ascend = {{ReconciliationStatus::reconciled, 8},
                                                              {ReconciliationStatus::ambiguous, 23},
                                                              {ReconciliationStatus::independent, 4}};
  const Case cases[] = {
      {kAscendSamples[0], "auto", ascend},
      {kAscendSamples[1], "auto", ascend},
      {kAscendSamples[2], "auto", ascend},
      {"nsys/gaussian-elimination.sqlite", "cuda_nsys_sqlite", {}},
      {"nsys/nsight-2025.5.2-graph-trace.sqlite", "cuda_nsys_sqlite", {}},
  };
  const testing::TempDir dir;
  testing::AbsentSamples absent;
  for (const Case& c : cases) {
    const std::optional<NativeIr> profile = testing::loaded_sample(dir, c.sample, absent, c.kind);
    if (!profile) continue;
    const EventReconciliationResult result = reconcile_events(*profile, policy);
    std::map<ReconciliationStatus, std::size_t> statuses;
    for (const EventReconciliationDecision& d : result.decisions) ++statuses[d.status];
    // Comparing whole maps also fails on any status not expected.
    EXPECT_EQ(statuses, c.statuses) << c.sample;
    for (const EventReconciliationDecision& d : result.decisions) {
      if (d.status != ReconciliationStatus::reconciled) continue;
      // Every reconciled decision must be fully contained and must come from this one rule.
      EXPECT_DOUBLE_EQ(d.contained_fraction, 1.0) << c.sample;
      EXPECT_EQ(result.rule_id_of(d), "ascend.task.aicore-envelope-detail") << c.sample;
    }
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
