#include "tools/dump_classify.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "anchors/task_signal_observation.hpp"
#include "rules/signal_classifier.hpp"

namespace quillmoth::tools {

namespace {

// Everything a task's observation is made of: tasks that share these ids
// share their classification, so each distinct combination is classified once.
using ObservationKey = std::array<std::uint32_t, 6>;

struct ObservationKeyHash {
  std::size_t operator()(const ObservationKey& key) const noexcept {
    std::size_t hash = 0;
    for (const std::uint32_t part : key) hash = hash * 1000003u ^ std::hash<std::uint32_t>{}(part);
    return hash;
  }
};

ObservationKey observation_key(const TaskRow& task) {
  return {task.source_ref_id.value, task.task_type.value,         task.op_name.value,
          task.op_type.value,       task.compute_task_type.value, task.comm_name.value};
}

}  // namespace

void print_task_classifications(std::ostream& out, const NativeIr& profile, const SignalPolicy& policy) {
  std::unordered_map<ObservationKey, std::size_t, ObservationKeyHash> known;
  std::vector<SignalClassification> classifications;
  out << "# classification\ttask_id\trule_id\trole\tsupport_state\treason_code\n";
  for (const TaskRow& task : profile.tasks) {
    const auto [entry, added] = known.try_emplace(observation_key(task), classifications.size());
    if (added) classifications.push_back(classify_signal(policy, task_signal_observation(profile, task)));
    const SignalClassification& result = classifications[entry->second];
    out << task.id.value << '\t' << result.rule_id << '\t' << signal_role_text(result.role) << '\t'
        << result.support_state << '\t' << result.reason_code << '\n';
  }
}

}  // namespace quillmoth::tools
