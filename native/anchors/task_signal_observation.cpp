/*
 * Builds the signal classifier's observation of one device task from the profile's symbol and
 * source tables. task_signal_observation checks the task's source reference against the profile's
 * source table and then calls make_task_signal_observation. That function looks up the task's
 * names, picks an operator name, joins every name into one lowercased blob and resolves a provider
 * scope from the source kind. The two anonymous helpers normalize the task type and map a source
 * kind to a provider family.
 */
#include "anchors/task_signal_observation.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "rules/provider_family.hpp"
#include "rules/rule_text.hpp"
#include "rules/signal_policy.hpp"

namespace quillmoth {

namespace {

// "__MIX--AIC_" gives "MIX_AIC": the identifier form without outer "_".
std::string normalize_task_type(std::string_view text) {
  std::string normalized = normalize_signal_identifier(text);
  // A text that normalizes to nothing, or to nothing but underscores, has no first non-underscore
  // character and yields the empty string.
  const std::size_t first = normalized.find_first_not_of('_');
  if (first == std::string::npos) return "";
  // A last non-underscore character exists whenever a first one does, so last - first + 1 is the
  // length of the trimmed span.
  return normalized.substr(first, normalized.find_last_not_of('_') - first + 1);
}

// The provider scope the signal rules see for a task's source kind; a kind
// that names CUDA is CUDA's whatever else it names.
std::string_view signal_provider_scope_of_kind(std::string_view source_kind) {
  // The families are tested in this order, so ascend is tried before hygon.
  static constexpr ProviderFamily kTestOrder[] = {ProviderFamily::cuda, ProviderFamily::ascend,
                                                  ProviderFamily::hygon};
  return first_family_named_by_kind(source_kind, kTestOrder);
}

}  // namespace

SignalObservation make_task_signal_observation(const NativeIr& profile, const TaskRow& task) {
  const std::string& task_type = profile.symbols.text_or_empty(task.task_type);
  const std::string& op_name = profile.symbols.text_or_empty(task.op_name);
  const std::string& op_type = profile.symbols.text_or_empty(task.op_type);
  const std::string& compute_task_type = profile.symbols.text_or_empty(task.compute_task_type);

  SignalObservation observation;
  observation.source_domain = "task";
  observation.task_type = normalize_task_type(task_type);
  // The operator name is the first valid id of op_type, op_name, comm_name and task_type, and
  // stays empty when none is valid.
  for (const SymbolId id : {task.op_type, task.op_name, task.comm_name, task.task_type}) {
    if (id.valid()) {
      observation.operator_ = profile.symbols.at(id);
      break;
    }
  }
  // A missing name adds empty text, so the blob can hold runs of spaces, and the operator name
  // appears a second time as its own field.
  observation.blob =
      ascii_lower(observation.operator_ + " " + op_name + " " + op_type + " " + compute_task_type + " " + task_type);
  // The task type is left out here, so a task that has only a task type has no operator fields
  // even though its operator name is that task type.
  observation.has_operator_fields =
      task.op_name.valid() || task.op_type.valid() || task.compute_task_type.valid() || task.comm_name.valid();
  observation.provider_scope = signal_provider_scope_of_kind(profile.source_refs.at(task.source_ref_id).source_kind);
  return observation;
}

SignalObservation task_signal_observation(const NativeIr& profile, const TaskRow& task) {
  // Rejects an invalid id and an id past the end of source_refs, before any name is looked up.
  if (!task.source_ref_id.valid() || task.source_ref_id.value >= profile.source_refs.size()) {
    throw std::invalid_argument("TaskRow source_ref_id is out of range");
  }
  return make_task_signal_observation(profile, task);
}

}  // namespace quillmoth
