#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "anchors/task_classification.hpp"
#include "model/native_ir.hpp"
#include "rules_config/rule_policy_set.hpp"

namespace quillmoth {

// Per trace event of one profile, whether its duration may be charged to an
// anchor as auxiliary cost: one byte per event, by TraceEventId. It describes
// the profile it was computed from while that profile's trace events stay
// unchanged.
class CostAttributionMask {
 public:
  CostAttributionMask() = default;
  explicit CostAttributionMask(std::vector<std::uint8_t> flags) : flags_(std::move(flags)) {}

  // Throws std::out_of_range "cost-attribution event id is out of range" for
  // the invalid id or an id not below size().
  bool is_attributed(TraceEventId id) const;

  std::size_t size() const { return flags_.size(); }
  const std::vector<std::uint8_t>& flags() const { return flags_; }

 private:
  std::vector<std::uint8_t> flags_;
};

// Decides every trace event: attributed when it is auxiliary device work,
// i.e. not a runtime call's event, not a reconciliation duplicate, not a
// communication operation's event, not inside a replay launch window of its
// device (when the rule set excludes replay-covered work), and, for a task's
// event, when the task is kept out of the structure with its cost retained:
// its task type is excluded by the rule set, or it is not folded into a
// communication operation and its signal classification says so. An event
// no task names is attributed.
//
// The rule set is the caller's copy: its signal policy is completed here
// (default ruleset, pending overrides). `classified` may hold the task
// classifications of build_flat_anchors; they are reused when made under the
// same policy, and the tasks they lack are classified here.
//
// Throws std::invalid_argument "cost attribution: task event is out of
// range", "cost attribution: multiple tasks reference one event",
// "cost attribution: communication event is out of range"; failures of the
// default ruleset search, the overrides and the classifier pass through.
CostAttributionMask attribute_cost(const NativeIr& profile, RulePolicySet rules,
                                   const TaskClassifications* classified = nullptr);

}  // namespace quillmoth
