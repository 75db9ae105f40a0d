#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// Ascend names tasks and operators with free texts ("MODEL_EXECUTE",
// "Notify Wait", "MatMulV2", kernel names of any length). The graph
// reconstruction compares them by kind through the functions below.

// Identifier form of a name: ASCII letters and digits upper-cased, every
// other byte an underscore, runs of underscores folded into one, none left at
// either end. "Notify Wait" gives "NOTIFY_WAIT".
std::string to_upper_identifier(std::string_view text);

// The symbol's text; "" for the invalid id.
std::string_view symbol_text_or_empty(const NativeIr& profile, SymbolId symbol);

// A task with a communication-task detail (a name or a task type).
bool is_communication_task(const TaskRow& task);

// Membership of an identifier form in the fixed task-type sets: model
// execution, maintenance and notify tasks; task types that never label an
// operator; control tasks that a launch window may hold besides its work.
bool is_model_or_notify_task_type(std::string_view identifier);
bool is_unlabelled_task_type(std::string_view identifier);
bool is_control_task_type(std::string_view identifier);

// The operator family of a name ("matmul", "norm", ..., "data_move"), or ""
// when it belongs to none. Tests are substring tests on the lower-cased name,
// in a fixed order: "FusedMoeDispatchFFNCombine" is "moe_fused", not "matmul".
std::string_view classify_operator_family(std::string_view name);

// The family's fixed display name ("matmul" gives "MatMul"); other families
// give the fallback, or the family itself when the fallback is empty.
std::string operator_family_display_name(std::string_view family, std::string_view fallback);

// "family|DisplayName" for a task's operator (matmul|MatMul, elemwise|Add),
// or "" for task types that carry no operator and for data movement.
std::string normalized_operator_label(const NativeIr& profile, const TaskRow& task);

// Text to count, in byte order of the text.
using TaskCountMap = std::map<std::string, std::uint32_t, std::less<>>;

// The operator label of each distinct (task type, operator type, operator
// name), computed once: a run repeats the same few operators many times.
class OperatorLabelCache {
 public:
  explicit OperatorLabelCache(const NativeIr& profile) : profile_(profile) {}
  const std::string& label(const TaskRow& task);

 private:
  struct KeyHash {
    std::size_t operator()(const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>& key) const noexcept;
  };
  const NativeIr& profile_;
  std::unordered_map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::string, KeyHash> labels_;
};

// One "label:count\n" line per distinct non-empty label of the tasks, in byte
// order of the label.
std::string operator_signature_text(const NativeIr& profile, std::span<const TaskRow* const> tasks);
std::string operator_signature_text(OperatorLabelCache& labels, std::span<const TaskRow* const> tasks);

// How many graph replays a run of tasks holds, from its "MODEL_EXECUTE" and
// "NOTIFY_WAIT" counts and the capture group size; at least 1.
std::uint32_t replay_unit_count(const TaskCountMap& counts, std::uint32_t capture_group_size);

// The symbols whose identifier form names a model-or-notify task type, and
// those that are exactly NOTIFY_WAIT, NOTIFY_RECORD and MODEL_EXECUTE.
struct TaskTypeSymbolSets {
  std::unordered_set<SymbolId> model_or_notify;
  std::unordered_set<SymbolId> notify_wait;
  std::unordered_set<SymbolId> notify_record;
  std::unordered_set<SymbolId> model_execute;
};

TaskTypeSymbolSets collect_task_type_symbol_sets(const InternTable<SymbolId>& symbols);

// False for the invalid id; otherwise whether the set holds it.
bool symbol_in_class(const std::unordered_set<SymbolId>& symbols, SymbolId symbol);

}  // namespace quillmoth::ascend_sqlite_detail
