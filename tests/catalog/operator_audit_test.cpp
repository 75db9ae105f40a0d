/*
 * Builds small NativeIr profiles through OperatorAuditProfile and checks build_operator_audit
 * against them. audit_lines flattens each audit row to a pipe-separated string, so one vector
 * comparison checks both the contents and the order of the rows. The cases cover how an operator
 * name is chosen, how tasks are counted and their durations summed, how rows are ranked, which
 * host-side task types are dropped, and an empty profile.
 */
#include "catalog/operator_audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoth {
namespace {

// A task's names, empty for an absent symbol.
struct TaskNames {
  // An empty field reaches symbol() as empty text and becomes a default SymbolId instead of an
  // interned symbol, so each case sets only the names it needs.
  const char* op_type = "";
  const char* op_name = "";
  const char* comm_name = "";
  const char* task_type = "";
};

// task() returns ids that body_member, event_of and task_on use afterwards, so a task must be
// created before any row refers to it.
class OperatorAuditProfile {
 public:
  // A task on a new trace event lasting `duration_ns`.
  TaskId task(const TaskNames& names, std::int64_t duration_ns) {
    // Every event starts at 1000 ns, so a negative duration such as -50 gives an end of 950,
    // before its start.
    const TraceEventId event = profile_.trace_events.append({.start_ns = 1000, .end_ns = 1000 + duration_ns});
    return task_on(names, event);
  }
  // Lets several tasks share one event, or point at an event id the profile never appended.
  TaskId task_on(const TaskNames& names, TraceEventId event) {
    return profile_.tasks.append({.trace_event_id = event,
                                  .task_type = symbol(names.task_type),
                                  .op_name = symbol(names.op_name),
                                  .op_type = symbol(names.op_type),
                                  .comm_name = symbol(names.comm_name)});
  }
  // Each call appends another row, so one task can be listed as a member more than once.
  void body_member(TaskId task) { profile_.graph_launch_body_members.append({.task_id = task}); }
  void anchor(TraceEventId event) { profile_.anchors.append(AnchorRow{.trace_event_id = event}); }
  TraceEventId event_of(TaskId task) const { return profile_.tasks.at(task).trace_event_id; }
  const NativeIr& profile() const { return profile_; }

