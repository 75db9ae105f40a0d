/*
 * Memoises the signal classification of a profile's tasks under one policy. TaskClassifier keys
 * each task on its source reference and name ids, so tasks with equal keys share one entry in the
 * distinct results and are observed and classified once. take() hands the accumulated
 * TaskClassifications to the caller and leaves the classifier empty. Readers look results up with
 * find() and compare made_under() with their policy before reusing them. complete_signal_policy
 * prepares the policy a classifier is given.
 */
#include "anchors/task_classification.hpp"

#include <tuple>
#include <utility>

#include "anchors/task_signal_observation.hpp"
#include "model/hash_combine.hpp"
#include "rules/classification_overrides.hpp"
#include "rules/signal_ruleset_manifest.hpp"

namespace quillmoth {

const SignalClassification* TaskClassifications::find(TaskId task) const {
  // An invalid id, an id past the table and a task never classified all give nullptr.
  if (!task.valid() || task.value >= of_task.size()) return nullptr;
  const std::uint32_t index = of_task[task.value];
  return index == kNotClassified ? nullptr : &distinct[index];
}

bool TaskClassifications::made_under(const SignalPolicy& policy) const {
  // An empty policy_id never matches, so default-constructed or taken-from results are never
  // reported as made under any policy.
  return !policy_id.empty() && policy_id == policy.policy_id && policy_version == policy.policy_version &&
         manifest_sha256 == policy.manifest_sha256;
}

std::size_t TaskClassifier::KeyHash::operator()(const Key& key) const noexcept {
  // All six ids feed the hash, matching the six fields equality compares.
  return std::apply([](auto... fields) { return hash_fields(fields...); }, key);
}

TaskClassifier::TaskClassifier(const NativeIr& profile, const SignalPolicy& policy)
    : profile_(profile), policy_(policy) {
  results_.policy_id = policy.policy_id;
  results_.policy_version = policy.policy_version;
  results_.manifest_sha256 = policy.manifest_sha256;
  results_.of_task.assign(profile.tasks.size(), TaskClassifications::kNotClassified);
}

const SignalClassification& TaskClassifier::classify(TaskId id) {
  const TaskRow& task = profile_.tasks.at(id);
  std::uint32_t& slot = results_.of_task[id.value];
  // A task already classified returns its cached entry without consulting the key map.
  if (slot != TaskClassifications::kNotClassified) return results_.distinct[slot];
  // The observation reads nothing of a task beyond its source and its names.
  const Key key{task.source_ref_id.value, task.task_type.value,         task.op_name.value,
                task.op_type.value,       task.compute_task_type.value, task.comm_name.value};
  // The next free index is reserved for the key before classifying, so a new key maps to the entry
  // about to be pushed.
  const auto [entry, added] = known_.try_emplace(key, static_cast<std::uint32_t>(results_.distinct.size()));
  if (added) {
    try {
      results_.distinct.push_back(classify_signal(policy_, task_signal_observation(profile_, task)));
    } catch (...) {
      known_.erase(entry);
      throw;
    }
  }
  // A second task with an identical key finds the existing entry here, for example slot 0 when the
  // first task created distinct[0].
  slot = entry->second;
  return results_.distinct[slot];
}

TaskClassifications TaskClassifier::take() {
  // results_ is reset to empty, so the old key-to-index map would point past the new empty
  // distinct list and must be cleared.
  known_.clear();
  return std::exchange(results_, TaskClassifications{});
}

void complete_signal_policy(RulePolicySet& rules) {
  // The default ruleset is loaded, with an empty program path, only when no policy is loaded yet.
  if (rules.signal_policy.policy_id.empty()) rules.signal_policy = load_default_signal_ruleset("");
  if (rules.classification_overrides.empty()) return;
  // Overrides are cleared after applying them, so calling this again does not apply them twice.
  rules.signal_policy = apply_classification_overrides(rules.signal_policy, rules.classification_overrides);
  rules.classification_overrides.clear();
}

}  // namespace quillmoth
