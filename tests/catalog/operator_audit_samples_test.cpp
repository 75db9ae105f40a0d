/*
 * Runs build_operator_audit on whichever sample profiles are available and checks the inventory it
 * returns. Each (operator_name, task_type) pair must appear once, and rows must follow
 * ranks_before strictly. Graph-body member and anchor event counts must not exceed the row's
 * occurrences, and occurrences summed over all rows must not exceed the profile's task count.
 * Unavailable samples are skipped and recorded, and that record goes to
 * QUILLMOTH_SKIP_IF_SAMPLES_ABSENT only after the available samples have been checked.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "catalog/operator_audit.hpp"
#include "support/sample_profiles.hpp"

namespace quillmoth {
namespace {

const char* const kSamples[] = {
    "nsys/gaussian-elimination.sqlite",
    "nsys/nsight-2025.5.2-graph-trace.sqlite",
    "ascend/level0_rank0_ascend_pytorch_profiler_0.db",
    "ascend/level0_rank1_ascend_pytorch_profiler_1.db",
    "ascend/level1_rank0_ascend_pytorch_profiler_0.db",
};

// Audit order puts more graph-body members first, then longer total duration, then more
// occurrences, then name and task type ascending. It is false for two rows equal on all four keys,
// so requiring it between neighbours also rejects ties.
bool ranks_before(const OperatorAuditRow& a, const OperatorAuditRow& b) {
  if (a.graph_body_member_count != b.graph_body_member_count) {
    return a.graph_body_member_count > b.graph_body_member_count;
  }
  if (a.total_duration_ns != b.total_duration_ns) return a.total_duration_ns > b.total_duration_ns;
  if (a.occurrence_count != b.occurrence_count) return a.occurrence_count > b.occurrence_count;
  return std::pair(a.operator_name, a.task_type) < std::pair(b.operator_name, b.task_type);
}

// Real profiles: every pair once, in strict audit order, no count above the
// pair's occurrences, no more occurrences than tasks. The first rows are
// printed for the record.
TEST(OperatorAuditSamples, InventoriesAreRankedAndBoundedByTheTasks) {
  testing::TempDir dir;
  testing::AbsentSamples absent;
  for (const char* sample : kSamples) {
    SCOPED_TRACE(sample);
    const std::optional<NativeIr> profile = testing::anchored_sample(dir, sample, absent);
    // anchored_sample yields nothing for a sample that cannot be provided; absent keeps the record
    // for the final skip check.
    if (!profile) continue;
    const std::vector<OperatorAuditRow> rows = build_operator_audit(*profile);
    std::set<std::pair<std::string, std::string>> pairs;
    std::uint64_t occurrences = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const OperatorAuditRow& row = rows[i];
      EXPECT_TRUE(pairs.insert({row.operator_name, row.task_type}).second) << row.operator_name;
      EXPECT_LE(row.graph_body_member_count, row.occurrence_count);
      EXPECT_LE(row.anchor_event_count, row.occurrence_count);
      if (i > 0) {
        EXPECT_TRUE(ranks_before(rows[i - 1], row)) << rows[i - 1].operator_name << " / " << row.operator_name;
      }
      occurrences += row.occurrence_count;
    }
    // An inequality, not equality: tasks counted under no operator row are allowed.
    EXPECT_LE(occurrences, profile->tasks.size());
    std::cout << sample << ": " << rows.size() << " operators, " << occurrences << " of " << profile->tasks.size()
              << " tasks\n";
    // Prints at most the first five rows, in the audit columns' order.
    for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
      std::cout << "  " << rows[i].operator_name << " | " << rows[i].task_type << " | " << rows[i].occurrence_count
                << " | " << rows[i].total_duration_ns << " | " << rows[i].graph_body_member_count << " | "
                << rows[i].anchor_event_count << "\n";
    }
  }
  QUILLMOTH_SKIP_IF_SAMPLES_ABSENT(absent);
}

}  // namespace
}  // namespace quillmoth