 private:
  SymbolId symbol(const char* text) {
    return std::string_view(text).empty() ? SymbolId{} : profile_.symbols.intern(std::string_view(text));
  }
  NativeIr profile_;
};

// name|type|occurrences|duration|members|anchored per audit row, in order.
std::vector<std::string> audit_lines(const NativeIr& profile) {
  std::vector<std::string> lines;
  // Rows are kept in the order build_operator_audit returns them, so each expected vector also
  // fixes the ranking.
  for (const OperatorAuditRow& row : build_operator_audit(profile)) {
    lines.push_back(row.operator_name + "|" + row.task_type + "|" + std::to_string(row.occurrence_count) + "|" +
                    std::to_string(row.total_duration_ns) + "|" + std::to_string(row.graph_body_member_count) + "|" +
                    std::to_string(row.anchor_event_count));
  }
  return lines;
}

TEST(OperatorAuditTest, OperatorNameFallsBackFromOpTypeToOpNameToCommName) {
  OperatorAuditProfile p;
  // op_type wins here even though op_name and comm_name are also set; the next two tasks show
  // op_name, then comm_name, used when the earlier names are absent.
  p.task({.op_type = "MatMul", .op_name = "mm_1", .comm_name = "hcom", .task_type = "AI_CORE"}, 40);
  p.task({.op_name = "mm_2", .comm_name = "hcom", .task_type = "AI_CORE"}, 30);
  p.task({.comm_name = "hcom_allReduce", .task_type = "COMM"}, 20);
  p.task({.task_type = "AI_CPU"}, 1000);  // no operator name: not audited
  p.task({.op_type = "MatMul"}, 10);      // no task type: its own row, ''
  EXPECT_EQ(audit_lines(p.profile()),
            (std::vector<std::string>{"MatMul|AI_CORE|1|40|0|0", "mm_2|AI_CORE|1|30|0|0",
                                      "hcom_allReduce|COMM|1|20|0|0", "MatMul||1|10|0|0"}));
}

TEST(OperatorAuditTest, CountsEachTaskOnceAndNeverANegativeDuration) {
  OperatorAuditProfile p;
  // The duplicate member and anchor rows still give 1 and 1 in the expected "Add" row, and the
  // second Add task brings the occurrence count to 2 while its duration adds nothing (5 + 0).
  const TaskId twice_member = p.task({.op_type = "Add", .task_type = "AI_CORE"}, 5);
  p.body_member(twice_member);
  p.body_member(twice_member);
  p.anchor(p.event_of(twice_member));
  p.anchor(p.event_of(twice_member));
  p.task({.op_type = "Add", .task_type = "AI_CORE"}, -50);  // ends before it starts: adds 0
  // Two tasks on one anchored event each count as anchored.
  const TaskId shared = p.task({.op_type = "Cast", .task_type = "AI_CORE"}, 7);
  p.task_on({.op_type = "Cast", .task_type = "AI_CORE"}, p.event_of(shared));
  p.anchor(p.event_of(shared));
  // A task whose event lies outside the profile is not audited.
  p.task_on({.op_type = "Lost", .task_type = "AI_CORE"}, TraceEventId{999});
  p.task_on({.op_type = "Lost", .task_type = "AI_CORE"}, TraceEventId{});
  // Cast adds 7 + 7 = 14 because both tasks take their duration from the same event. Neither Lost
  // task appears: one uses an id past the appended events, the other the default id.
  EXPECT_EQ(audit_lines(p.profile()),
            (std::vector<std::string>{"Add|AI_CORE|2|5|1|1", "Cast|AI_CORE|2|14|0|2"}));
}

TEST(OperatorAuditTest, MembershipRanksBeforeDurationThenOccurrencesThenNamesByBytes) {
  OperatorAuditProfile p;
  // Adds `count` tasks of `each_ns` each; the first `members` of them become graph body members.
  const auto tasks = [&](const char* name, const char* type, int count, std::int64_t each_ns, int members) {
    for (int i = 0; i < count; ++i) {
      const TaskId task = p.task({.op_type = name, .task_type = type}, each_ns);
      if (i < members) p.body_member(task);
    }
  };
  tasks("slow", "T", 2, 500, 2);   // (2 members, 1000 ns)
  tasks("member", "T", 3, 3, 3);   // (3 members, 9 ns) comes first
  tasks("abc", "T", 1, 8, 0);
  tasks("ABC", "T", 1, 8, 0);      // upper case sorts first
  tasks("ab", "T", 1, 8, 0);       // a prefix sorts first
  tasks("abc", "S", 1, 8, 0);
  tasks("many", "T", 4, 2, 0);     // same duration, more occurrences first
  tasks("few", "T", 2, 4, 0);
  // member (3 members, 9 ns) comes before slow (2 members, 1000 ns). many and few both total 8 ns,
  // so occurrences 4 against 2 decide. The four single 8 ns rows are ordered by bytes: 'A' before
  // 'a', "ab" before "abc", then task type S before T.
  EXPECT_EQ(audit_lines(p.profile()),
            (std::vector<std::string>{"member|T|3|9|3|0", "slow|T|2|1000|2|0", "many|T|4|8|0|0", "few|T|2|8|0|0",
                                      "ABC|T|1|8|0|0", "ab|T|1|8|0|0", "abc|S|1|8|0|0", "abc|T|1|8|0|0"}));
}

// Runtime API calls, synchronisations and event records are host-side
// records, not operators; kernels, copies and sets stay.
TEST(OperatorAuditTest, HostSideRecordsAreNoOperators) {
  OperatorAuditProfile p;
  p.task({.op_type = "CUDA_RUNTIME_AUX", .op_name = "cudaLaunchKernel", .task_type = "CUDA_RUNTIME_AUX"}, 900);
  p.task({.op_type = "CUDA_SYNC_AUX", .op_name = "STREAM_SYNCHRONIZE", .task_type = "CUDA_SYNC_AUX"}, 800);
  p.task({.op_type = "CUDA_EVENT_AUX", .op_name = "CudaEvent_1", .task_type = "CUDA_EVENT_AUX"}, 700);
  p.task({.op_type = "CudaMatMul", .op_name = "gemm", .task_type = "CUDA_KERNEL"}, 30);
  p.task({.op_type = "CUDA_MEMCPY_AUX", .op_name = "CudaMemcpy kind=1 bytes=8", .task_type = "CUDA_MEMCPY_AUX"}, 20);
  p.task({.op_type = "CUDA_MEMSET_AUX", .op_name = "CudaMemset bytes=8", .task_type = "CUDA_MEMSET_AUX"}, 10);
  // The words name host records only as task types.
  p.task({.op_type = "CUDA_RUNTIME_AUX", .task_type = "AI_CORE"}, 5);
  // The three host-side records are dropped despite being the longest tasks at 700 to 900 ns. The
  // memcpy and memset rows take their op_type as the name, not the op_name text.
  EXPECT_EQ(audit_lines(p.profile()),
            (std::vector<std::string>{"CudaMatMul|CUDA_KERNEL|1|30|0|0", "CUDA_MEMCPY_AUX|CUDA_MEMCPY_AUX|1|20|0|0",
                                      "CUDA_MEMSET_AUX|CUDA_MEMSET_AUX|1|10|0|0", "CUDA_RUNTIME_AUX|AI_CORE|1|5|0|0"}));
}

TEST(OperatorAuditTest, AProfileWithoutTasksGivesNoRows) {
  // A default NativeIr has no tasks, so the audit returns an empty vector and no row.
  EXPECT_TRUE(build_operator_audit(NativeIr{}).empty());
}

}  // namespace
}  // namespace quillmoth
