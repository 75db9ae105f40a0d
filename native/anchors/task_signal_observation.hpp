#pragma once

#include "model/native_ir.hpp"
#include "model/profile_rows.hpp"
#include "rules/signal_classifier.hpp"

namespace quillmoth {

// The classifier's view of one device task: its names as the rules read
// them and the provider its source kind names. Throws std::invalid_argument
// "TaskRow source_ref_id is out of range" for a task without a valid source.
SignalObservation task_signal_observation(const NativeIr& profile, const TaskRow& task);

// The same without the source check.
SignalObservation make_task_signal_observation(const NativeIr& profile, const TaskRow& task);

}  // namespace quillmoth
