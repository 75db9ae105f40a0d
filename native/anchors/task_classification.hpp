#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/native_ir.hpp"
#include "rules/signal_classifier.hpp"
#include "rules/signal_policy.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// The signal classification of a profile's tasks under one policy, kept so
// that every stage reading a task's role (anchors, cost attribution,
// evidence roles) takes the same answer without classifying again. Tasks
// with equal source and names share one entry of `distinct`.
struct TaskClassifications {
  static constexpr std::uint32_t kNotClassified = 0xFFFFFFFFu;

  // Identity of the policy the tasks were classified under.
  std::string policy_id;
  std::string policy_version;
  std::string manifest_sha256;
  std::vector<SignalClassification> distinct;
  std::vector<std::uint32_t> of_task;  // by TaskId: index into `distinct`, or kNotClassified

  // The task's classification, or nullptr when it was not classified.
  const SignalClassification* find(TaskId task) const;
  // Whether these results were made under that policy.
  bool made_under(const SignalPolicy& policy) const;
};

// Classifies tasks on demand, each task's observation (task_signal_observation)
// built and classified once per distinct (source, names). The profile and the
// policy must outlive it and stay unchanged while it is used.
class TaskClassifier {
 public:
  TaskClassifier(const NativeIr& profile, const SignalPolicy& policy);

  // Throws what task_signal_observation and classify_signal throw.
  const SignalClassification& classify(TaskId task);

  // The results so far; the classifier is empty afterwards.
  TaskClassifications take();

 private:
  using Key = std::array<std::uint32_t, 6>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  const NativeIr& profile_;
  const SignalPolicy& policy_;
  TaskClassifications results_;
  std::unordered_map<Key, std::uint32_t, KeyHash> known_;
};

// Makes the rule set's signal policy usable by a reader handed an
// unassembled set: loads the default ruleset when none is loaded, then
// applies and clears the pending classification overrides.
void complete_signal_policy(RulePolicySet& rules);

}  // namespace quillmoth
