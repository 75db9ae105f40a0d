#pragma once

#include <set>

#include "model/native_ir.hpp"

namespace quillmoth::ascend_sqlite_detail {

// The launches whose evidence cannot prove their device body: a record task
// with a connection id but no identified capture, or a task in the launch
// window that is neither work nor a known control task.
using LaunchesWithoutBodyCapability = std::set<GraphLaunchOccurrenceId>;

// Gives each graph launch its body: the compute and communication tasks of
// its model that start and end inside the launch's time span on its lanes
// (the streams of its captured instance, or the one stream of its record
// task). Appends one GraphLaunchBodyRow per launch with members, its
// GraphLaunchBodyMemberRows lane by lane, and a ReplayBodyTemplateRow per
// distinct body signature. Without both task-info tables (so without proof
// of which tasks are work) a launch window must hold only work and control
// tasks. Throws std::invalid_argument "graph launch references invalid
// captured graph instance" for an instance id past the instance table.
LaunchesWithoutBodyCapability build_aclgraph_launch_bodies(NativeIr& profile, bool has_compute_task_info,
                                                           bool has_communication_task_info);

}  // namespace quillmoth::ascend_sqlite_detail
